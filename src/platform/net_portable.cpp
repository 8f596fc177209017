/*
 * Moving a stream or listener closes the socket held so far, then takes over the other's and
 * leaves it at -1, so only one owner ever closes it. The host-name connect resolves and then uses
 * the address overload.
 */
#include "platform/net.h"

// What TCP streams and listeners do alike on every system, over the calls each system defines.

namespace norvane::platform {

using std::chrono::milliseconds;

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Result<TcpStream> TcpStream::connect(std::string_view host, std::uint16_t port, milliseconds timeout) {
  // Only the first resolved address is tried.
  auto address = resolve_first(host, port);
  if (!address) return fail(address.error());
  return connect(*address, timeout);
}

Status TcpStream::read_exact(void* buf, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    auto n = read_some(p, size);
    if (!n) return fail(n.error());
    // A read of zero bytes means the peer closed before `size` bytes arrived.
    if (*n == 0) return fail(std::string(kShortReadText));
    p += *n;
    size -= *n;
  }
  return {};
}

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    port_ = o.port_;
    o.fd_ = -1;
  }
  return *this;
}

}  // namespace norvane::platform
