#include "platform/net.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "platform/system.h"

// The system's texts for failed socket calls, by their Winsock error numbers; what streams do
// alike on both systems is tested in net_test.cpp.

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpWindows, FailuresGiveTheSystemsText) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  auto c = TcpStream::connect("127.0.0.1", listener->port(), 3s);
  ASSERT_TRUE(c.has_value()) << c.error();
  auto silent = listener->accept(10s);
  ASSERT_TRUE(silent.has_value() && silent->is_open());
  ASSERT_TRUE(c->set_read_timeout(200ms).has_value());
  char b;
  auto timed_out = c->read_exact(&b, 1);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), os_error_text(WSAETIMEDOUT));

  const std::uint16_t port = listener->port();
  listener->close();
  auto refused = TcpStream::connect("127.0.0.1", port, 3s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), os_error_text(WSAECONNREFUSED));

  EXPECT_FALSE(TcpStream::connect(std::string_view("127.0.0.1\0x", 11), port, 3s).has_value());
  auto unknown = resolve_first("no-such-host.invalid", 25565);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().ends_with(")")) << "the system's text with its code: " << unknown.error();
  EXPECT_FALSE(TcpListener::bind("not an address", 0).has_value());
}

// Programs the launcher starts must not inherit its connections.
TEST(TcpWindows, SocketsAreNotInheritable) {
  const std::intptr_t opened = open_socket_not_inherited(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(opened, -1);
  DWORD flags = 1;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(opened), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
  closesocket(static_cast<SOCKET>(opened));
}

}  // namespace
}  // namespace norvane::platform
