#pragma once

// A cpp-httplib server on 127.0.0.1 for one test: register handlers on server(), call start(),
// point requests at base(); it stops when it goes out of scope.

#include <httplib.h>

#include <string>
#include <thread>

namespace norvane::testing {

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return server_; }
  // Before start(): the server ends its connections with a reset rather than a close. For a test
  // that kills its client: under Wine a killed program's socket that is closed by the peer with
  // data still unread keeps the wineserver busy on a whole core from then on.
  void reset_on_close();
  // Binds a free port and serves on a thread of its own; connections are accepted from this call on.
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:{port}/"
  std::string base() const;
  // base() followed by `path` (given without its leading "/").
  std::string url(const std::string& path) const { return base() + path; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace norvane::testing
