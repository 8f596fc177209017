/*
 * Checks that for_each_index calls its callback exactly once for each index below the count, and
 * that it spreads those calls over no more threads than requested. It also checks that the calls
 * really run at the same time rather than one after another.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using namespace std::chrono_literals;

TEST(ForEachIndex, CallsEveryIndexOnce) {
  struct Case {
    std::size_t count;
    unsigned threads;
  } cases[] = {{0, 4}, {1, 4}, {5, 1}, {3, 0}, {1000, 8}};
  // The cases cover an empty range, more threads than indexes, a single thread, a thread count of
  // zero and a large range. With zero threads only the once-per-index rule is checked, since no
  // thread limit applies.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads));
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex lock;
    std::set<std::thread::id> threads;
    for_each_index(c.count, c.threads, [&](std::size_t i) {
      calls[i].fetch_add(1);
      std::lock_guard hold(lock);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    if (c.threads > 0) {
      EXPECT_LE(threads.size(), c.threads);
    }
    if (c.threads == 1 && c.count > 0) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()}) << "the calling thread is one of them";
    }
  }
}

TEST(ForEachIndex, RunsItsThreadsAtTheSameTime) {
  // Each call waits until all four are inside: calls made one after another would never get there.
  std::mutex lock;
  std::condition_variable all_in;
  int inside = 0;
  std::atomic<int> met{0};
  for_each_index(4, 4, [&](std::size_t) {
    std::unique_lock hold(lock);
    ++inside;
    all_in.notify_all();
    // wait_for gives up after 60 s and returns false, so a one-at-a-time implementation fails the
    // count instead of hanging the test run.
    if (all_in.wait_for(hold, 60s, [&] { return inside == 4; })) met.fetch_add(1);
  });
  EXPECT_EQ(met.load(), 4);
}

}  // namespace
}  // namespace norvane
