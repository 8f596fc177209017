// The sign-in job over an in-process desktop and a clock that moves only when the job sleeps.
// Prism is the process probe at the managed executable's place (it reports its own id), so that
// the job's start, exit test and end run against a real process, on both systems.

#include "prism/signin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/process.h"
#include "prism/processes.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::ControlType;
using testing::FakeClock;
using testing::FakeDesktop;
using testing::FakeNode;
using testing::NodeId;
using testing::RecordingHandle;

constexpr std::uint32_t kPid = 4242;
constexpr std::string_view kAccount = R"({"accounts":[{"active":true,"profile":{"name":"Steve","id":"5e7e"}}]})";

FakeNode button(std::string name, bool enabled = true) { return testing::button_node(std::move(name), enabled); }
FakeNode text(std::string name) { return testing::text_node(std::move(name)); }

std::vector<std::string> statuses(const RecordingHandle& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("status")) out.push_back(json::write(e.payload));
  return out;
}

std::string status_json(std::string_view text, std::string_view detail, std::string_view tone) {
  return R"({"detail":")" + std::string(detail) + R"(","text":")" + std::string(text) + R"(","tone":")" +
         std::string(tone) + R"("})";
}

TEST(SignIn, DeviceCodeIsEightCapitalsOrDigits) {
  struct Case {
    std::string_view text;
    bool code;
  } cases[] = {
      {"Q7RT2K9M", true}, {"ABCDEFGH", true}, {"12345678", true}, {"q7RT2K9M", false},
      {"Q7RT-K9M", false}, {"Q7RT2K9", false}, {"Q7RT2K9MX", false}, {"", false},
      {"Q7RT 2K9", false}, {"ÄBCDEFG", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_device_code(c.text), c.code) << c.text;
}

// One cycle over a scripted tree: which buttons are pressed and what the page is shown.
class SignInCycle : public ::testing::Test {
 protected:
  testing::TempDataDir data;
  FakeDesktop desk;
  testing::ScopedDesktop scoped{desk};
  RecordingHandle app;
  std::unique_ptr<platform::Accessibility> a11y = std::move(*desk.create_accessibility());
  SignInFlags flags;

  NodeId window(std::uint32_t pid = kPid, platform::WindowId native = 0) {
    FakeNode n;
    n.class_name = "QMainWindow";
    n.native_window = native;
    return desk.add_process_window(pid, n);
  }
  void cycle() { sign_in_cycle(app, *a11y, kPid, flags); }
};

TEST_F(SignInCycle, PressesAddAccountThenSignInOnceEach) {
  NodeId w = window();
  NodeId add = desk.add_child(w, button("Add Microsoft Account"));
  NodeId sign = desk.add_child(w, button("Sign in with Microsoft"));
  cycle();
  cycle();
  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{add, sign}));
  EXPECT_TRUE(flags.add_account);
  EXPECT_TRUE(flags.sign_in);
  auto log = testing::log_lines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Prism 버튼: Add Microsoft Account"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Prism 버튼: Sign in with Microsoft"), 1);
}

TEST_F(SignInCycle, SignInBeforeAddAccountInTreeOrderWaitsForTheNextCycle) {
  NodeId w = window();
  NodeId sign = desk.add_child(w, button("Microsoft 계정으로 로그인"));
  NodeId add = desk.add_child(w, button("Microsoft 계정 추가"));
  cycle();
  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{add}));
  EXPECT_FALSE(flags.sign_in);
  cycle();
  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{add, sign}));
}

TEST_F(SignInCycle, AButtonIsPressedOnlyWhenEnabledAndOnScreen) {
  NodeId w = window();
  NodeId add = desk.add_child(w, button("Add Microsoft account", /*enabled=*/false));
  cycle();
  EXPECT_TRUE(desk.presses().empty());
  EXPECT_FALSE(flags.add_account);
  desk.update_node(add, [](FakeNode& n) {
    n.enabled = true;
    n.offscreen = true;
  });
  cycle();
  EXPECT_TRUE(desk.presses().empty());
  desk.update_node(add, [](FakeNode& n) { n.fail_enabled = true; n.offscreen = false; });
  cycle();
  EXPECT_TRUE(desk.presses().empty());
  desk.update_node(add, [](FakeNode& n) { n.fail_enabled = false; });
  cycle();
  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{add}));
}

