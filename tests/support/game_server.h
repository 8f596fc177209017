#pragma once

// A game server on loopback for the status ping, with a scripted behaviour for each connection.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace norvane::testing {

struct Exchange {
  std::string handshake_frame;  // as received, length included
  std::string request_frame;
};

// A status reply frame around a JSON text.
std::string reply_frame(std::string_view json);
// Reads one frame, length prefix included, as it came over the wire; empty when none came whole.
std::string read_frame(platform::TcpStream& s);
// Reads the handshake and the status request into `ex`.
void read_request(platform::TcpStream& s, Exchange& ex);
// Sends back the ping frame that comes next.
void answer_ping(platform::TcpStream& s);

// Runs `script` for each accepted connection, each on its own thread.
class GameServerStandIn {
 public:
  using Script = std::function<void(platform::TcpStream&, Exchange&)>;

  explicit GameServerStandIn(Script script);
  ~GameServerStandIn();
  GameServerStandIn(const GameServerStandIn&) = delete;
  GameServerStandIn& operator=(const GameServerStandIn&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
  int connections() const { return connections_.load(); }
  std::vector<Exchange> exchanges() const;

 private:
  void accept_loop();

  Script script_;
  platform::TcpListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
  mutable std::mutex mutex_;
  std::vector<Exchange> exchanges_;
};

// A script that reads the request, sends `wire` and, when `pong`, answers the ping.
GameServerStandIn::Script replying(std::string wire, bool pong = true);

}  // namespace norvane::testing
