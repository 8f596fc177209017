// The launch and the game monitor: its texts as tables, and its decisions over an in-process
// desktop and process list with a clock that moves only when the job sleeps.

#include "prism/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/paths.h"
#include "platform/process.h"
#include "support/fake_clock.h"
#include "support/fake_desktop.h"
#include "support/fake_processes.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::ControlType;
using testing::FakeNode;
using testing::NodeId;

TEST(LaunchText, Arguments) {
  struct Case {
    std::string_view address;
    std::optional<Account> account;
    std::vector<std::string> args;
  } cases[] = {
      {"", std::nullopt, {"-l", "norvane"}},
      {"play.norvane.kr:25565", std::nullopt, {"-l", "norvane", "-s", "play.norvane.kr:25565"}},
      {"", Account{"Steve", "1"}, {"-l", "norvane", "-a", "Steve"}},
      {" a b ", Account{"", ""}, {"-l", "norvane", "-s", " a b ", "-a", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(prism_launch_args(c.address, c.account), c.args) << c.address;
}

TEST(LaunchText, CommandInDebugForm) {
  EXPECT_EQ(command_debug_text("/d/prism/prismlauncher.exe", {"-l", "norvane", "-a", "Steve"}),
            R"("/d/prism/prismlauncher.exe" "-l" "norvane" "-a" "Steve")");
  EXPECT_EQ(command_debug_text(R"(C:\Games\"x")", {"a\nb\tc\r", std::string("\x01\x7f", 2), "\xc2\x85", "한글"}),
            R"("C:\\Games\\\"x\"" "a\nb\tc\r" "\u{1}\u{7f}" "\u{85}" "한글")");
  EXPECT_EQ(command_debug_text("p", {std::string("\0", 1), ""}), R"("p" "\0" "")");
}

TEST(LaunchText, StageFromLabel) {
  struct Case {
    std::string_view label, stage;
  } cases[] = {
      {"Downloading ASSETS", "Minecraft assets"},
      {"애셋 받는 중", "Minecraft assets"},
      {"Checking java and assets", "Minecraft assets"},  // the earlier row wins
      {"Installing JAVA runtime", "Java runtime"},
      {"자바 설치", "Java runtime"},
      {"Downloading library version info", "Libraries"},
      {"라이브러리", "Libraries"},
      {"Version metadata", "Version metadata"},
      {"메타데이터 받는 중", "Version metadata"},
      {"Refreshing account", "Account"},
      {"AUTHENTICATING", "Account"},
      {"로그인 중", "Account"},
      {"", "Preparing"},
      {"Launching", "Preparing"},
  };
  for (const auto& c : cases) EXPECT_EQ(prism_stage(c.label), c.stage) << c.label;
}

TEST(LaunchText, PercentAndRemainingTime) {
  struct Percent {
    double fraction;
    std::string_view text;
  } percents[] = {{0, "S 0%"}, {0.125, "S 12%"}, {0.375, "S 38%"}, {0.5, "S 50%"}, {0.994, "S 99%"}, {1, "S 100%"}};
  for (const auto& c : percents) EXPECT_EQ(stage_progress_text("S", c.fraction, ""), c.text) << c.fraction;
  EXPECT_EQ(stage_progress_text("Libraries", 0.5, "  ~16s"), "Libraries 50%  ~16s");

  struct Remaining {
    double f, start, elapsed;
    std::string text;
  } remaining[] = {
      {0.5, 0.2, 10, "  ~" + format_duration(16)},  // 0.5 left at 0.03 a second, cut
      {0.5, 0.2, 3.0, ""},                          // the first 3 s of a stage
      {0.5, 0.5, 10, ""},                           // no growth
      {0.002, 0, 4, ""},                            // exactly 0.0005 a second is too slow
      {0.01, 0, 4, "  ~" + format_duration(396)},
      {1.0, 0.5, 5, "  ~" + format_duration(0)},
      {0.4, 0.6, 10, ""},                           // going backwards
  };
  for (const auto& c : remaining) {
    EXPECT_EQ(remaining_time_text(c.f, c.start, c.elapsed), c.text) << c.f << " " << c.start << " " << c.elapsed;
  }
}

constexpr std::uint32_t kPrismPid = 5000;
constexpr std::uint32_t kGamePid = 6000;

class Monitor : public ::testing::Test {
 public:
  void SetUp() override {
    manifest.server.address = "127.0.0.1:1";
    st.manifest.set(manifest);
    // The started program only has to start: the world the monitor sees is the fake one. The
    // sleeper, given no number, ends at once; a real program of the system runs on both systems.
    std::filesystem::create_directories(prism_exe_path().parent_path());
    std::filesystem::copy_file(testing::sleeper(), prism_exe_path(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(prism_exe_path(), std::filesystem::perms::owner_all);
    procs.add({kPrismPid, "prismlauncher.exe", prism_exe_path(), "prismlauncher.exe -l norvane"});
  }
  void TearDown() override {
    // Windows keeps the file of a running program: let the started copy end so that the data
    // folder goes with the test.
    (void)testing::wait_until([] {
      std::error_code ec;
      std::filesystem::remove(prism_exe_path(), ec);
      return !ec;
    });
  }

  void start_game_process() {
    procs.add({kGamePid, "java", "/usr/bin/java",
               "java -Djava.library.path=" + (instance_dir() / "natives").string() + " net.fabricmc.Main"});
  }
  platform::WindowId show_game_window() { return desk.add_window({kGamePid, true, "Minecraft* 1.20.1"}); }

  // Prism's progress dialog with one label and one bar; the returned ids change them later.
  struct Dialog {
    NodeId window, label, bar;
  };
  Dialog show_dialog(std::string label, std::optional<double> percent) {
    Dialog d;
    d.window = desk.add_process_window(kPrismPid, testing::window_node("ProgressDialog"));
    d.label = desk.add_child(d.window, testing::text_node(std::move(label)));
    FakeNode b;
    b.control_type = ControlType::ProgressBar;
    if (percent) b.range = platform::RangeValue{*percent, 0.0, 100.0};
    d.bar = desk.add_child(d.window, b);
    return d;
  }
  void set_percent(const Dialog& d, double percent) {
    desk.update_node(d.bar, [&](FakeNode& n) { n.range = platform::RangeValue{percent, 0.0, 100.0}; });
  }

  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("status")) out.push_back(*e.payload.find("detail")->as_string());
    return out;
  }
  std::string last_status() const { return json::write(app.events_named("status").back().payload); }
  bool saw_status(std::string_view text, std::string_view detail, std::string_view tone) const {
    const std::string want = R"({"detail":")" + std::string(detail) + R"(","text":")" + std::string(text) +
                             R"(","tone":")" + std::string(tone) + R"("})";
    for (const auto& e : app.events_named("status")) {
      if (json::write(e.payload) == want) return true;
    }
    return false;
  }
  // Quits posted to the one hook thread this launch started.
  int quits() const {
    // The hook thread may still be on its way to its watch; a quit posted meanwhile still counts.
    EXPECT_TRUE(testing::wait_until([&] { return !desk.watch_threads().empty(); }));
    auto threads = desk.watch_threads();
    EXPECT_LE(threads.size(), 1u);
    return threads.empty() ? 0 : desk.quits_posted(threads.front());
  }
  Status launch() { return launch_game(app, st, manifest, account, clock); }

  testing::TempDataDir data;
  testing::FakeDesktop desk;
  testing::ScopedDesktop scoped{desk};
  testing::FakeProcesses procs;
  testing::RecordingHandle app;
  testing::FakeClock clock;
  App st;
  Manifest manifest;
  std::optional<Account> account = Account{"Steve", "5e7e"};
};