TEST_F(SignInCycle, CaptionsMatchExactly) {
  NodeId w = window();
  desk.add_child(w, button("add microsoft account"));
  desk.add_child(w, button(" Add Microsoft Account"));
  desk.add_child(w, text("Add Microsoft Account"));  // a label, not a button
  cycle();
  EXPECT_TRUE(desk.presses().empty());
  EXPECT_FALSE(flags.add_account);
}

TEST_F(SignInCycle, AButtonThatCannotBeInvokedIsHandledWithoutALogLine) {
  NodeId w = window();
  FakeNode add = button("Add Microsoft Account");
  add.invokable = false;
  desk.add_child(w, add);
  FakeNode sign = button("Sign in with Microsoft");
  sign.fail_invoke = true;  // invoke reports an error: the line is written all the same
  NodeId sign_id = desk.add_child(w, sign);
  cycle();
  EXPECT_TRUE(flags.add_account);
  EXPECT_TRUE(flags.sign_in);
  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{sign_id}));
  EXPECT_EQ(testing::log_lines(), (std::vector<std::string>{"Prism 버튼: Sign in with Microsoft"}));
}

TEST_F(SignInCycle, ShowsTheDeviceCodeUntilSignInIsHandled) {
  NodeId w = window();
  desk.add_child(w, text("q7rt2k9m"));
  FakeNode code_button = button("ABCD1234");
  code_button.invokable = false;
  desk.add_child(w, code_button);  // a code on a button is not the device code
  NodeId code = desk.add_child(w, text("Q7RT2K9M"));
  cycle();
  cycle();
  EXPECT_EQ(statuses(app), (std::vector<std::string>(2, status_json("로그인 대기", "코드 Q7RT2K9M", ""))));
  flags.sign_in = true;
  flags.add_account = true;
  desk.update_node(code, [](FakeNode& n) { n.name = "ZZZZ9999"; });
  cycle();
  EXPECT_EQ(statuses(app).size(), 2u);
}

TEST_F(SignInCycle, HidesEachOfPrismsWindowsEveryCycleAndOnlyPrisms) {
  platform::WindowId main_win = desk.add_window({kPid, true, "Prism Launcher"});
  platform::WindowId other_win = desk.add_window({kPid + 1, true, "Other"});
  window(kPid, main_win);
  window(kPid + 1, other_win);
  cycle();
  EXPECT_FALSE(desk.calls_for(main_win).empty());
  EXPECT_TRUE(desk.calls_for(other_win).empty());
  EXPECT_EQ(desk.window(main_win).alpha, 0);
}

TEST_F(SignInCycle, TheTrueConditionIsMadeOncePerCycleBeforeAnyWindowIsHidden) {
  platform::WindowId main_win = desk.add_window({kPid, true, "Prism Launcher"});
  platform::WindowId dialog_win = desk.add_window({kPid, true, "Add Microsoft Account"});
  desk.add_child(window(kPid, main_win), button("Add Microsoft Account"));
  desk.add_child(window(kPid, dialog_win), text("Q7RT2K9M"));
  cycle();
  EXPECT_EQ(desk.counts().true_condition, 1);
  EXPECT_EQ(desk.counts().descendants, 2);
  EXPECT_EQ(desk.presses().size(), 1u);

  // Without it the cycle ends before its first window: nothing hidden, nothing read or pressed.
  desk.update_window(main_win, [](testing::FakeWindow& w) { w.style = 0; w.alpha = 255; });
  desk.clear_calls();
  desk.set_true_condition_fails(true);
  flags = SignInFlags{};
  const std::size_t shown = app.events_named("status").size();
  cycle();
  EXPECT_TRUE(desk.calls().empty());
  EXPECT_EQ(desk.counts().descendants, 2);
  EXPECT_EQ(desk.presses().size(), 1u);
  EXPECT_EQ(app.events_named("status").size(), shown);
}

TEST_F(SignInCycle, FailuresSkipOnlyWhatTheyConcern) {
  FakeNode broken;
  broken.fail_descendants = true;
  NodeId w1 = desk.add_process_window(kPid, broken);
  desk.add_child(w1, button("Add Microsoft Account"));
  NodeId w2 = window();
  FakeNode unreadable = button("Add Microsoft Account");
  unreadable.fail_name = true;
  desk.add_child(w2, unreadable);
  NodeId add = desk.add_child(w2, button("Add Microsoft Account"));
  cycle();
  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{add}));

  SignInFlags before = flags;
  desk.set_root_fails(true);
  cycle();
  desk.set_root_fails(false);
  desk.set_process_windows_fails(kPid, true);
  cycle();
  EXPECT_EQ(desk.presses().size(), 1u);
  EXPECT_EQ(flags.sign_in, before.sign_in);
}

