#include "support/game_server.h"

#include <chrono>
#include <stdexcept>

#include "core/server_status.h"

namespace norvane::testing {

using namespace std::chrono_literals;
using platform::TcpStream;

namespace {

std::string varint(std::uint32_t v) {
  std::string s;
  write_varint(s, v);
  return s;
}

}  // namespace

// For the JSON "{}" the packet is varint(0), varint(2) and the two bytes, and the frame puts the
// varint of that packet's size in front.
std::string reply_frame(std::string_view json) {
  std::string packet = varint(0) + varint(static_cast<std::uint32_t>(json.size())) + std::string(json);
  return varint(static_cast<std::uint32_t>(packet.size())) + packet;
}

std::string read_frame(TcpStream& s) {
  StreamSource in(s);
  auto len = read_varint(in);
  // A length that is missing, negative or above 4096 yields the empty string, which stands for no
  // frame.
  if (!len || *len < 0 || *len > 4096) return {};
  std::string body(static_cast<std::size_t>(*len), '\0');
  if (!s.read_exact(body.data(), body.size())) return {};
  // The prefix is rebuilt from the decoded length rather than copied from the stream.
  return varint(static_cast<std::uint32_t>(*len)) + body;
}

void read_request(TcpStream& s, Exchange& ex) {
  ex.handshake_frame = read_frame(s);
  ex.request_frame = read_frame(s);
}

void answer_ping(TcpStream& s) {
  std::string ping = read_frame(s);
  // When no ping came whole, nothing is sent back; otherwise the same frame is echoed.
  if (!ping.empty()) (void)s.write_all(ping);
}

GameServerStandIn::GameServerStandIn(Script script) : script_(std::move(script)) {
  auto l = platform::TcpListener::bind("127.0.0.1", 0);
  // A failed bind throws, so a built object always has a listening port.
  if (!l) throw std::runtime_error(l.error());
  listener_ = std::move(*l);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor notices stop_ within one 50 ms accept wait, and handlers are joined only after it,
// once handlers_ can no longer grow.
GameServerStandIn::~GameServerStandIn() {
  stop_ = true;
  acceptor_.join();
  for (auto& t : handlers_) t.join();
}

std::vector<Exchange> GameServerStandIn::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

void GameServerStandIn::accept_loop() {
  while (!stop_) {
    auto s = listener_.accept(50ms);
    if (!s || !s->is_open()) continue;
    // Counts only streams that arrived open.
    ++connections_;
    handlers_.emplace_back([this, stream = std::move(*s)]() mutable {
      (void)stream.set_read_timeout(15s);
      Exchange ex;
      script_(stream, ex);
      // Only the append is locked, so scripts on different connections run side by side.
      std::lock_guard lock(mutex_);
      exchanges_.push_back(std::move(ex));
    });
  }
}

GameServerStandIn::Script replying(std::string wire, bool pong) {
  return [wire = std::move(wire), pong](TcpStream& s, Exchange& ex) {
    read_request(s, ex);
    (void)s.write_all(wire);
    if (pong) answer_ping(s);
  };
}

}  // namespace norvane::testing