TEST_F(Monitor, StagesThenTheGameThenItsEnd) {
  Dialog d = show_dialog("Downloading libraries", 20);
  int game_polls = 0;
  clock.set_hook([&](int i, std::chrono::milliseconds slept) {
    if (slept == 2s) {
      // The game runs: the launcher stays minimised and Prism's windows hidden until it ends.
      EXPECT_EQ(quits(), 0);
      if (++game_polls == 3) procs.remove(kGamePid);
      return;
    }
    if (i == 1) set_percent(d, 30);  // within the stage's first 3 s: no remaining time yet
    if (i == 10) set_percent(d, 50);
    if (i == 11) {
      desk.update_node(d.label, [](FakeNode& n) { n.name = "Downloading assets"; });
      desk.update_node(d.bar, [](FakeNode& n) { n.range.reset(); });
    }
    if (i == 12) {
      start_game_process();
      show_game_window();
    }
  });
  ASSERT_TRUE(launch());

  auto log = testing::log_lines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "실행: " + command_debug_text(prism_exe_path().string(),
                                                        {"-l", "norvane", "-s", "127.0.0.1:1", "-a", "Steve"}));
  EXPECT_NE(std::find(log.begin(), log.end(), "게임 종료"), log.end());
  const auto seen = details();
  const std::vector<std::string> want_first{"Libraries 20%", "Libraries 30%"};
  ASSERT_GE(seen.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2), want_first);
  EXPECT_EQ(seen[10], "Libraries 50%  ~" + format_duration(16));
  EXPECT_EQ(seen[11], "Minecraft assets");
  EXPECT_TRUE(saw_status("실행 중", "", "ok"));
  EXPECT_EQ(last_status(), R"({"detail":"","text":"준비","tone":"ok"})");
  // From the game's window on: the launcher is minimised while the game runs, then restored and
  // focused before "준비" and mode "play" (the ping's "server" event may come at any point after).
  std::vector<std::string> from_running;
  for (const auto& entry : app.timeline()) {
    if (entry.starts_with("server ")) continue;
    if (!from_running.empty() || entry == R"(status {"detail":"","text":"실행 중","tone":"ok"})") {
      from_running.push_back(entry);
    }
  }
  EXPECT_EQ(from_running, (std::vector<std::string>{R"(status {"detail":"","text":"실행 중","tone":"ok"})",
                                                    R"(mode {"busy":false,"mode":"running"})", "window minimize",
                                                    "window unminimize", "window set_focus",
                                                    R"(status {"detail":"","text":"준비","tone":"ok"})",
                                                    R"(mode {"busy":false,"mode":"play"})"}));
  EXPECT_EQ(app.events_named("mode").size(), 2u);
  EXPECT_EQ(game_polls, 3);
  EXPECT_EQ(quits(), 1);
  // The bar follows the dialog, then hides when the game's window is there.
  EXPECT_EQ(json::write(app.events_named("progress").front().payload), R"({"indeterminate":false,"value":0.2})");
  EXPECT_EQ(json::write(app.events_named("progress").back().payload), R"({"indeterminate":false,"value":-1.0})");
  // A server ping follows the game's end.
  EXPECT_TRUE(testing::wait_until([&] { return !app.events_named("server").empty(); }));
}

