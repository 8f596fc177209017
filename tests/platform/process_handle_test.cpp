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

TEST(HeldProcess, OpeningAProcessThatDoesNotRunFails) {
  auto child = spawn({testing::sleeper(), {}, {}});  // ends at once
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t gone = child->pid();
  child->wait();
  for (std::uint32_t pid : {0u, gone}) {
    // The id of the ended child may have gone to another process already: then it opens that one.
    if (pid == gone && find_process(gone)) continue;
    auto held = HeldProcess::open(pid);
    ASSERT_FALSE(held) << pid;
    EXPECT_NE(held.error().find(" (os error "), std::string::npos) << held.error();
  }
}

}  // namespace
}  // namespace norvane::platform