// The whole job: Prism is a copy of the process probe, which reports how it was started and waits,
// and which the process list shows as the managed Prism.
class SignInJob : public ::testing::Test {
 public:
  void SetUp() override {
    testing::prepare_job_app(st, "9.9", "cancel");
    st.busy = true;
    std::filesystem::copy_file(NORVANE_PROCESS_PROBE, prism_exe_path(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // Only while it is still our Prism: an id already reaped may belong to another test's process.
    if (pid == 0) return;
    if (runs_as_prism(pid)) (void)platform::kill_process(pid);
  }

  // Whether process `id` runs from the managed Prism's executable (the systems may spell its path
  // in another case).
  static bool runs_as_prism(std::uint32_t id) {
    auto seen = platform::find_process(id);
    return seen && same_path_ci(seen->exe, prism_exe_path());
  }

  // The started Prism's id, once it has reported.
  std::uint32_t prism_pid() {
    if (pid == 0) {
      auto report = testing::probe_report(prism_exe_path());
      EXPECT_TRUE(report);
      if (report) pid = report->pid;
    }
    return pid;
  }
  // The hook thread of the one Prism started has watched and been told to quit. (A thread that has
  // not begun its watch yet would touch the desktop after the test.)
  bool hook_thread_ended() {
    return testing::wait_until([&] { return !desk.watch_threads().empty(); }) &&
           testing::wait_until([&] { return !desk.watching(prism_pid()); });
  }
  void forget_prism() {
    pid = 0;
    std::filesystem::remove(testing::probe_report_path(prism_exe_path()));
  }

  // Running and not yet ended (a killed child that the job has not reaped yet counts as ended).
  bool prism_runs() { return pid != 0 && platform::find_process(pid).has_value(); }

  testing::TempDataDir data;
  FakeDesktop desk;
  testing::ScopedDesktop scoped{desk};
  RecordingHandle app;
  App st;
  FakeClock clock;
  std::uint32_t pid = 0;
};

TEST_F(SignInJob, SignsInThroughBothButtonsAndReportsTheAccount) {
  NodeId sign = 0, add = 0;
  clock.set_hook([&](int index, std::chrono::milliseconds) {
    if (index == 0) {
      NodeId w = desk.add_process_window(prism_pid(), FakeNode{});
      add = desk.add_child(w, button("Add Microsoft Account"));
    }
    if (index == 1) {
      NodeId dialog = desk.add_process_window(prism_pid(), FakeNode{});
      desk.add_child(dialog, text("Q7RT2K9M"));
      sign = desk.add_child(dialog, button("Sign in with Microsoft"));
    }
    if (index == 3) testing::write_file(prism_dir() / "accounts.json", kAccount);
  });
  ASSERT_TRUE(sign_in(app, st, clock));

  EXPECT_EQ(desk.presses(), (std::vector<NodeId>{add, sign}));
  auto seen = statuses(app);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), status_json("로그인", "", ""));
  EXPECT_EQ(seen[1], status_json("로그인 대기", "코드 Q7RT2K9M", ""));
  EXPECT_EQ(seen.back(), status_json("준비", "", "ok"));
  EXPECT_EQ(json::write(app.events_named("account").back().payload), R"({"id":"5e7e","name":"Steve"})");
  EXPECT_EQ(json::write(app.events_named("mode").back().payload), R"({"busy":true,"mode":"play"})");
  EXPECT_EQ(json::write(app.events_named("progress").front().payload), R"({"indeterminate":true,"value":0.0})");
  EXPECT_EQ(json::write(app.events_named("progress").back().payload), R"({"indeterminate":false,"value":-1.0})");
  EXPECT_EQ(st.account.get(), (Account{"Steve", "5e7e"}));
  auto log = testing::log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "로그인: Steve"), log.end());
  // The account seen in the fourth cycle is reported after 1.5 s more.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{700ms, 700ms, 700ms, 700ms, 1500ms}));
  EXPECT_TRUE(testing::wait_until([&] { return !prism_runs(); }));
  // The hook thread was told to quit: the watch of Prism's process is gone.
  EXPECT_TRUE(hook_thread_ended());
  // Prism ran without arguments; on Linux in a session of its own, with Qt's accessibility bridge
  // on (Windows has no sessions, and its UI Automation needs no switch).
  auto report = testing::probe_report(prism_exe_path());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->args.empty());
  if (testing::kOnWindows) {
    EXPECT_EQ(report->variable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), std::nullopt);
  } else {
    EXPECT_EQ(report->sid, report->pid);
    EXPECT_EQ(report->variable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), "1");
  }
}