TEST_F(Monitor, NoProgressFor8SecondsRevealsPrismOnceAndKeepsWaiting) {
  struct Case {
    const char* what;
    bool accessibility;
  } cases[] = {{"no dialog", true}, {"no accessibility object", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeDesktop world;
    testing::ScopedDesktop in_place(world);
    testing::RecordingHandle job_app;
    testing::FakeClock job_clock;
    if (!c.accessibility) world.set_create_accessibility_error("no bus");
    // A dialog of some other program is not Prism's progress.
    world.add_process_window(kPrismPid + 1, testing::window_node("ProgressDialog"));
    platform::WindowId prism_window = world.add_window({kPrismPid, true, "Prism Launcher"});
    world.add_window({kPrismPid, false, "hidden"});
    st.cancel = false;
    const std::size_t log_before = testing::log_lines().size();
    std::vector<std::size_t> failed_at;
    job_clock.set_hook([&](int i, std::chrono::milliseconds) {
      std::size_t fails = 0;
      for (const auto& e : job_app.events_named("status")) fails += *e.payload.find("text")->as_string() == "실행 실패";
      failed_at.push_back(fails);
      if (i == 14) st.cancel = true;
    });
    ASSERT_TRUE(launch_game(job_app, st, manifest, account, job_clock));
    // Cycle 9 (9 s, more than 8) fires it, once.
    EXPECT_EQ(failed_at, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
    const auto calls = world.calls_for(prism_window);
    EXPECT_EQ(calls, (std::vector<std::string>{"set_alpha " + std::to_string(prism_window) + " 255",
                                               "foreground " + std::to_string(prism_window)}));
    EXPECT_TRUE(testing::wait_until([&] { return !world.watch_threads().empty(); }));
    auto threads = world.watch_threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(world.quits_posted(threads.front()), 1);
    EXPECT_EQ(json::write(job_app.events_named("status").back().payload),
              R"({"detail":"","text":"시간 초과","tone":"warn"})");
    EXPECT_EQ(st.mode.get(), "play");
    auto log = testing::log_lines();
    EXPECT_EQ(std::count(log.begin() + static_cast<std::ptrdiff_t>(log_before), log.end(), "Prism 창 표시 (진행 없음)"), 1);
  }
}

TEST_F(Monitor, TheRevealWaitsUntilTheHookHasHandledWhatCameBeforeItsQuit) {
  // Prism shows its window again shortly before the 8 s rule; the hook gets to it only late.
  desk.set_late_hook(true);
  platform::WindowId prism_window = 0;
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    if (i == 7) {
      // The window belongs to the started program, which the hook watches.
      ASSERT_TRUE(testing::wait_until([&] { return desk.watched().size() == 1; }));
      const std::uint32_t started = desk.watched().front();
      procs.add({started, "prismlauncher.exe", prism_exe_path(), "prismlauncher.exe"});
      prism_window = desk.add_window({started, false, "Prism Launcher"});
      EXPECT_EQ(desk.show_window(prism_window), 1);
    }
    if (i == 12) st.cancel = true;
  });
  ASSERT_TRUE(launch());
  const std::string w = std::to_string(prism_window);
  EXPECT_EQ(desk.calls_for(prism_window),
            (std::vector<std::string>{"set_ex_style " + w + " 0x80080", "set_alpha " + w + " 0",
                                      "set_alpha " + w + " 255", "foreground " + w}));
  EXPECT_EQ(desk.window(prism_window).alpha, 255);
  EXPECT_EQ(quits(), 1);
}

