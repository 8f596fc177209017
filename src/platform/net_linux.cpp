/*
 * Implements net.h over POSIX sockets, with each descriptor opened close-on-exec and each failure
 * turned into text through os_error_text. A connect runs on a non-blocking socket under a poll
 * deadline, and the socket is then set back to blocking. Later reads therefore block until data
 * arrives or until the time-out set through SO_RCVTIMEO. The listener stays non-blocking, and
 * accept polls it before calling accept4.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/system.h"

namespace norvane::platform {

namespace {

using std::chrono::milliseconds;

std::string last_error() { return os_error_text(errno); }

// Clamps the time to what poll takes: a deadline already past gives 0 so poll returns at once, and
// anything above INT_MAX is capped. For example, 5000 ms stays 5000 and -3 ms becomes 0.
int poll_ms(milliseconds timeout) {
  auto ms = timeout.count();
  if (ms < 0) return 0;
  return ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms);
}

// Waits for `events` on `fd`; 0 when the time ran out, -1 (errno set) on failure.
int wait_for(int fd, short events, milliseconds timeout) {
  // The deadline is fixed once, so a retry after EINTR waits only for the time that is left.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd p{fd, events, 0};
    auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    int rc = ::poll(&p, 1, poll_ms(left));
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

}  // namespace

bool tls_revocation_best_effort() { return false; }

std::intptr_t open_socket_not_inherited(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

Result<SocketAddress> resolve_first(std::string_view host, std::uint16_t port) {
  // A NUL would silently cut the name short in the resolver.
  if (host.find('\0') != std::string_view::npos) return fail("host name contains a NUL character");
  std::string node(host);
  std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is the decimal port, so no lookup in the services database takes place.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(node.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno and not in the resolver's own code.
    if (rc == EAI_SYSTEM) return fail(last_error());
    return fail(::gai_strerror(rc));
  }
  // Frees the resolver's list on every return below.
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  // Only the first entry is used, in whatever order the resolver returned the addresses.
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
  // Non-blocking, so connect returns EINPROGRESS at once and the wait can be bounded.
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(last_error());
  // The stream owns the descriptor from here, so every failing return below closes it.
  TcpStream stream(fd);
  if (::connect(fd, sa, address.size) != 0) {
    if (errno != EINPROGRESS) return fail(last_error());
    // Writability means the attempt has finished, either way; SO_ERROR then tells whether it
    // succeeded.
    int ready = wait_for(fd, POLLOUT, timeout);
    if (ready < 0) return fail(last_error());
    if (ready == 0) return fail(std::string(kConnectTimedOutText));
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(last_error());
    if (err != 0) return fail(os_error_text(err));
  }
  int flags = ::fcntl(fd, F_GETFL);
  // Back to blocking, so that reads and writes wait and read_some sees a time-out only through
  // SO_RCVTIMEO.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(last_error());
  return stream;
}

Status TcpStream::set_read_timeout(milliseconds timeout) {
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs. A
  // time-out of zero means reads wait without limit.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(last_error());
  return {};
}

Result<std::size_t> TcpStream::read_some(void* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_, buf, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // SO_RCVTIMEO reports its expiry as "try again"; it is a time-out to the caller.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(os_error_text(ETIMEDOUT));
    return fail(last_error());
  }
}

Status TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) return fail(os_error_text(EPIPE));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void TcpStream::shutdown_write() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<TcpListener> TcpListener::bind(std::string_view address, std::uint16_t port, int backlog) {
  std::string text(address);
  sockaddr_storage storage{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  // Tries the text as IPv4 first, then as IPv6.
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
  } else {
    return fail("not an address: " + text);
  }
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(last_error());
  TcpListener listener;
  listener.fd_ = fd;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) return fail(last_error());
  if (::listen(fd, backlog) != 0) return fail(last_error());
  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  // With port 0 the system picks the port, and only getsockname tells which one it chose.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) return fail(last_error());
  listener.port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                    : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return listener;
}

Result<TcpStream> TcpListener::accept(milliseconds timeout) {
  int ready = wait_for(fd_, POLLIN, timeout);
  if (ready < 0) return fail(last_error());
  // A time-out is no error here: the caller gets a stream that is not open.
  if (ready == 0) return TcpStream{};
  for (;;) {
    // The listener is non-blocking, so a connection that vanished after the poll gives EAGAIN
    // instead of blocking.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpStream(fd);
    if (errno == EINTR) continue;
    // The peer may have given up between the poll and the accept.
    if (errno == EAGAIN || errno == ECONNABORTED) return TcpStream{};
    return fail(last_error());
  }
}

void TcpListener::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace norvane::platform
