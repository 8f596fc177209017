#include "platform/net.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <climits>
#include <cstring>
#include <mutex>

#include "platform/system.h"
#include "platform/wide_windows.h"

namespace norvane::platform {

namespace {

using std::chrono::milliseconds;

// Winsock wants one start-up per process before any other call; it is never cleaned up, as sockets
// may be in use until the process ends.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string last_error() { return os_error_text(WSAGetLastError()); }

SOCKET as_socket(std::intptr_t fd) { return static_cast<SOCKET>(fd); }

// A socket that no started program inherits.
SOCKET new_socket(int family, int type, int protocol) {
  start_winsock();
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Systems before Windows 7 SP1 do not know the flag: clear the inheritance afterwards.
    s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  return s;
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &nonblocking) == 0;
}

timeval to_timeval(milliseconds timeout) {
  const long long ms = timeout.count() < 0 ? 0 : timeout.count();
  timeval tv{};
  tv.tv_sec = static_cast<long>(ms / 1000 > LONG_MAX ? LONG_MAX : ms / 1000);
  tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
  return tv;
}

// select rather than WSAPoll, which on many Windows versions never reports a refused connect.
// Gives 1 when ready (or failed, for a connect), 0 when the time ran out, SOCKET_ERROR on failure.
int wait_readable(SOCKET s, milliseconds timeout) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval tv = to_timeval(timeout);
  return select(0, &readable, nullptr, nullptr, &tv);
}

int wait_connected(SOCKET s, milliseconds timeout) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval tv = to_timeval(timeout);
  return select(0, nullptr, &writable, &failed, &tv);
}

int clamp_int(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

}  // namespace

bool tls_revocation_best_effort() { return true; }

std::intptr_t open_socket_not_inherited(int family, int type, int protocol) {
  return static_cast<std::intptr_t>(new_socket(family, type, protocol));
}

Result<SocketAddress> resolve_first(std::string_view host, std::uint16_t port) {
  if (host.find('\0') != std::string_view::npos) return fail("host name contains a NUL character");
  start_winsock();
  // The wide call: a host name is UTF-8 here, which the narrow one would read as the ANSI code page.
  const std::wstring node = to_wide(host);
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  const int rc = GetAddrInfoW(node.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return fail(os_error_text(rc));
  std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> list(found, &FreeAddrInfoW);
  if (found == nullptr || found->ai_addr == nullptr) return fail("dns");
  SocketAddress out;
  static_assert(sizeof out.bytes >= sizeof(sockaddr_storage));
  if (found->ai_addrlen > sizeof out.bytes) return fail("dns");
  std::memcpy(out.bytes, found->ai_addr, found->ai_addrlen);
  out.size = static_cast<std::uint32_t>(found->ai_addrlen);
  return out;
}

Result<TcpStream> TcpStream::connect(const SocketAddress& address, milliseconds timeout) {
  const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes);
  SOCKET s = new_socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fail(last_error());
  TcpStream stream(static_cast<std::intptr_t>(s));
  if (!set_blocking(s, false)) return fail(last_error());
  if (::connect(s, sa, static_cast<int>(address.size)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return fail(last_error());
    const int ready = wait_connected(s, timeout);
    if (ready == SOCKET_ERROR) return fail(last_error());
    if (ready == 0) return fail(std::string(kConnectTimedOutText));
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return fail(last_error());
    if (err != 0) return fail(os_error_text(err));
  }
  if (!set_blocking(s, true)) return fail(last_error());
  return stream;
}

Status TcpStream::set_read_timeout(milliseconds timeout) {
  const long long ms = timeout.count() < 0 ? 0 : timeout.count();
  // Milliseconds in a DWORD; 0 waits for ever, as on Linux.
  const DWORD value = ms > 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<DWORD>(ms);
  if (setsockopt(as_socket(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    return fail(last_error());
  }
  return {};
}

Result<std::size_t> TcpStream::read_some(void* buf, std::size_t size) {
  const int n = recv(as_socket(fd_), static_cast<char*>(buf), clamp_int(size), 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  return fail(last_error());
}

Status TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = send(as_socket(fd_), bytes.data(), clamp_int(bytes.size()), 0);
    if (n == SOCKET_ERROR) return fail(last_error());
    if (n == 0) return fail(os_error_text(WSAECONNRESET));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void TcpStream::shutdown_write() {
  if (fd_ >= 0) shutdown(as_socket(fd_), SD_SEND);
}

void TcpStream::close() {
  if (fd_ >= 0) {
    closesocket(as_socket(fd_));
    fd_ = -1;
  }
}

Result<TcpListener> TcpListener::bind(std::string_view address, std::uint16_t port, int backlog) {
  start_winsock();
  std::string text(address);
  sockaddr_storage storage{};
  int len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return fail("not an address: " + text);
  }
  SOCKET s = new_socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return fail(last_error());
  TcpListener listener;
  listener.fd_ = static_cast<std::intptr_t>(s);
  // No SO_REUSEADDR: on Windows it lets another socket take over the port; a port in TIME_WAIT
  // can be bound again without it.
  if (::bind(s, reinterpret_cast<sockaddr*>(&storage), len) != 0) return fail(last_error());
  if (listen(s, backlog) != 0) return fail(last_error());
  if (!set_blocking(s, false)) return fail(last_error());
  sockaddr_storage bound{};
  int bound_len = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) return fail(last_error());
  listener.port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                    : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return listener;
}

Result<TcpStream> TcpListener::accept(milliseconds timeout) {
  const SOCKET listening = as_socket(fd_);
  const int ready = wait_readable(listening, timeout);
  if (ready == SOCKET_ERROR) return fail(last_error());
  if (ready == 0) return TcpStream{};
  SOCKET s = ::accept(listening, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    const int error = WSAGetLastError();
    // The peer may have given up between the wait and the accept.
    if (error == WSAEWOULDBLOCK || error == WSAECONNRESET || error == WSAECONNABORTED) return TcpStream{};
    return fail(os_error_text(error));
  }
  TcpStream stream(static_cast<std::intptr_t>(s));
  // An accepted socket takes over the listener's settings: not inherited (kept), non-blocking (undone).
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (!set_blocking(s, true)) return fail(last_error());
  return stream;
}

void TcpListener::close() {
  if (fd_ >= 0) {
    closesocket(as_socket(fd_));
    fd_ = -1;
  }
}

}  // namespace norvane::platform
