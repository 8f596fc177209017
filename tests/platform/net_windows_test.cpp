#include "platform/net.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpWindows, CarriesBytesBothWaysAndReportsAShortRead) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  std::thread peer([&] {
    auto s = listener->accept(10s);
    ASSERT_TRUE(s.has_value() && s->is_open());
    // The accepted socket blocks again, although the listener does not: this read waits for data.
    char buf[5];
    ASSERT_TRUE(s->read_exact(buf, sizeof buf).has_value());
    ASSERT_TRUE(s->write_all(std::string(buf, sizeof buf) + "!").has_value());
    s->shutdown_write();
    char rest[1];
    (void)s->read_some(rest, 1);
  });
  auto c = TcpStream::connect("localhost", listener->port(), 3s);
  if (!c) c = TcpStream::connect("127.0.0.1", listener->port(), 3s);  // "localhost" may be ::1 first
  ASSERT_TRUE(c.has_value()) << c.error();
  std::this_thread::sleep_for(50ms);  // the peer's read has to wait rather than find the bytes there
  ASSERT_TRUE(c->write_all("hello").has_value());
  char back[6];
  ASSERT_TRUE(c->read_exact(back, sizeof back).has_value());
  EXPECT_EQ(std::string(back, sizeof back), "hello!");
  auto more = c->read_exact(back, 1);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error(), kShortReadText);
  c->close();
  peer.join();
}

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

TEST(TcpWindows, AcceptGivesAnUnopenedStreamWhenNobodyCalls) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    auto listener = TcpListener::bind(address, 0);
    if (!listener) {
      EXPECT_STREQ(address, "::1") << listener.error();  // a system without IPv6 loopback
      continue;
    }
    auto none = listener->accept(50ms);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->is_open());
    auto c = TcpStream::connect(address, listener->port(), 3s);
    ASSERT_TRUE(c.has_value()) << c.error();
    auto accepted = listener->accept(10s);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_TRUE(accepted->is_open()) << address;
  }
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
