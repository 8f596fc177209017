/*
 * Checks the game server with the server-list ping and reports its player counts and response
 * time. start_ping claims the in-flight flag and starts a detached thread. On that thread,
 * server_status_probe splits the address, run_probe does the exchange over TCP, and finish_probe
 * logs a changed failure, clears the flag and emits the "server" event. The VarInt, packet and
 * status-frame helpers read through ByteSource, so the same parsing runs over a buffer in memory.
 * The timings are shared under one mutex and copied once per probe.
 */
#include "core/server_status.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/events.h"
#include "core/paths.h"
#include "platform/thread.h"

namespace norvane {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex timings_mutex;
PingTimings timings;

// A copy taken under the lock, so a probe keeps one consistent set even if set_ping_timings runs
// meanwhile.
PingTimings current_timings() {
  std::lock_guard lock(timings_mutex);
  return timings;
}

// The failure message last written to the log; empty after a success.
Guarded<std::string> LAST_PING_ERROR;

// A negative count becomes 0, so the unsigned conversion cannot wrap.
std::uint64_t whole_ms_since(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // A lone "+" is empty once stripped, so it fails like "".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value stays below 655360 and never overflows: "70000" fails
    // at its fifth digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

struct ProbeResult {
  PlayerCounts players;
  std::uint64_t ms = 0;
};

// The exchange itself; the connection closes when this returns, whatever the outcome.
Result<ProbeResult> run_probe(const ServerAddress& target) {
  const PingTimings limits = current_timings();
  auto address = platform::resolve_first(target.host, target.port);
  if (!address) return fail(address.error());

  // Taken before connecting, so the fallback time covers the connect, the requests and the status
  // reply.
  const auto t0 = Clock::now();
  auto conn = platform::TcpStream::connect(*address, limits.connect);
  if (!conn) return fail(conn.error());
  if (auto s = conn->set_read_timeout(limits.read); !s) return fail(s.error());
  if (auto s = send_packet(*conn, handshake_payload(target.host, target.port)); !s) return fail(s.error());
  // The status request: packet id 0 with no body, framed with length 1.
  if (auto s = send_packet(*conn, std::string_view("\x00", 1)); !s) return fail(s.error());

  StreamSource in(*conn);
  auto text = read_status_json(in);
  if (!text) return fail(text.error());
  // Measured before the JSON is parsed, so parsing time is not counted.
  const std::uint64_t status_ms = whole_ms_since(t0);
  auto players = parse_status_json(*text);
  if (!players) return fail(players.error());

  // The ping only refines the time; whatever goes wrong here, the server has answered.
  ProbeResult result{*players, status_ms};
  const auto t1 = Clock::now();
  // Packet id 1 followed by an eight-byte payload.
  static constexpr char kPing[] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  bool pong = send_packet(*conn, std::string_view(kPing, sizeof kPing)).has_value();
  // The pong's frame length and packet id are read and not checked; the eight payload bytes are
  // read but not compared.
  if (pong) pong = read_varint(in).has_value();
  if (pong) pong = read_varint(in).has_value();
  unsigned char payload[8];
  if (pong) pong = in.read_exact(payload, sizeof payload).has_value();
  // Only a complete pong replaces the status time; any failure along the way keeps status_ms and
  // still returns success.
  if (pong) result.ms = whole_ms_since(t1);
  return result;
}

void finish_probe(AppHandle& app, App& st, const ServerAddress& target, const Result<ProbeResult>& outcome) {
  std::string message;
  if (!outcome) {
    // Left empty on success, so a success resets the stored message below.
    message = "서버 확인 실패 " + target.host + ":" + std::to_string(target.port) + " " + outcome.error();
  }
  // A server that stays down logs once; the log lock is taken under this one.
  LAST_PING_ERROR.with([&](std::string& last) {
    // The same error twice in a row logs once; a success in between clears it, so the next failure
    // logs again.
    if (message != last) {
      if (!message.empty()) log_line(message);
      last = message;
    }
  });
  // Cleared before the event is emitted, so a new start_ping can claim the flag from then on.
  st.ping_in_flight.store(false);
  if (outcome) {
    emit_event(app, "server",
               server_event_payload(true, outcome->players.online, outcome->players.max, outcome->ms));
  } else {
    emit_event(app, "server", server_event_payload(false, 0, 0, 0));
  }
}

}  // namespace

void set_ping_timings(PingTimings t) {
  std::lock_guard lock(timings_mutex);
  timings = t;
}

ServerAddress split_server_address(std::string_view address) {
  // The last colon decides: "host:25566" gives port 25566, while "host:x" keeps the whole text as
  // host with port 25565.
  auto colon = address.rfind(':');
  if (colon != std::string_view::npos) {
    if (auto port = parse_port(address.substr(colon + 1))) {
      return {std::string(address.substr(0, colon)), *port};
    }
  }
  return {std::string(address), kDefaultGamePort};
}

Status BufferSource::read_exact(void* buf, std::size_t size) {
  // A short read also empties the rest, so every later read fails too.
  if (size > rest_.size()) {
    rest_ = {};
    return fail(std::string(platform::kShortReadText));
  }
  if (size > 0) std::memcpy(buf, rest_.data(), size);
  rest_.remove_prefix(size);
  return {};
}

// Low seven bits first, with the high bit set on every byte but the last: 300 gives 0xAC 0x02.
void write_varint(std::string& buf, std::uint32_t value) {
  for (;;) {
    if (value < 0x80) {
      buf.push_back(static_cast<char>(value));
      return;
    }
    buf.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
}

Result<std::int32_t> read_varint(ByteSource& in) {
  std::uint32_t value = 0;
  // At most five bytes; the fifth is shifted by 28 bits.
  for (int i = 0; i < 5; ++i) {
    unsigned char b = 0;
    if (auto s = in.read_exact(&b, 1); !s) return fail(s.error());
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    // The fifth byte's upper bits fall off the 32-bit value, as on the server's side.
    if (b < 0x80) return static_cast<std::int32_t>(value);
  }
  return fail("varint");
}

Status send_packet(platform::TcpStream& conn, std::string_view payload) {
  std::string frame;
  // Five bytes are the longest a 32-bit length VarInt can take.
  frame.reserve(payload.size() + 5);
  write_varint(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return conn.write_all(frame);
}

std::string handshake_payload(std::string_view host, std::uint16_t port) {
  std::string p;
  write_varint(p, 0x00);
  write_varint(p, kPingProtocol);
  write_varint(p, static_cast<std::uint32_t>(host.size()));
  p.append(host);
  // Big-endian: port 25565 is written as 0x63 then 0xDD.
  p.push_back(static_cast<char>(port >> 8));
  p.push_back(static_cast<char>(port & 0xFF));
  write_varint(p, 1);
  return p;
}

Result<std::string> read_status_json(ByteSource& in) {
  // The packet length and packet id are read only to get past them.
  auto packet_length = read_varint(in);
  if (!packet_length) return fail(packet_length.error());
  auto packet_id = read_varint(in);
  if (!packet_id) return fail(packet_id.error());
  auto n = read_varint(in);
  if (!n) return fail(n.error());
  // Checked before the string is allocated, so no more than kMaxStatusJsonBytes are ever reserved.
  if (*n < 0 || *n > kMaxStatusJsonBytes) return fail("status length " + std::to_string(*n) + " out of range");
  std::string text(static_cast<std::size_t>(*n), '\0');
  if (auto s = in.read_exact(text.data(), text.size()); !s) return fail(s.error());
  return text;
}

Result<PlayerCounts> parse_status_json(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  // Missing values, values of other types and unsigned values above the signed 64-bit maximum all
  // count as 0.
  auto count = [](const json::Value* v) -> std::int64_t {
    if (v == nullptr) return 0;
    if (const auto* u = v->as_u64()) {
      return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(*u)
                                                                                       : 0;
    }
    if (const auto* i = v->as_i64()) return *i;
    return 0;
  };
  const json::Value* players = root->find("players");
  // A reply without "players" still succeeds, with both counts 0.
  if (players == nullptr) return PlayerCounts{};
  return PlayerCounts{count(players->find("online")), count(players->find("max"))};
}

Result<PlayerCounts> parse_status_reply(std::string_view bytes) {
  BufferSource in(bytes);
  auto text = read_status_json(in);
  if (!text) return fail(text.error());
  return parse_status_json(*text);
}

json::Value server_event_payload(bool online, std::int64_t players, std::int64_t max, std::uint64_t ms) {
  return json::Object{{"online", online}, {"players", players}, {"max", max}, {"ms", ms}};
}

void start_ping(AppHandle& app, App& st) {
  // Only the address is copied out while the manifest is held.
  auto address = st.manifest.with([](const std::optional<Manifest>& m) -> std::optional<std::string> {
    if (!m) return std::nullopt;
    return m->server.address;
  });
  if (!address) return;
  // exchange gives the previous value: true means a probe already runs, so of two racing callers
  // only one goes on.
  if (st.ping_in_flight.exchange(true)) return;
  auto started = platform::spawn_detached(platform::kJobStack, [&app, &st, address = *address]() mutable {
    server_status_probe(app, st, std::move(address));
  });
  // No thread, no probe: report it like a failed probe so the flag never stays set.
  if (!started) finish_probe(app, st, split_server_address(*address), fail(started.error()));
}

void server_poll_loop(AppHandle& app, App& st) {
  for (;;) {
    // The interval is read again each round, so a set_ping_timings call takes effect from the next
    // sleep.
    std::this_thread::sleep_for(current_timings().poll_interval);
    start_ping(app, st);
  }
}

void server_status_probe(AppHandle& app, App& st, std::string address) {
  const ServerAddress target = split_server_address(address);
  // run_probe returns before finish_probe runs, so the connection is closed before anything is
  // logged or emitted.
  finish_probe(app, st, target, run_probe(target));
}

}  // namespace norvane