TEST_F(Monitor, TheGameIsHeldFromItsWindowOnSoAnotherProcessWithItsIdIsNotTakenForIt) {
  start_game_process();
  int game_polls = 0;
  clock.set_hook([&](int i, std::chrono::milliseconds slept) {
    if (i == 1) show_game_window();
    if (slept != 2s) return;
    if (++game_polls == 1) {
      // The game ends and the system gives its id to a new program at once.
      procs.remove(kGamePid);
      procs.add({kGamePid, "notepad.exe", "C:/Windows/notepad.exe", "notepad.exe"});
    }
    if (game_polls > 5) throw std::runtime_error("the game's end went unnoticed");
  });
  ASSERT_TRUE(launch());
  EXPECT_EQ(game_polls, 1);
  auto log = testing::log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "게임 종료"), log.end());
  EXPECT_TRUE(testing::wait_until([&] { return !app.events_named("server").empty(); }));
}

TEST_F(Monitor, PrismGoneAfter25SecondsFailsUnlessTheGameShowsInTheGrace) {
  struct Case {
    const char* what;
    bool game_process;
    bool window_in_grace;
    bool started;
  } cases[] = {
      {"nothing", false, false, false},
      {"a game process without a window", true, false, false},
      {"a game window in the 3 s grace", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeDesktop world;
    testing::ScopedDesktop in_place(world);
    testing::FakeProcesses list;
    list.add({kPrismPid, "prismlauncher.exe", prism_exe_path(), ""});
    testing::RecordingHandle job_app;
    testing::FakeClock job_clock;
    job_clock.set_hook([&](int i, std::chrono::milliseconds slept) {
      if (i == 4) list.remove(kPrismPid);  // Prism ends by itself after 5 s
      if (i == 5 && c.game_process) {
        list.add({kGamePid, "java", "/usr/bin/java", "java " + instance_dir().string()});
      }
      if (slept == 3s && c.window_in_grace) world.add_window({kGamePid, true, "Minecraft 1.20.1"});
      if (slept == 2s) list.remove(kGamePid);
    });
    auto r = launch_game(job_app, st, manifest, account, job_clock);
    auto sleeps = job_clock.sleeps();
    // 26 cycles: the first to find more than 25 s passed waits 3 s more.
    ASSERT_GE(sleeps.size(), 27u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.begin() + 26, 1000ms), 26);
    EXPECT_EQ(sleeps[26], 3000ms);
    if (c.started) {
      EXPECT_TRUE(r);
      // The ping that follows the game reports to this case's handle: let it land first.
      EXPECT_TRUE(testing::wait_until([&] { return !job_app.events_named("server").empty(); }));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "실행 실패");
      EXPECT_EQ(sleeps.size(), 27u);
    }
    EXPECT_TRUE(testing::wait_until([&] { return !world.watch_threads().empty(); }));
    auto threads = world.watch_threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(world.quits_posted(threads.front()), 1);
  }
}

