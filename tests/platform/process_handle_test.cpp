// A process held by a handle of its own, on a real child that runs and then ends.

#include "platform/process_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/process.h"
#include "support/test_support.h"

namespace norvane::platform {
namespace {

TEST(HeldProcess, RunsUntilTheProcessEndsAndStaysEndedOnceReaped) {
  auto child = spawn({testing::sleeper(), {"600"}, {}});
  ASSERT_TRUE(child) << child.error();
  auto held = HeldProcess::open(child->pid());
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->pid(), child->pid());
  EXPECT_FALSE(held->ended());

  // Moved, it is the same hold.
  HeldProcess moved = std::move(*held);
  EXPECT_FALSE(moved.ended());
  ASSERT_TRUE(child->kill());
  // Ended as soon as it has, before anyone waits for it (on Linux it is not reaped yet then).
  EXPECT_TRUE(testing::wait_until([&] { return moved.ended(); }));
  child->wait();
  EXPECT_TRUE(moved.ended());
}

TEST(HeldProcess, AProcessThatHasEndedIsNeverHeldAsRunning) {
  std::uint32_t gone = 0;
  {
    auto child = spawn({testing::sleeper(), {}, {}});  // ends at once
    ASSERT_TRUE(child) << child.error();
    gone = child->pid();
    child->wait();
  }
  // Where the system still keeps the ended process (Windows, while a handle of it is open
  // somewhere), it opens and reads as ended; else the open fails with the system's text. Its id
  // may have gone to a new process by now: then that one is held, which is right.
  if (auto held = HeldProcess::open(gone)) {
    EXPECT_TRUE(held->ended() || find_process(gone).has_value());
  } else {
    EXPECT_NE(held.error().find(" (os error "), std::string::npos) << held.error();
  }
  auto none = HeldProcess::open(0);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find(" (os error "), std::string::npos) << none.error();
}

}  // namespace
}  // namespace norvane::platform
