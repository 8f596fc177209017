/*
 * Checks the TCP listener and stream over loopback: a peer thread echoes bytes and shuts its write
 * side, a connect gives up against a listener whose queue is full, and an accept whose wait runs
 * out returns an empty stream. Each call gives a value or an error text, and the texts are
 * compared exactly.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Tcp, CarriesBytesBothWaysAndReportsAShortRead) {
  // Port 0 lets the system pick a free port, and port() reports the one chosen.
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  std::thread peer([&] {
    auto s = listener->accept(10s);
    ASSERT_TRUE(s.has_value() && s->is_open());
    char buf[5];
    ASSERT_TRUE(s->read_exact(buf, sizeof buf).has_value());
    ASSERT_TRUE(s->write_all(std::string(buf, sizeof buf) + "!").has_value());
    s->shutdown_write();
    // This read blocks until the client closes, so the peer stays connected while the client reads
    // past the end.
    char rest[1];
    (void)s->read_some(rest, 1);
  });
  auto c = TcpStream::connect("127.0.0.1", listener->port(), 3s);
  ASSERT_TRUE(c.has_value()) << c.error();
  // The peer's read then waits for the bytes, as an accepted stream must (on Windows it would take
  // over the listener's non-blocking mode).
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c->write_all("hello").has_value());
  char back[6];
  ASSERT_TRUE(c->read_exact(back, sizeof back).has_value());
  EXPECT_EQ(std::string(back, sizeof back), "hello!");
  // The peer shut its write side after six bytes, so one more byte can never come, and read_exact
  // fails instead of waiting.
  auto more = c->read_exact(back, 1);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error(), "failed to fill whole buffer");
  c->close();
  peer.join();
}

TEST(Tcp, ConnectGivesUpAfterItsTimeOut) {
  // A listener that never accepts, with its queue filled, leaves new connections unanswered.
  auto listener = TcpListener::bind("127.0.0.1", 0, 0);
  ASSERT_TRUE(listener.has_value());
  std::vector<TcpStream> queued;
  // Up to 16 connects are tried, and the ones taken stay open in queued; the first that fails must
  // report the timeout, and that ends the test.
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
  // A 50ms wait with no caller gives a value holding a closed stream, not an error.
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
