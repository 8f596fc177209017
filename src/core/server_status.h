#pragma once

// The game server's status through the server-list ping.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/net.h"

namespace norvane {

// Starts one probe for the last stored manifest's server, unless none is stored or a probe runs.
void start_ping(AppHandle& app, App& st);
// Body of a server poll thread: every 10 s, start_ping; never returns.
[[noreturn]] void server_poll_loop(AppHandle& app, App& st);
// Body of one probe thread; its outcome goes to the page ("server") and the log.
void server_status_probe(AppHandle& app, App& st, std::string address);

// The probe's limits and the poll interval; tests shorten them before the first probe.
struct PingTimings {
  std::chrono::milliseconds connect{3'000};
  std::chrono::milliseconds read{4'000};  // per read
  std::chrono::milliseconds poll_interval{10'000};
};
void set_ping_timings(PingTimings t);

inline constexpr std::uint16_t kDefaultGamePort = 25565;
inline constexpr std::uint32_t kPingProtocol = 763;
// The longest status JSON text read; a real reply with a server icon stays far below it.
inline constexpr std::int32_t kMaxStatusJsonBytes = 1 << 20;

struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultGamePort;
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};
// Splits at the last ":" when a valid port (digits, optional leading "+", 0..65535) follows;
// otherwise the whole text is the host and the port is 25565.
ServerAddress split_server_address(std::string_view address);

// Where wire reads come from: the connection, or a buffer (tests, the fuzzer).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly `size` bytes, or the error text ("failed to fill whole buffer" at the end of the data).
  virtual Status read_exact(void* buf, std::size_t size) = 0;
};

class BufferSource : public ByteSource {
 public:
  explicit BufferSource(std::string_view bytes) : rest_(bytes) {}
  Status read_exact(void* buf, std::size_t size) override;
  std::size_t remaining() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

class StreamSource : public ByteSource {
 public:
  explicit StreamSource(platform::TcpStream& stream) : stream_(stream) {}
  Status read_exact(void* buf, std::size_t size) override { return stream_.read_exact(buf, size); }

 private:
  platform::TcpStream& stream_;
};

// Appends the VarInt of `value` (1 to 5 bytes).
void write_varint(std::string& buf, std::uint32_t value);
// One VarInt read a byte at a time; "varint" when the fifth byte still has its continuation bit.
Result<std::int32_t> read_varint(ByteSource& in);
// Writes the payload's length as a VarInt and the payload, in one write.
Status send_packet(platform::TcpStream& conn, std::string_view payload);

// The handshake payload: id 0, protocol 763, host, port (big-endian), next state 1 (status).
std::string handshake_payload(std::string_view host, std::uint16_t port);

// Reads the status reply frame (packet length, packet id, text length n, n bytes) and gives the
// text; a negative n or one above kMaxStatusJsonBytes fails before anything more is read.
Result<std::string> read_status_json(ByteSource& in);

struct PlayerCounts {
  std::int64_t online = 0;
  std::int64_t max = 0;
  friend bool operator==(const PlayerCounts&, const PlayerCounts&) = default;
};
// `players`.`online` and `players`.`max` of the status JSON; each 0 unless an integer in the
// signed 64-bit range. Fails only when the text is not valid JSON (the reader's error text).
Result<PlayerCounts> parse_status_json(std::string_view text);
// read_status_json and parse_status_json over bytes in memory.
Result<PlayerCounts> parse_status_reply(std::string_view bytes);

// The "server" event's payload.
json::Value server_event_payload(bool online, std::int64_t players, std::int64_t max, std::uint64_t ms);

}  // namespace norvane
