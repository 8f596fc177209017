/*
 * Tests the job runner by starting bodies on the job thread and recording every event a
 * RecordingHandle receives. Each test then polls with wait_until until the wrapper's closing mode
 * event has arrived. Each test makes its own TempDataDir, handle and App, so the busy, cancel and
 * mode state that start_job and start_check share starts clean. Gate holds a running body at a
 * known point, which lets a test try more starts while the first job still holds busy. Event
 * sequences are compared whole and in order, as text.
 */
#include "main/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/events.h"
#include "core/http.h"
#include "core/paths.h"
#include "platform/thread.h"
#include "support/test_support.h"
#include "support/thread_stack.h"

namespace norvane {
namespace {

using testing::wait_until;
using testing::RecordingHandle;
using testing::TempDataDir;
using namespace std::chrono_literals;

// Flattens the recorded events into their text form, in recording order, so a whole sequence can
// be checked with one comparison.
std::vector<std::string> texts(const RecordingHandle& h) {
  std::vector<std::string> out;
  for (const auto& e : h.events()) out.push_back(e.text());
  return out;
}

// A gate a job body waits at until the test opens it.
class Gate {
 public:
  // The flag is set under the lock before notifying, so a waiter that is between its check and its
  // sleep cannot miss the wakeup; opening twice changes nothing.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate form returns at once if the gate was opened before the body got here, and it
  // sleeps again after a spurious wakeup.
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The wrapper's last step is a mode event with busy false: the job has ended once it is out.
bool ended(const RecordingHandle& h, std::size_t mode_events_expected) {
  // Counting mode events matters because earlier ones also read busy false. For example, a plain
  // successful job gives two, its start and its end, so a test checks ended(h, 2).
  auto modes = h.events_named("mode");
  return modes.size() >= mode_events_expected && !*modes.back().payload.find("busy")->as_bool();
}

TEST(JobStart, RunsTheBodyOnItsOwnThreadAndEndsWithTheStoredModeNotBusy) {
  TempDataDir dir;
  RecordingHandle h;
  App st;
  st.cancel = true;  // a late cancel is dropped by the next start
  std::atomic<bool> cancel_seen{true};
  std::atomic<std::size_t> stack{0};
  std::atomic<bool> other_thread{false};
  auto starter = std::this_thread::get_id();
  // The body copies what it sees into atomics, because the checks run on the test thread only
  // after the job has ended.
  ASSERT_TRUE(start_job(h, st, "wait", [&]() -> Status {
    cancel_seen = st.cancel.load();
    other_thread = std::this_thread::get_id() != starter;
    stack = testing::current_stack_size();
    return {};
  }));
  // Two mode events: the one emitted on start and the closing one.
  ASSERT_TRUE(wait_until([&] { return ended(h, 2); }));
  EXPECT_FALSE(cancel_seen);
  EXPECT_TRUE(other_thread);
  // At least what was asked: glibc may hand out a larger cached stack of an ended thread.
  EXPECT_GE(stack.load(), platform::kJobStack);
  EXPECT_FALSE(st.busy);
  EXPECT_EQ(texts(h), (std::vector<std::string>{R"(mode {"busy":false,"mode":"wait"})",
                                                R"(mode {"busy":false,"mode":"wait"})"}));
}

// set_mode inside the body both stores "play" and emits it with busy true. The closing event then
// repeats the stored mode with busy false, so three mode events are expected.
TEST(JobStart, TheJobsOwnModeCarriesBusyAndTheEndRepeatsIt) {
  TempDataDir dir;
  RecordingHandle h;
  App st;
  ASSERT_TRUE(start_job(h, st, "cancel", [&]() -> Status {
    set_mode(h, st, "play");
    return {};
  }));
  ASSERT_TRUE(wait_until([&] { return ended(h, 3); }));
  EXPECT_EQ(texts(h), (std::vector<std::string>{R"(mode {"busy":false,"mode":"cancel"})",
                                                R"(mode {"busy":true,"mode":"play"})",
                                                R"(mode {"busy":false,"mode":"play"})"}));
  EXPECT_EQ(st.mode.get(), "play");
}

// A failed Status produces, in order, a bad-tone status with the error as detail, a progress reset
// to -1.0 and a switch to "retry". The closing mode follows, which makes three mode events before
// ended is true.
TEST(JobEnd, AnErrorIsLoggedShownAndLeavesRetry) {
  TempDataDir dir;
  RecordingHandle h;
  App st;
  ASSERT_TRUE(start_job(h, st, "wait", []() -> Status { return fail("연결 끊김 (os error 104)"); }));
  ASSERT_TRUE(wait_until([&] { return ended(h, 3); }));
  EXPECT_EQ(texts(h), (std::vector<std::string>{
                          R"(mode {"busy":false,"mode":"wait"})",
                          R"J(status {"detail":"연결 끊김 (os error 104)","text":"오류","tone":"bad"})J",
                          R"(progress {"indeterminate":false,"value":-1.0})",
                          R"(mode {"busy":false,"mode":"retry"})",
                          R"(mode {"busy":false,"mode":"retry"})",
                      }));
  // The error also reaches the log file under the temporary data folder, with the label in front
  // of the detail text.
  std::string log = testing::read_file(log_path());
  EXPECT_NE(log.find(" 오류: 연결 끊김 (os error 104)\n"), std::string::npos) << log;
  EXPECT_FALSE(st.busy);
}

TEST(JobEnd, ABodyThatThrowsStillFreesTheNextStart) {
  TempDataDir dir;
  RecordingHandle h;
  App st;
  // A thrown exception is reported like a failed Status, with its what() text as the detail, and
  // it still ends in "retry".
  ASSERT_TRUE(start_job(h, st, "wait", []() -> Status { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(wait_until([&] { return ended(h, 3); }));
  auto statuses = h.events_named("status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].text(), R"(status {"detail":"boom","text":"오류","tone":"bad"})");
  EXPECT_EQ(st.mode.get(), "retry");

  // Clearing first makes the next ended(h, 2) count only the second job's events.
  h.clear();
  std::atomic<bool> ran{false};
  ASSERT_TRUE(start_job(h, st, "wait", [&]() -> Status {
    ran = true;
    return {};
  }));
  ASSERT_TRUE(wait_until([&] { return ended(h, 2); }));
  EXPECT_TRUE(ran);
}

TEST(JobStart, ARefusedStartEmitsOneBusyModeAndChangesNothingElse) {
  TempDataDir dir;
  RecordingHandle h;
  App st;
  Gate gate;
  std::atomic<int> runs{0};
  ASSERT_TRUE(start_job(h, st, "wait", [&]() -> Status {
    ++runs;
    gate.wait();
    return {};
  }));
  // Waiting until the body runs guarantees that the first job holds busy before the second start
  // is tried.
  ASSERT_TRUE(wait_until([&] { return runs == 1; }));
  st.cancel = true;
  h.clear();

  EXPECT_FALSE(start_job(h, st, "wait", [&]() -> Status {
    ++runs;
    return {};
  }));
  // A check started while a job runs is refused in the same way. The two identical busy-true
  // events expected below are one from each refused call.
  start_check(h, st, true);
  EXPECT_EQ(texts(h), (std::vector<std::string>{R"(mode {"busy":true,"mode":"wait"})",
                                                R"(mode {"busy":true,"mode":"wait"})"}));
  EXPECT_TRUE(st.cancel);  // only a started job clears it
  EXPECT_TRUE(st.busy);

  gate.open();
  // Three mode events: the two refusals and the first job's closing event.
  ASSERT_TRUE(wait_until([&] { return ended(h, 3); }));
  EXPECT_EQ(runs, 1);
}

TEST(JobStart, RacingStartsStartOneJob) {
  TempDataDir dir;
  RecordingHandle h;
  App st;
  Gate gate;
  constexpr int kStarters = 8;
  std::atomic<int> runs{0};
  std::atomic<int> started{0};
  // The barrier releases all eight starters together, so their start_job calls really overlap.
  std::barrier sync(kStarters);
  std::vector<std::thread> starters;
  for (int i = 0; i < kStarters; ++i) {
    starters.emplace_back([&] {
      sync.arrive_and_wait();
      if (start_job(h, st, "wait", [&]() -> Status {
            ++runs;
            gate.wait();
            return {};
          }))
        ++started;
    });
  }
  for (auto& t : starters) t.join();
  EXPECT_EQ(started, 1);
  // Each start emits exactly one mode event, the winner's start event plus seven refusals. After
  // the gate opens, the closing event makes kStarters + 1, which is nine.
  EXPECT_EQ(h.events_named("mode").size(), static_cast<std::size_t>(kStarters));
  gate.open();
  ASSERT_TRUE(wait_until([&] { return ended(h, kStarters + 1); }));
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(st.busy);
}

TEST(StartCheck, RunsTheCheckOnItsThreadAndEndsItsWay) {
  TempDataDir dir;
  set_base_override("http://127.0.0.1:1/");  // refused at once: the check offers a retry
  RecordingHandle h;
  App st;
  // The check emits its start mode and a status with an empty tone. It then moves to "retry",
  // shown with busy true while it still runs and busy false at the end.
  start_check(h, st, false);
  ASSERT_TRUE(wait_until([&] { return ended(h, 3); }));
  auto events = texts(h);
  // At least four events, because what comes between the status and the retry mode is left open.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), R"(mode {"busy":false,"mode":"wait"})");
  EXPECT_EQ(events[1], R"(status {"detail":"","text":"확인 중","tone":""})");
  EXPECT_EQ(events[events.size() - 2], R"(mode {"busy":true,"mode":"retry"})");
  EXPECT_EQ(events.back(), R"(mode {"busy":false,"mode":"retry"})");
  EXPECT_FALSE(st.busy);
}

}  // namespace
}  // namespace norvane