TEST_F(Monitor, StopsAtExactly1200SecondsOrOnCancel) {
  struct Case {
    const char* what;
    std::function<void(Monitor&, testing::FakeClock&, int)> at_sleep;
    std::size_t sleeps;
  } cases[] = {
      {"1200 s", [](Monitor&, testing::FakeClock& c, int i) { if (i == 0) c.advance(1198s); }, 2},
      {"cancel", [](Monitor& t, testing::FakeClock&, int i) { if (i == 2) t.st.cancel = true; }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeDesktop world;
    testing::ScopedDesktop in_place(world);
    testing::RecordingHandle job_app;
    testing::FakeClock job_clock;
    st.cancel = false;
    world.add_process_window(kPrismPid, testing::window_node("ProgressDialog"));
    job_clock.set_hook([&](int i, std::chrono::milliseconds) { c.at_sleep(*this, job_clock, i); });
    ASSERT_TRUE(launch_game(job_app, st, manifest, std::nullopt, job_clock));
    EXPECT_EQ(job_clock.sleeps().size(), c.sleeps);
    EXPECT_EQ(json::write(job_app.events_named("status").back().payload),
              R"({"detail":"","text":"시간 초과","tone":"warn"})");
    EXPECT_EQ(json::write(job_app.events_named("progress").back().payload), R"({"indeterminate":false,"value":-1.0})");
    EXPECT_EQ(st.mode.get(), "play");
    EXPECT_TRUE(testing::wait_until([&] { return !world.watch_threads().empty(); }));
    auto threads = world.watch_threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(world.quits_posted(threads.front()), 1);
  }
}

TEST_F(Monitor, LoadingMinecraftCountsFromTheFirstCycleTheGameRunsWithoutADialog) {
  start_game_process();
  clock.set_hook([&](int i, std::chrono::milliseconds slept) {
    if (slept == 2s) procs.remove(kGamePid);
    if (i == 66) show_game_window();
  });
  ASSERT_TRUE(launch());
  const auto seen = details();
  ASSERT_GE(seen.size(), 66u);
  EXPECT_EQ(seen[0], "Loading Minecraft  0s");
  EXPECT_EQ(seen[65], "Loading Minecraft  " + format_duration(65));
  // The game's process counts as progress: the no-progress rule never fired.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Prism 창 확인"), 0);
  EXPECT_EQ(quits(), 1);
  // The ping that follows the game reports to this test's handle: let it land first.
  EXPECT_TRUE(testing::wait_until([&] { return !app.events_named("server").empty(); }));
}

TEST_F(Monitor, AnExceptionInTheMonitorStillTellsTheHookThreadToQuit) {
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    if (i == 2) throw std::runtime_error("out of memory");
  });
  EXPECT_THROW((void)launch(), std::runtime_error);
  EXPECT_EQ(quits(), 1);
}

TEST_F(Monitor, PrismRunsWithItsArgumentsInASessionOfItsOwnWithQtsAccessibilityOnOnLinux) {
  std::filesystem::copy_file(NORVANE_PROCESS_PROBE, prism_exe_path(), std::filesystem::copy_options::overwrite_existing);
  std::optional<testing::ProbeReport> report;
  clock.set_hook([&](int i, std::chrono::milliseconds) {
    if (i != 0) return;
    report = testing::probe_report(prism_exe_path());
    st.cancel = true;
  });
  ASSERT_TRUE(launch());
  EXPECT_EQ(quits(), 1);
  ASSERT_TRUE(report);
  (void)platform::kill_process(report->pid);
  EXPECT_EQ(report->args, (std::vector<std::string>{"-l", "norvane", "-s", "127.0.0.1:1", "-a", "Steve"}));
  // Windows has no sessions, and its UI Automation needs no switch.
  if (testing::kOnWindows) {
    EXPECT_EQ(report->variable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), std::nullopt);
  } else {
    EXPECT_EQ(report->sid, report->pid);
    EXPECT_EQ(report->pgid, report->pid);
    EXPECT_EQ(report->variable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), "1");
  }
}

TEST_F(Monitor, PrismThatCannotStartFailsWithTheSystemsText) {
  // A missing program is error 2 on both systems (ENOENT, ERROR_FILE_NOT_FOUND); the text is the
  // system's own, as the same start outside the launch gives it.
  std::filesystem::remove(prism_exe_path());
  const auto missing = platform::spawn({prism_exe_path(), {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(" (os error 2)")) << missing.error();
  auto r = launch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), missing.error());
  EXPECT_TRUE(desk.watch_threads().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Monitor, PrismWithoutTheRightToRunFailsWithTheSystemsText) {
  NORVANE_LINUX_ONLY("execute permission bits are Linux's: Windows starts a read-only program");
  std::filesystem::permissions(prism_exe_path(), std::filesystem::perms::owner_read);
  auto r = launch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  EXPECT_TRUE(desk.watch_threads().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace norvane
