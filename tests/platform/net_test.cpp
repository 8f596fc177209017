#include "platform/net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Tcp, CarriesBytesBothWaysAndReportsAShortRead) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  std::thread peer([&] {
    auto s = listener->accept(10s);
    ASSERT_TRUE(s.has_value() && s->is_open());
    char buf[5];
    ASSERT_TRUE(s->read_exact(buf, sizeof buf).has_value());
    ASSERT_TRUE(s->write_all(std::string(buf, sizeof buf) + "!").has_value());
    s->shutdown_write();
    char rest[1];
    (void)s->read_some(rest, 1);
  });
  auto c = TcpStream::connect("127.0.0.1", listener->port(), 3s);
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_TRUE(c->write_all("hello").has_value());
  char back[6];
  ASSERT_TRUE(c->read_exact(back, sizeof back).has_value());
  EXPECT_EQ(std::string(back, sizeof back), "hello!");
  auto more = c->read_exact(back, 1);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error(), "failed to fill whole buffer");
  c->close();
  peer.join();
}

TEST(Tcp, ReadTimeOutGivesTheSystemsTimedOutText) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  auto c = TcpStream::connect("127.0.0.1", listener->port(), 3s);
  ASSERT_TRUE(c.has_value()) << c.error();
  auto s = listener->accept(10s);  // held open, silent
  ASSERT_TRUE(s.has_value() && s->is_open());
  ASSERT_TRUE(c->set_read_timeout(200ms).has_value());
  char b;
  auto r = c->read_exact(&b, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), os_error_text(ETIMEDOUT));
}

TEST(Tcp, ConnectFailuresGiveTheSystemsText) {
  std::uint16_t port;
  {
    auto l = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l.has_value());
    port = l->port();
  }
  auto refused = TcpStream::connect("127.0.0.1", port, 3s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), os_error_text(ECONNREFUSED));

  auto nul = TcpStream::connect(std::string_view("127.0.0.1\0x", 11), port, 3s);
  ASSERT_FALSE(nul.has_value());

  auto unknown = resolve_first("no-such-host.invalid", 25565);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_FALSE(unknown.error().empty());
}

TEST(Tcp, ConnectGivesUpAfterItsTimeOut) {
  // A listener that never accepts, with its queue filled, leaves new connections unanswered.
  auto listener = TcpListener::bind("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.has_value());
  std::vector<TcpStream> queued;
  for (int i = 0; i < 16; ++i) {
    auto c = TcpStream::connect("127.0.0.1", listener->port(), 300ms);
    if (!c) {
      EXPECT_EQ(c.error(), "connection timed out");
      return;
    }
    queued.push_back(std::move(*c));
  }
  FAIL() << "every connection was taken although nothing accepts";
}

TEST(Tcp, ListenerAcceptReturnsEmptyWhenNobodyCalls) {
  auto listener = TcpListener::bind("::1", 0);
  if (!listener) GTEST_SKIP() << "no IPv6 loopback: " << listener.error();
  auto s = listener->accept(50ms);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->is_open());
  auto c = TcpStream::connect("::1", listener->port(), 3s);
  ASSERT_TRUE(c.has_value()) << c.error();
  auto accepted = listener->accept(10s);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE(accepted->is_open());
}

}  // namespace
}  // namespace norvane::platform
