/*
 * Checks that an exception leaving a thread body, whether detached or joined, goes to the
 * installed escaped-exception reporter and ends only that thread. The test swaps in a recorder,
 * waits for all three reports, then restores the previous reporter.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace norvane::platform {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_reported;

// Only std::exception and int are handled, the two kinds the test throws; the int 7 is recorded as
// "int 7".
void record(std::exception_ptr caught) {
  std::string text;
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (const int& n) {
    text = "int " + std::to_string(n);
  }
  std::lock_guard lock(g_mutex);
  g_reported.push_back(text);
}

std::size_t reported_count() {
  std::lock_guard lock(g_mutex);
  return g_reported.size();
}

TEST(Thread, AnExceptionThatEscapesABodyEndsOnlyThatThread) {
  const EscapedExceptionReporter previous = set_escaped_exception_reporter(&record);
  ASSERT_TRUE(spawn_detached(kJobStack, [] { throw std::runtime_error("detached"); }));
  ASSERT_TRUE(spawn_detached(kJobStack, [] { throw 7; }));
  auto joined = Thread::start(kJobStack, [] { throw std::runtime_error("joined"); });
  ASSERT_TRUE(joined);
  joined->join();
  ASSERT_TRUE(testing::wait_until([] { return reported_count() == 3; }));
  set_escaped_exception_reporter(previous);

  std::lock_guard lock(g_mutex);
  // Detached threads report in any order, so the texts are sorted before comparing.
  std::sort(g_reported.begin(), g_reported.end());
  EXPECT_EQ(g_reported, (std::vector<std::string>{"detached", "int 7", "joined"}));
}

}  // namespace
}  // namespace norvane::platform