TEST_F(SignInJob, EndsEveryCopyOfPrismAtItsStartAndAtItsEnd) {
  // A copy left running from before: the start ends it before Prism is started anew.
  testing::RunningCopy stale(NORVANE_PROCESS_PROBE, prism_exe_path(), {});
  ASSERT_TRUE(testing::probe_report(prism_exe_path()));
  forget_prism();
  // A copy that shows up during the wait, not the job's own child: the end ends it.
  std::optional<platform::Child> late;
  bool stale_ended_before_the_wait = false;
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    if (i != 0) return;
    stale_ended_before_the_wait = stale.ended_within(10s);
    prism_pid();
    late = testing::start_program({prism_exe_path(), {}, {}});
    testing::write_file(prism_dir() / "accounts.json", kAccount);
  });
  ASSERT_TRUE(sign_in(app, st, clock));
  EXPECT_TRUE(stale_ended_before_the_wait);
  ASSERT_TRUE(late);
  EXPECT_TRUE(testing::wait_until([&] { return late->has_exited(); }, 10s));
  EXPECT_TRUE(testing::wait_until([&] { return !prism_runs(); }));
  EXPECT_TRUE(hook_thread_ended());
}

TEST_F(SignInJob, AnExceptionInTheWaitStillEndsPrismAndItsHookThread) {
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    if (i == 0) prism_pid();  // Prism runs and has reported
    if (i == 1) throw std::runtime_error("out of memory");
  });
  EXPECT_THROW((void)sign_in(app, st, clock), std::runtime_error);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(testing::wait_until([&] { return !prism_runs(); }, 10s));
  EXPECT_TRUE(hook_thread_ended());
  const auto threads = desk.watch_threads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(desk.quits_posted(threads.front()), 1);
}

TEST_F(SignInJob, AFailedExitTestCountsAsPrismStillRunning) {
  NORVANE_LINUX_ONLY("a process this one cannot wait for is a shell's background job");
  testing::NotAChild stranger;
  platform::Child prism(stranger.pid());  // waiting for it fails
  auto a11y = std::move(*desk.create_accessibility());
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    if (i == 2) testing::write_file(prism_dir() / "accounts.json", kAccount);
  });
  EXPECT_EQ(wait_for_account(app, st, *a11y, prism, clock), (Account{"Steve", "5e7e"}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{700ms, 700ms, 700ms, 1500ms}));
}

TEST_F(SignInJob, AnAccountAlreadyThereEndsAfterTheFirstCycleWithoutPressing) {
  testing::write_file(prism_dir() / "accounts.json", kAccount);
  NodeId w = desk.add_process_window(0, FakeNode{});
  desk.add_child(w, button("Add Microsoft Account"));
  ASSERT_TRUE(sign_in(app, st, clock));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{700ms, 1500ms}));
  EXPECT_TRUE(desk.presses().empty());
  EXPECT_EQ(statuses(app).back(), status_json("준비", "", "ok"));
  EXPECT_EQ(st.mode.get(), "play");
}

