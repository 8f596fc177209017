#pragma once

// TCP connections with name resolution, and a small listener for stand-in servers.
// Errors are texts: "dns" when a name resolves to no address, kConnectTimedOutText when a connect
// runs out of time, otherwise the system's message ("{message} (os error {code})"); a read that
// runs out of time gives the system's text for a timed-out operation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane::platform {

// One resolved socket address, kept opaque to the launcher.
struct SocketAddress {
  alignas(8) unsigned char bytes[128]{};
  std::uint32_t size = 0;
};

// Resolves `host` (an address literal or a name) and gives the first address only.
Result<SocketAddress> resolve_first(std::string_view host, std::uint16_t port);

// A socket that programs the launcher starts do not inherit, for a library that lets its user open
// its sockets (the HTTP client); -1, the system's invalid socket, when it cannot be opened.
std::intptr_t open_socket_not_inherited(int family, int type, int protocol);

// Whether the HTTP client is to check certificate revocation on a best-effort basis, as browsers
// do: true where the system's TLS provider checks it strictly by default (Windows' Schannel), so
// that a network blocking the revocation servers would fail every request; false where the TLS
// library does not check it (OpenSSL on Linux).
bool tls_revocation_best_effort();

// The text a read gives when the stream ends before the bytes asked for arrived.
inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";
// The text a connect gives when its time-out passes: no system call failed, so it has no code.
inline constexpr std::string_view kConnectTimedOutText = "connection timed out";

class TcpStream {
 public:
  TcpStream() = default;
  TcpStream(TcpStream&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TcpStream& operator=(TcpStream&& o) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() { close(); }

  // Connects, waiting at most `timeout` for the connection (then kConnectTimedOutText).
  static Result<TcpStream> connect(const SocketAddress& address, std::chrono::milliseconds timeout);
  // resolve_first, then connect to that address.
  static Result<TcpStream> connect(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout);

  bool is_open() const { return fd_ >= 0; }
  // Every later read waits at most this long for data.
  Status set_read_timeout(std::chrono::milliseconds timeout);
  // Reads up to `size` bytes; 0 means the peer closed the stream.
  Result<std::size_t> read_some(void* buf, std::size_t size);
  // Reads exactly `size` bytes; kShortReadText when the stream ends first.
  Status read_exact(void* buf, std::size_t size);
  // Writes every byte.
  Status write_all(std::string_view bytes);
  // Stops sending; the peer reads the end of the stream.
  void shutdown_write();
  void close();

 private:
  friend class TcpListener;
  explicit TcpStream(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_ = -1;  // a descriptor, or on Windows a SOCKET (INVALID_SOCKET is -1 here too)
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&& o) noexcept : fd_(o.fd_), port_(o.port_) { o.fd_ = -1; }
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  // Listens on an address literal ("127.0.0.1", "::1", "0.0.0.0"); port 0 picks a free port.
  // `backlog` is the queue of connections not yet accepted.
  static Result<TcpListener> bind(std::string_view address, std::uint16_t port, int backlog = 64);

  std::uint16_t port() const { return port_; }
  // Waits at most `timeout` for one connection; an unopened stream when none came.
  Result<TcpStream> accept(std::chrono::milliseconds timeout);
  void close();

 private:
  std::intptr_t fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace norvane::platform
