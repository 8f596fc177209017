#include "support/http_server.h"

#include <chrono>
#include <stdexcept>

namespace norvane::testing {

LoopbackServer::LoopbackServer() {
  // Several requests in a row on one connection, so that connection reuse can be seen.
  server_.set_keep_alive_max_count(1000);
  // An idle client connection holds up the server's stop for this long.
  server_.set_keep_alive_timeout(1);
  // Answers go out at once: a delayed acknowledgement would hold each small reply 40 ms.
  server_.set_tcp_nodelay(true);
}

void LoopbackServer::reset_on_close() {
  // Accepted connections take the listening socket's linger setting.
  server_.set_socket_options([](socket_t sock) {
    httplib::default_socket_options(sock);
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  });
}

LoopbackServer::~LoopbackServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() is only heard once the accept loop runs.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

}  // namespace norvane::testing
