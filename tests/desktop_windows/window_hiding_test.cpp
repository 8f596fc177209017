// Prism's windows and the game's window on Windows, against the Win32 stand-ins: the game's window
// found by its process and not by the loader's splash, the show hook that makes every new window
// of the watched Prism transparent and nothing else, and the reveal that makes them opaque again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "base/path_text.h"
#include "core/paths.h"
#include "desktop_windows/support.h"
#include "platform/desktop.h"
#include "prism/window_hiding.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;
using testing::wait_until;
using namespace testing::desktop_windows;

constexpr std::uint64_t kLayered = WS_EX_LAYERED;
constexpr std::uint64_t kTool = WS_EX_TOOLWINDOW;
constexpr std::uint64_t kApp = WS_EX_APPWINDOW;

// Prism's main window once the hook has made it transparent. It may have shown before the hook was
// in place: shown again, it is hidden. Null when that does not happen in time.
HWND main_window_made_transparent(std::uint32_t pid) {
  HWND main = nullptr;
  const bool made = wait_until([&] {
    auto w = window_of(pid, "Prism Launcher");
    if (!w || !w->visible) return false;
    main = w->hwnd;
    if (alpha(main) == 0) return true;
    ShowWindow(main, SW_HIDE);
    ShowWindow(main, SW_SHOWNOACTIVATE);
    return false;
  });
  return made ? main : nullptr;
}

// The stand-ins copied into a fresh data folder's Prism folder, so that they run from
// prism_exe_path() as the managed Prism does.
class StandinPrism : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prism_dir());
    fs::copy(standin_dir(), prism_dir(), fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(prism_exe_path()));
  }
  std::string log_knob() const { return "NORVANE_STANDIN_LOG=" + path_to_utf8(log_); }
  // The number after "game " in the log; 0 before the game has started.
  std::uint32_t game_pid() const {
    for (const auto& line : log_lines(log_)) {
      if (line.starts_with("game ")) return static_cast<std::uint32_t>(std::stoul(line.substr(5)));
    }
    return 0;
  }

  TempDataDir data_;
  fs::path log_ = data_ / "standin.log";
};

TEST_F(StandinPrism, GameWindowIsTheGamesTitledWindowNotTheSplashNorAnotherInstancesGame) {
  // A game of another instance, its window up: not ours.
  Program other(prism_dir() / "java" / "bin" / "java.exe",
                {"-cp", "x.jar", "net.minecraft.client.main.Main", "--gameDir",
                 path_to_utf8(prism_dir() / "instances" / "another" / "minecraft")},
                prism_dir(), {"NORVANE_STANDIN_SPLASH_MS=1", "NORVANE_STANDIN_GAME_SECONDS=600"});
  ASSERT_TRUE(wait_until([&] {
    auto w = window_of(other.pid(), "Minecraft* 1.21.1");
    return w && w->visible;
  }));
  EXPECT_EQ(game_window_visible(), std::nullopt);

  Program prism(prism_exe_path(), {"-l", "norvane"}, prism_dir(),
                {log_knob(), "NORVANE_STANDIN_STEP_MS=20", "NORVANE_STANDIN_SPLASH_MS=5000",
                 "NORVANE_STANDIN_GAME_SECONDS=600"});
  ASSERT_TRUE(wait_until([&] { return game_pid() != 0; }));
  const std::uint32_t game = game_pid();

  // While the splash is the game's only window (seen so before and after the look), nothing.
  bool looked = false;
  ASSERT_TRUE(wait_until([&] {
    auto before = window_of(game, "Fabric Loader 0.16.9");
    if (!before || !before->visible) return false;
    const auto found = game_window_visible();
    auto after = window_of(game, "Fabric Loader 0.16.9");
    auto window = window_of(game, "Minecraft* 1.21.1");
    if (!after || !after->visible || window) return false;
    EXPECT_EQ(found, std::nullopt);
    looked = true;
    return true;
  }));
  EXPECT_TRUE(looked);

  ASSERT_TRUE(wait_until([&] { return game_window_visible() == game; }));
}

