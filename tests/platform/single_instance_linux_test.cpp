/*
 * Tests the single-instance lock against child processes running the NORVANE_LOCK_HOLDER helper,
 * each in a temporary folder. A Holder passes the helper the folder, the lock name, a wait in
 * milliseconds and a report path. The helper writes "acquired" or "timed_out" to the report. After
 * acquiring, it keeps the lock until a ".release" file appears beside the report, or until it is
 * killed. Tests mix helpers with calls to acquire_single_instance_in from the test process itself.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::testing::TempDir;

constexpr const char* kName = "NorvaneLauncher-single";

// One lock-holding helper process and the report it writes.
struct Holder {
  fs::path report;
  Child child;

  Holder(const TempDir& dir, const std::string& tag, std::chrono::milliseconds wait, bool sleeper = false)
      : report(dir / ("report-" + tag)) {
    std::vector<std::string> args{dir.path().string(), kName, std::to_string(wait.count()), report.string()};
    if (sleeper) args.push_back("--spawn-sleeper");
    auto c = spawn({NORVANE_LOCK_HOLDER, args, {}});
    if (!c) throw std::runtime_error(c.error());
    child = std::move(*c);
  }

  // The report once written; none when the helper wrote nothing within the time-out.
  std::optional<std::string> outcome(std::chrono::seconds timeout = 60s) const {
    // Polls every 10 ms until the deadline. A missing report means the helper may still be waiting
    // for the lock.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(report)) return norvane::testing::read_file(report);
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  void release() const { norvane::testing::write_file(fs::path(report.string() + ".release"), ""); }
};

TEST(SingleInstance, SecondInstanceWaitsForTheWholeWaitThenGivesUp) {
  TempDir dir;
  Holder first(dir, "first", 0ms);
  ASSERT_EQ(first.outcome(), "acquired");

  auto start = std::chrono::steady_clock::now();
  // The helper holds the lock, so this call waits the full 1500 ms before giving up, which the
  // next check measures.
  EXPECT_EQ(acquire_single_instance_in(dir.path(), kName, 1500ms), InstanceLock::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);

  // Another process gives up the same way.
  Holder second(dir, "second", 500ms);
  EXPECT_EQ(second.outcome(), "timed_out");
  // Timing out is a normal end for the helper, so it exits with 0.
  EXPECT_EQ(second.child.wait(), 0);

  first.release();
  EXPECT_EQ(first.child.wait(), 0);
}

TEST(SingleInstance, WaitingInstanceGoesOnWhenTheHolderEnds) {
  // However the holder ends, normally or killed, the lock is free at once.
  for (bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "ended normally");
    TempDir dir;
    Holder first(dir, "first", 0ms);
    ASSERT_EQ(first.outcome(), "acquired");

    // The 60 s wait is far longer than the handover takes, so "acquired" shows the lock passed on
    // when the first holder ended, not that a wait ran out.
    Holder second(dir, "second", 60'000ms);
    if (kill) {
      ASSERT_TRUE(first.child.kill());
    } else {
      first.release();
    }
    // Waits for the first holder to end before reading the second's report.
    first.child.wait();
    EXPECT_EQ(second.outcome(), "acquired");
    second.release();
    EXPECT_EQ(second.child.wait(), 0);
  }
}

TEST(SingleInstance, ProgramsStartedByTheHolderDoNotKeepTheLock) {
  TempDir dir;
  Holder first(dir, "first", 0ms, /*sleeper=*/true);
  auto report = first.outcome();
  ASSERT_TRUE(report && report->starts_with("acquired "));
  // The report reads "acquired <pid>". The 9 characters of "acquired " are skipped to reach the
  // sleeper's process id.
  std::uint32_t sleeper = static_cast<std::uint32_t>(std::stoul(report->substr(9)));
  struct Reap {
    std::uint32_t pid;
    // Kills the sleeper when the scope ends, including when an assertion returns early.
    ~Reap() { (void)kill_process(pid); }
  } reap{sleeper};
  first.child.wait();
  // The sleeper must still be running after the holder has ended; otherwise the acquire below
  // would prove nothing.
  ASSERT_TRUE(find_process(sleeper).has_value());

  EXPECT_EQ(acquire_single_instance_in(dir.path(), kName, 30'000ms), InstanceLock::acquired);
}

TEST(SingleInstance, FirstInstanceAcquiresAndHoldsUntilItEnds) {
  TempDir dir;
  // The test process keeps what it acquires here, so the helper's 200 ms wait runs out.
  EXPECT_EQ(acquire_single_instance_in(dir.path(), kName, 0ms), InstanceLock::acquired);
  Holder other(dir, "other", 200ms);
  EXPECT_EQ(other.outcome(), "timed_out");
}

TEST(SingleInstance, UnusableLockFolderCountsAsFirstInstance) {
  TempDir dir;
  // A lock folder that does not exist still yields acquired, not an error or a time-out.
  EXPECT_EQ(acquire_single_instance_in(dir / "missing", kName, 0ms), InstanceLock::acquired);
}

}  // namespace
}  // namespace norvane::platform
