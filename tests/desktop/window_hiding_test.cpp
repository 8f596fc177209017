// Prism's and the game's windows through the rules over them, on a real desktop: the stand-in
// Prism installed where the managed Prism goes, and the stand-in game, with no hook thread running.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "desktop/support.h"
#include "desktop/watch.h"
#include "platform/desktop.h"
#include "prism/processes.h"
#include "prism/progress_dialog.h"
#include "prism/window_hiding.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using platform::desktop;
using testing::wait_until;
using testing::desktop::Process;
using testing::desktop::Watch;
using testing::desktop::XProbe;

constexpr std::uint64_t kHidden = platform::kExLayered | platform::kExToolWindow;

bool has(const std::vector<std::string>& atoms, const char* name) {
  return std::find(atoms.begin(), atoms.end(), name) != atoms.end();
}

// The X11 client window of a process with that title, once it is mapped; 0 when none shows.
platform::WindowId mapped_window(std::uint32_t pid, const std::string& title) {
  platform::WindowId id = 0;
  XProbe x;
  wait_until([&] {
    for (const auto& w : desktop().top_level_windows()) {
      if (w.pid == pid && w.title == title && x.viewable(w.id)) id = w.id;
    }
    return id != 0;
  });
  return id;
}

class PrismWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prism_dir());
    fs::copy(testing::desktop::standin_prism().parent_path(), prism_dir(), fs::copy_options::recursive);
  }
  void TearDown() override { kill_prism_processes(); }

  // The installed stand-in, started as the launcher starts it.
  Process start_prism(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), prism_exe_path().string());
    return Process(args, prism_dir(), env);
  }

  testing::TempDataDir data;
};

// A progress dialog that the reader has hidden once keeps its task-bar and pager states through
// the manager's withdraw and re-map, so later readings find both style bits and leave it alone.
TEST_F(PrismWindows, ADialogHiddenOnceStaysHiddenWithoutBeingHiddenAgain) {
  Process prism = start_prism({"-l", "norvane"}, {"NORVANE_STANDIN_STEP_MS=60000"});
  const platform::WindowId dialog = mapped_window(prism.pid(), "Please wait...");
  ASSERT_NE(dialog, 0u);
  XProbe x;
  // Show events of the stand-in, counted from when the watch has seen the dialog shown again.
  Watch watch(prism.pid());
  ASSERT_TRUE(wait_until([&] {
    desktop().hide(dialog);
    desktop().show_no_activate(dialog);
    return wait_until([&] { return watch.count(dialog) > 0; }, std::chrono::seconds(2));
  }));
  ASSERT_TRUE(wait_until([&] { return x.viewable(dialog); }));
  ASSERT_EQ(desktop().ex_style(dialog), 0u);
  const int before = watch.count(dialog);
  auto a = desktop().create_accessibility();
  ASSERT_TRUE(a) << a.error();

  ASSERT_TRUE(wait_until([&] { return read_progress_dialog(a->get()).has_value(); }));
  ASSERT_TRUE(wait_until([&] { return watch.count(dialog) == before + 1 && x.viewable(dialog); }))
      << "hidden and shown again once";
  EXPECT_EQ(desktop().ex_style(dialog), kHidden);
  const auto states = x.atoms(dialog, "_NET_WM_STATE");
  EXPECT_TRUE(has(states, "_NET_WM_STATE_SKIP_TASKBAR") && has(states, "_NET_WM_STATE_SKIP_PAGER"))
      << "as the manager keeps them for the shown window";
  EXPECT_EQ(x.cardinal(dialog, "_NET_WM_WINDOW_OPACITY"), 0u);

  for (int i = 0; i < 4; ++i) {
    auto progress = read_progress_dialog(a->get());
    ASSERT_TRUE(progress.has_value());
    EXPECT_EQ(progress->label, "Loading version metadata");
    ASSERT_TRUE(wait_until([&] { return x.viewable(dialog); }));
  }
  // One more hide and show of our own: its show event comes after any the readings caused.
  desktop().hide(dialog);
  desktop().show_no_activate(dialog);
  ASSERT_TRUE(wait_until([&] { return watch.count(dialog) >= before + 2; }));
  EXPECT_EQ(watch.count(dialog), before + 2) << "the readings hid the dialog again";
  ASSERT_TRUE(wait_until([&] { return x.viewable(dialog); }));
  EXPECT_EQ(desktop().ex_style(dialog), kHidden);
}

// A window the user minimised is still shown: revealing Prism's windows brings a minimised one
// back, and a minimised game window counts as the game's window.
TEST_F(PrismWindows, RevealBringsBackAMinimisedPrismWindow) {
  Process prism = start_prism({});
  const platform::WindowId main = mapped_window(prism.pid(), "Prism Launcher");
  ASSERT_NE(main, 0u);
  desktop().set_alpha(main, 0);
  XProbe x;
  x.iconify(main);
  ASSERT_TRUE(wait_until([&] { return !x.viewable(main); }));
  EXPECT_TRUE(desktop().window_visible(main));

  reveal_prism_windows();
  EXPECT_TRUE(wait_until([&] { return x.viewable(main) && x.active_window() == main; }));
  EXPECT_EQ(x.cardinal(main, "_NET_WM_WINDOW_OPACITY"), 0xFFFFFFFFu);
}

TEST_F(PrismWindows, AMinimisedGameWindowCountsAsTheGames) {
  const fs::path game = instance_dir() / "minecraft";
  fs::create_directories(game);
  Process java({(testing::desktop::standin_prism().parent_path() / "java" / "bin" / "java").string(), "-cp",
                "minecraft.jar", "net.minecraft.client.main.Main", "--gameDir", game.string()},
               data.path(), {"NORVANE_STANDIN_SPLASH_MS=1", "NORVANE_STANDIN_GAME_SECONDS=600"});
  const platform::WindowId window = mapped_window(java.pid(), "Minecraft* 1.21.1");
  ASSERT_NE(window, 0u);
  EXPECT_EQ(game_window_visible(), java.pid());

  XProbe x;
  x.iconify(window);
  ASSERT_TRUE(wait_until([&] { return !x.viewable(window); }));
  EXPECT_EQ(game_window_visible(), java.pid()) << "minimised";

  x.withdraw(window);
  ASSERT_TRUE(wait_until([&] { return !desktop().window_visible(window); }));
  EXPECT_EQ(game_window_visible(), std::nullopt) << "withdrawn";
}

}  // namespace
}  // namespace norvane
