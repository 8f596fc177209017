/*
 * Checks the Windows thread wrapper: it reserves the stack size asked, join waits for the body,
 * detached and dropped threads keep running, and a stack that cannot be reserved gives an error
 * instead of a thread.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/windows_test_support.h"
#include "support/thread_stack.h"

namespace norvane::platform {
namespace {

// Fills `bytes` of the calling thread's stack; a stack smaller than that overflows and ends the
// program.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
  // Each call takes one 64 KiB frame and recurses on the rest, so 7 MiB needs 112 nested calls;
  // volatile keeps the writes from being dropped.
  constexpr std::size_t kBlock = 64 * 1024;
  volatile unsigned char block[kBlock];
  std::memset(const_cast<unsigned char*>(block), 1, kBlock);
  return bytes <= kBlock ? block[0] : block[kBlock - 1] + use_stack(bytes - kBlock);
}

TEST(ThreadWindows, StackIsReservedAtTheSizeAsked) {
  constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    std::size_t stack;
    std::size_t used;  // more than the system's default of 1 MiB, less than asked
  } cases[] = {{kJobStack, kJobStack - 512 * 1024}, {8 * kMiB, 7 * kMiB}};
  for (const auto& c : cases) {
    std::size_t reserved = 0, touched = 0;
    auto t = Thread::start(c.stack, [&] {
      reserved = testing::current_stack_size();
      touched = use_stack(c.used);
    });
    ASSERT_TRUE(t.has_value()) << t.error();
    t->join();
    EXPECT_GE(reserved, c.stack);
    // Every block byte is 1, so a positive result shows use_stack returned from its deepest call.
    EXPECT_GT(touched, 0u);
  }
}

TEST(ThreadWindows, JoinWaitsAndDetachedThreadsRunOn) {
  std::atomic<int> done = 0;
  auto joined = Thread::start(kJobStack, [&] {
    Sleep(50);
    ++done;
  });
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->joinable());
  joined->join();
  EXPECT_EQ(done, 1) << "join returns after the body";
  EXPECT_FALSE(joined->joinable());

  std::atomic<bool> go = false;
  ASSERT_TRUE(spawn_detached(kJobStack, [&] {
    while (!go) Sleep(1);
    ++done;
  }));
  {
    auto dropped = Thread::start(kJobStack, [&] {
      while (!go) Sleep(1);
      ++done;
    });
    ASSERT_TRUE(dropped.has_value());
  }  // dropped while running: detached, not ended
  go = true;
  EXPECT_TRUE(testing::eventually([&] { return done == 3; }));
}

TEST(ThreadWindows, AnImpossibleStackIsAnError) {
  // 2^40 bytes, a TiB, which the reservation cannot meet.
  auto t = Thread::start(std::size_t{1} << 40, [] {});
  EXPECT_FALSE(t.has_value());
  EXPECT_FALSE(spawn_detached(std::size_t{1} << 40, [] {}).has_value());
}

}  // namespace
}  // namespace norvane::platform