TEST_F(SignInJob, EndsAsCancelledOnCancelOnPrismsExitOrAfter900Seconds) {
  using AtSleep = std::function<void(SignInJob&, FakeClock&, int index)>;
  struct Case {
    const char* what;
    bool cancel_before;
    AtSleep at_sleep;
    std::size_t sleeps;
  } cases[] = {
      {"cancel before the first cycle", true, nullptr, 0},
      {"cancel during the third cycle", false, [](SignInJob& t, FakeClock&, int i) { if (i == 2) t.st.cancel = true; }, 3},
      {"Prism ends by itself", false,
       [](SignInJob& t, FakeClock&, int i) {
         if (i != 1) return;
         (void)platform::kill_process(t.prism_pid());
         EXPECT_TRUE(testing::wait_until([&] { return !t.prism_runs(); }));
       },
       2},
      // At exactly 900 s the wait goes on; the first cycle that begins later ends it.
      {"the time limit", false,
       [](SignInJob&, FakeClock& c, int i) {
         if (i == 0) c.advance(900s - 700ms);
         if (i == 1) c.advance(-700ms);
         if (i == 2) c.advance(1ns - 700ms);
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandle job_app;
    FakeClock job_clock;
    st.cancel = c.cancel_before;
    st.mode.set("cancel");
    forget_prism();
    job_clock.set_hook([&](int i, std::chrono::milliseconds) {
      if (c.at_sleep) c.at_sleep(*this, job_clock, i);
    });
    ASSERT_TRUE(sign_in(job_app, st, job_clock));
    EXPECT_EQ(job_clock.sleeps().size(), c.sleeps);
    EXPECT_EQ(statuses(job_app).back(), status_json("취소", "", "warn"));
    EXPECT_EQ(json::write(job_app.events_named("mode").back().payload), R"({"busy":true,"mode":"login"})");
    EXPECT_EQ(json::write(job_app.events_named("progress").back().payload), R"({"indeterminate":false,"value":-1.0})");
    EXPECT_FALSE(st.account.get().has_value());
    // Cancelled before Prism got to report, it may have no report: it was ended all the same.
    if (std::filesystem::exists(testing::probe_report_path(prism_exe_path()))) prism_pid();
    EXPECT_TRUE(testing::wait_until([&] { return !prism_runs(); }));
  }
}

TEST_F(SignInJob, OneCycleLooksAtTheAccountThenTheExitThenTheWindows) {
  NodeId w = desk.add_process_window(0, FakeNode{});
  desk.add_child(w, button("Add Microsoft Account"));
  std::vector<int> windows_searched_at_sleep;
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    windows_searched_at_sleep.push_back(desk.counts().process_windows);
    if (i == 1) {
      // Both in the same cycle: the account wins over Prism's exit.
      testing::write_file(prism_dir() / "accounts.json", kAccount);
      (void)platform::kill_process(prism_pid());
      EXPECT_TRUE(testing::wait_until([&] { return !prism_runs(); }));
    }
  });
  ASSERT_TRUE(sign_in(app, st, clock));
  // The window pass follows each cycle's sleep, none before the first.
  EXPECT_EQ(windows_searched_at_sleep, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(statuses(app).back(), status_json("준비", "", "ok"));
}

TEST_F(SignInJob, FailuresBeforeTheWait) {
  {
    SCOPED_TRACE("no manifest");
    App empty;
    auto r = sign_in(app, empty, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "manifest 없음");
  }
  {
    SCOPED_TRACE("no accessibility: Prism keeps running, the hook is told to quit");
    desk.set_create_accessibility_error("no accessibility bus");
    auto r = sign_in(app, st, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no accessibility bus");
    prism_pid();
    EXPECT_TRUE(prism_runs());
    EXPECT_TRUE(testing::wait_until([&] { return !desk.watching(pid); }));
    EXPECT_TRUE(clock.sleeps().empty());
    desk.set_create_accessibility_error(std::nullopt);
  }
  {
    SCOPED_TRACE("Prism cannot be started");
    // The Prism left running above holds its file on Windows.
    (void)platform::kill_process(pid);
    EXPECT_TRUE(testing::wait_until([&] { return !prism_runs(); }));
    forget_prism();
    // Linux will not run a file without the right to; Windows runs a read-only program, but not
    // a file that is no program. The text is the system's, as the same start outside the job gives it.
    if (testing::kOnWindows) {
      EXPECT_TRUE(testing::wait_until([&] {
        std::error_code busy;
        std::filesystem::remove(prism_exe_path(), busy);
        return !busy;
      }));
      testing::write_file(prism_exe_path(), "not a program");
    } else {
      std::filesystem::permissions(prism_exe_path(), std::filesystem::perms::owner_read);
    }
    const auto direct = platform::spawn({prism_exe_path(), {}, {}});
    ASSERT_FALSE(direct);
    auto r = sign_in(app, st, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), direct.error());
    if (!testing::kOnWindows) {
      EXPECT_EQ(r.error(), "Permission denied (os error 13)");
    }
  }
}

}  // namespace
}  // namespace norvane
