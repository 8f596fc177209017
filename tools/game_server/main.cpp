// A stand-in game server that answers the server-list ping, for the demo site and the tests.
//
//   norvane-game-server [--host 127.0.0.1] [--port 0] [--motd text] [--players N] [--max N]
//                       [--mode normal|silent|drop-ping|garbage]
//
// It prints the port it listens on (useful with --port 0) as one line, then serves until killed.
// Modes: normal answers status and ping; silent accepts and never answers; drop-ping closes the
// connection instead of answering the ping; garbage answers the status request with text that is
// not JSON.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "core/server_status.h"
#include "platform/net.h"

namespace {

using namespace norvane;
using namespace std::chrono_literals;

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string motd = "Norvane II";
  std::int64_t players = 0;
  std::int64_t max = 20;
  std::string mode = "normal";
};

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "norvane-game-server: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: norvane-game-server [--host ADDR] [--port N] [--motd TEXT] [--players N] [--max N]\n"
               "                           [--mode normal|silent|drop-ping|garbage]\n");
  std::exit(2);
}

template <class T>
T number(std::string_view text, std::string_view option) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) usage("bad number for " + std::string(option));
  return value;
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) usage("missing value for " + std::string(arg));
    std::string_view value = argv[++i];
    if (arg == "--host") o.host = value;
    else if (arg == "--port") o.port = number<std::uint16_t>(value, arg);
    else if (arg == "--motd") o.motd = value;
    else if (arg == "--players") o.players = number<std::int64_t>(value, arg);
    else if (arg == "--max") o.max = number<std::int64_t>(value, arg);
    else if (arg == "--mode") o.mode = value;
    else usage("unknown option " + std::string(arg));
  }
  if (o.mode != "normal" && o.mode != "silent" && o.mode != "drop-ping" && o.mode != "garbage") {
    usage("unknown mode " + o.mode);
  }
  return o;
}

std::string status_json(const Options& o) {
  json::Object players{{"max", o.max}, {"online", o.players}, {"sample", json::Array{}}};
  json::Object version{{"name", "1.20.1"}, {"protocol", static_cast<std::int64_t>(kPingProtocol)}};
  json::Object root{{"description", json::Object{{"text", o.motd}}},
                    {"players", std::move(players)},
                    {"version", std::move(version)}};
  return json::write(root);
}

// One frame's payload; empty when the client went away or sent something too large.
std::string read_frame(StreamSource& in) {
  auto length = read_varint(in);
  if (!length || *length <= 0 || *length > 4096) return {};
  std::string payload(static_cast<std::size_t>(*length), '\0');
  if (!in.read_exact(payload.data(), payload.size())) return {};
  return payload;
}

void serve(platform::TcpStream conn, const Options& o) {
  (void)conn.set_read_timeout(30s);
  StreamSource in(conn);
  std::string handshake = read_frame(in);
  // The handshake ends with the next state; only "status" (1) is served.
  if (handshake.empty() || handshake[0] != 0x00 || handshake.back() != 0x01) return;
  std::string request = read_frame(in);
  if (request != std::string_view("\x00", 1)) return;
  if (o.mode == "silent") {
    char buf[256];
    while (true) {
      auto n = conn.read_some(buf, sizeof buf);
      if (!n || *n == 0) return;
    }
  }
  std::string text = o.mode == "garbage" ? std::string("<html>not json</html>") : status_json(o);
  std::string reply;
  write_varint(reply, 0x00);
  write_varint(reply, static_cast<std::uint32_t>(text.size()));
  reply += text;
  if (!send_packet(conn, reply)) return;
  if (o.mode == "drop-ping") return;
  std::string ping = read_frame(in);
  if (ping.size() != 9 || ping[0] != 0x01) return;
  (void)send_packet(conn, ping);
}

}  // namespace

int main(int argc, char** argv) {
  static const Options options = parse_options(argc, argv);
  auto listener = platform::TcpListener::bind(options.host, options.port);
  if (!listener) {
    std::fprintf(stderr, "norvane-game-server: cannot listen on %s:%u: %s\n", options.host.c_str(),
                 static_cast<unsigned>(options.port), listener.error().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>(listener->port()));
  std::fflush(stdout);
  for (;;) {
    auto conn = listener->accept(1s);
    if (!conn) {
      std::fprintf(stderr, "norvane-game-server: accept: %s\n", conn.error().c_str());
      std::this_thread::sleep_for(100ms);
      continue;
    }
    if (!conn->is_open()) continue;
    std::thread(serve, std::move(*conn), std::cref(options)).detach();
  }
}
