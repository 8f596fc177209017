#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/wide_windows.h"
#include "platform/windows_test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::ScratchFolder;
using testing::text;
using testing::win_probe;

// A mutex name no other test uses.
std::string fresh_name(std::string_view what) {
  static int count = 0;
  return "NorvaneLauncher-test-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++count);
}

// A copy of the program that takes the lock `name`, says so by creating `ready`, and ends (without
// letting go) once `go` exists.
Child start_holder(const std::string& name, std::chrono::milliseconds wait, const fs::path& ready, const fs::path& go) {
  auto child = spawn(SpawnRequest{win_probe(), {"mutex", name, std::to_string(wait.count()), text(ready), text(go)}, {}});
  EXPECT_TRUE(child.has_value()) << child.error();
  return child ? std::move(*child) : Child();
}

TEST(SingleInstanceWindows, SecondCopyWaitsThenRunsOnceTheFirstEnds) {
  ScratchFolder dir;
  const std::string name = fresh_name("handover");
  Child first = start_holder(name, 0ms, dir / "first-ready", dir / "first-go");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "first-ready") || first.has_exited(); }));
  ASSERT_TRUE(fs::exists(dir / "first-ready"));

  // The second copy goes on as soon as it holds the lock: its "go" is its own "ready".
  Child second = start_holder(name, 60s, dir / "second-ready", dir / "second-ready");
  std::this_thread::sleep_for(300ms);  // lets it reach the wait; it cannot get past it meanwhile
  EXPECT_FALSE(second.has_exited()) << "the second copy waits while the first holds the lock";
  EXPECT_FALSE(fs::exists(dir / "second-ready"));

  // The first ends without letting go: the lock is abandoned, which counts as obtained.
  std::ofstream(dir / "first-go").put('x');
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(fs::exists(dir / "second-ready"));
}

TEST(SingleInstanceWindows, SecondCopyGivesUpWhenTheWaitRunsOut) {
  ScratchFolder dir;
  const std::string name = fresh_name("timeout");
  Child first = start_holder(name, 0ms, dir / "first-ready", dir / "first-go");
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "first-ready") || first.has_exited(); }));

  Child second = start_holder(name, 200ms, dir / "second-ready", dir / "second-ready");
  EXPECT_EQ(second.wait(), 2) << "timed out";
  EXPECT_FALSE(fs::exists(dir / "second-ready"));
  EXPECT_EQ(acquire_single_instance(name, 50ms), InstanceLock::timed_out) << "in this process too";

  std::ofstream(dir / "first-go").put('x');
  EXPECT_EQ(first.wait(), 0);
}

// A mutex is held by a thread: one that ends holding it leaves it abandoned, and the next taker gets it.
TEST(SingleInstanceWindows, AnAbandonedLockCountsAsObtained) {
  const std::string name = fresh_name("abandoned");
  InstanceLock first = InstanceLock::timed_out;
  std::thread([&] { first = acquire_single_instance(name, 0ms); }).join();
  ASSERT_EQ(first, InstanceLock::acquired);

  EXPECT_EQ(acquire_single_instance(name, 0ms), InstanceLock::acquired);
  // Now this thread holds it: another copy of the program cannot take it.
  ScratchFolder dir;
  Child other = start_holder(name, 0ms, dir / "ready", dir / "ready");
  EXPECT_EQ(other.wait(), 2);
}

TEST(SingleInstanceWindows, EachFolderHasALockOfItsOwn) {
  ScratchFolder a, b;
  const std::string name = fresh_name("folder");
  std::atomic<bool> held = false, release = false;
  std::thread holder([&] {
    held = acquire_single_instance_in(a.path(), name, 0ms) == InstanceLock::acquired;
    while (!release) std::this_thread::sleep_for(5ms);
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  EXPECT_EQ(acquire_single_instance_in(a.path(), name, 50ms), InstanceLock::timed_out);
  EXPECT_EQ(acquire_single_instance_in(b.path(), name, 0ms), InstanceLock::acquired);
  release = true;
  holder.join();
}

}  // namespace
}  // namespace norvane::platform
