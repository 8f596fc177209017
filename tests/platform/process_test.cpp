/*
 * Checks Child handles made by spawn with /bin/sh scripts: exit codes kept across moves, -1 for a
 * killed child, self-move and move onto a running handle, letting go of a child with no address
 * space to spare, and the error text for a missing program.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "support/test_support.h"

namespace norvane::platform {
namespace {

// The script runs as /bin/sh -c script, and a failed spawn is recorded as a test failure.
Child start_shell(const char* script) {
  auto child = spawn(SpawnRequest{"/bin/sh", {"-c", script}, {}});
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

// This polls every 10ms for up to 60s, and an ASSERT failure here returns only from this helper.
void wait_until_exited(Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!child.has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child.has_exited());
}

TEST(Child, ExitCodeSurvivesAMove) {
  Child first = start_shell("exit 3");
  // The child is reaped before it is moved, so both the move constructor and move assignment must
  // carry the collected exit code.
  wait_until_exited(first);

  Child constructed(std::move(first));
  EXPECT_EQ(constructed.wait(), 3) << "a child reaped before the move keeps its exit code";

  Child assigned;
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.wait(), 3);
}

TEST(Child, WaitGivesTheExitCodeAndFindProcessSeesARunningChild) {
  Child running = start_shell("exec sleep 600");
  EXPECT_TRUE(find_process(running.pid()).has_value());
  ASSERT_TRUE(running.kill().has_value());
  // After the killed child is waited for, find_process no longer sees its pid.
  EXPECT_EQ(running.wait(), -1) << "a killed child has no exit code";
  EXPECT_FALSE(find_process(running.pid()).has_value());

  Child ok = start_shell("exit 0");
  EXPECT_EQ(ok.wait(), 0);
}

TEST(Child, MoveAssignmentIsWellDefined) {
  Child running = start_shell("exec sleep 600");
  const std::uint32_t first = running.pid();
  Child& same = running;
  running = std::move(same);
  EXPECT_EQ(running.pid(), first) << "a move onto itself changes nothing";
  EXPECT_FALSE(running.has_exited());

  // Onto a handle whose child still runs: that child runs on unheld, and is reaped once it ends.
  running = start_shell("exit 5");
  EXPECT_EQ(running.wait(), 5);
  // The sleeping child that was let go still runs; once it is killed, its /proc entry vanishing
  // shows that it was reaped.
  EXPECT_TRUE(find_process(first).has_value());
  ASSERT_TRUE(kill_process(first).has_value());
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(first)); }))
      << "no zombie is left";

  Child from = start_shell("exit 2");
  Child to;
  to = std::move(from);
  EXPECT_EQ(to.wait(), 2);
  // A moved-from handle holds pid 0, counts as exited, waits to -1, and kills without error.
  EXPECT_EQ(from.pid(), 0u) << "the handle moved from holds nothing";
  EXPECT_TRUE(from.has_exited());
  EXPECT_EQ(from.wait(), -1);
  EXPECT_TRUE(from.kill().has_value());
}

// The sanitizers reserve address space of their own, which a limit on it would starve.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Lets go of a running child when there is no room left for another thread's stack.
[[noreturn]] void let_go_without_room_for_a_thread() {
  Child held = start_shell("exec sleep 600");
  Child next = start_shell("exit 0");
  (void)kill_process(held.pid());
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // The limit is the current size plus 1MiB (1u << 20 = 1048576 bytes). With 5000 pages of 4096
  // bytes, that is 20480000 + 1048576 = 21528576.
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
  const rlimit as{limit, limit};
  // Exit code 2 fails the EXPECT_EXIT, which expects 0.
  if (setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(2);
  held = std::move(next);
  std::_Exit(0);
}

TEST(ChildDeathTest, LettingGoOfARunningChildNeedsNoRoomForAThread) {
  // The death test runs in a separate process, so the address-space limit never reaches the other
  // tests.
  EXPECT_EXIT(let_go_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(Spawn, AMissingProgramIsAnError) {
  auto child = spawn(SpawnRequest{"/nonexistent/program", {}, {}});
  ASSERT_FALSE(child.has_value());
  // The text is the system message followed by the errno, which is 2 for a missing file.
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace norvane::platform
