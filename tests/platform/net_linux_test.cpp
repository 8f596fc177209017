/*
 * Checks that failed TCP calls on Linux report os_error_text of the matching error number: a read
 * that times out on a silent connection, and a connect to a closed port. It also checks that an
 * address with an embedded NUL fails, and so does a name that cannot be resolved.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/net.h"
#include "platform/system.h"

// The system's texts for failed socket calls, by their Linux error numbers.

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Tcp, ReadTimeOutGivesTheSystemsTimedOutText) {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  auto c = TcpStream::connect("127.0.0.1", listener->port(), 3s);
  ASSERT_TRUE(c.has_value()) << c.error();
  auto s = listener->accept(10s);  // held open, silent
  ASSERT_TRUE(s.has_value() && s->is_open());
  // After 200 ms with no data, read_exact must fail with the timed-out text.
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

  // The view is 11 characters long, past the NUL, and must fail rather than be cut at the NUL.
  auto nul = TcpStream::connect(std::string_view("127.0.0.1\0x", 11), port, 3s);
  ASSERT_FALSE(nul.has_value());

  auto unknown = resolve_first("no-such-host.invalid", 25565);
  ASSERT_FALSE(unknown.has_value());
  // Only a non-empty text is required here, not a particular one.
  EXPECT_FALSE(unknown.error().empty());
}

}  // namespace
}  // namespace norvane::platform
