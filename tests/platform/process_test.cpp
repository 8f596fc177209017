#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace norvane::platform {
namespace {

Child start_shell(const char* script) {
  auto child = spawn(SpawnRequest{"/bin/sh", {"-c", script}, {}});
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

void wait_until_exited(Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!child.has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child.has_exited());
}

TEST(Child, ExitCodeSurvivesAMove) {
  Child first = start_shell("exit 3");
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
  EXPECT_EQ(running.wait(), -1) << "a killed child has no exit code";
  EXPECT_FALSE(find_process(running.pid()).has_value());

  Child ok = start_shell("exit 0");
  EXPECT_EQ(ok.wait(), 0);
}

TEST(Spawn, AMissingProgramIsAnError) {
  auto child = spawn(SpawnRequest{"/nonexistent/program", {}, {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace norvane::platform