TEST_F(StandinPrism, HookHidesEveryNewWindowOfPrismOnlyUntilItsQuitAndRevealMakesThemOpaque) {
  if (!show_events_delivered()) GTEST_SKIP() << "this Wine sends no window-show events (Wine 10 does)";
  // "Add Microsoft Account" shows a moment after its window: a child window's own show event.
  Program prism(prism_exe_path(), {}, prism_dir(), {log_knob(), "NORVANE_STANDIN_ADD_HIDDEN=2"});
  ASSERT_NE(prism.pid(), 0u);
  // Another process with a window, running before the hook as Prism is.
  Program game(prism_dir() / "java" / "bin" / "java.exe", {}, prism_dir(), {"NORVANE_STANDIN_SPLASH_MS=600000"});
  std::optional<Window> splash;
  ASSERT_TRUE(wait_until([&] {
    splash = window_of(game.pid(), "Fabric Loader 0.16.9");
    return splash && splash->visible;
  }));
  const std::uint32_t hook = spawn_window_hook_thread(prism.pid());
  ASSERT_NE(hook, 0u);

  const HWND main = main_window_made_transparent(prism.pid());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ex_style(main) & (kLayered | kTool | kApp), kLayered | kTool);
  EXPECT_TRUE(IsWindowVisible(main));

  // Shown while the hook runs, before Prism's next window: the other process's window and
  // Prism's button.
  ShowWindow(splash->hwnd, SW_HIDE);
  ShowWindow(splash->hwnd, SW_SHOWNOACTIVATE);
  HWND add = control(main, "Add Microsoft Account");
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(wait_until([&] { return IsWindowVisible(add) != FALSE; }));

  // A window that Prism opens now (owned by its main window) is hidden as it shows.
  PostMessageW(add, BM_CLICK, 0, 0);
  HWND dialog = nullptr;
  ASSERT_TRUE(wait_until([&] {
    auto w = window_of(prism.pid(), "Add Microsoft Account");
    dialog = w ? w->hwnd : nullptr;
    return dialog != nullptr && alpha(dialog) == 0;
  }));
  EXPECT_EQ(ex_style(dialog) & (kLayered | kTool | kApp), kLayered | kTool);

  // Opaque again, still layered tool windows.
  reveal_prism_windows();
  EXPECT_EQ(alpha(main), 255);
  EXPECT_EQ(alpha(dialog), 255);
  EXPECT_EQ(ex_style(dialog) & (kLayered | kTool | kApp), kLayered | kTool);

  // The quit ends the thread; a window shown after that stays as Prism makes it.
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, hook);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(post_hook_quit(hook));
  ASSERT_TRUE(wait_until([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }));
  CloseHandle(thread);
  // Every show before the quit has been handled by now: the button and the other process's
  // window were left alone.
  EXPECT_EQ(ex_style(add) & (kLayered | kTool), 0u);
  EXPECT_EQ(ex_style(splash->hwnd) & (kLayered | kTool), 0u);
  EXPECT_EQ(alpha(splash->hwnd), std::nullopt);
  SetWindowLongPtrW(dialog, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style(dialog) & ~(kLayered | kTool)));
  ShowWindow(dialog, SW_HIDE);
  ShowWindow(dialog, SW_SHOWNOACTIVATE);
  EXPECT_EQ(ex_style(dialog) & (kLayered | kTool), 0u);
}

// Shown once more just before the quit: the reveal that follows the hook thread's end is the last
// word, whenever the hook got to the show.
TEST_F(StandinPrism, RevealAfterTheHookThreadHasEndedStays) {
  if (!show_events_delivered()) GTEST_SKIP() << "this Wine sends no window-show events (Wine 10 does)";
  Program prism(prism_exe_path(), {}, prism_dir(), {log_knob()});
  const std::uint32_t hook = spawn_window_hook_thread(prism.pid());
  ASSERT_NE(hook, 0u);
  const HWND main = main_window_made_transparent(prism.pid());
  ASSERT_NE(main, nullptr);

  ShowWindow(main, SW_HIDE);
  ShowWindow(main, SW_SHOWNOACTIVATE);
  HookThreadQuit quit(hook);
  ASSERT_TRUE(quit.post_and_wait_end(std::chrono::minutes(1)));
  HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, hook);
  if (thread != nullptr) {
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the hook thread still runs";
    CloseHandle(thread);
  }
  reveal_prism_windows();
  EXPECT_EQ(alpha(main), 255);
  // Shown again now, it stays as it is.
  ShowWindow(main, SW_HIDE);
  ShowWindow(main, SW_SHOWNOACTIVATE);
  EXPECT_EQ(alpha(main), 255);
}

}  // namespace
}  // namespace norvane
