// Prism's progress dialog as a Qt program shows it: a QProgressDialog subclass, installed where
// the managed Prism goes, read and hidden through AT-SPI as the launch monitor does.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "desktop/support.h"
#include "platform/desktop.h"
#include "prism/progress_dialog.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using platform::desktop;
using testing::wait_until;

TEST(QtProgressDialog, IsFoundWithoutAClassNameReadAndHidden) {
  testing::TempDataDir data;
  fs::create_directories(prism_dir());
  fs::copy_file(NORVANE_QT_PROGRESS_DIALOG, prism_exe_path());
  testing::desktop::Process prism({prism_exe_path().string()}, prism_dir(), {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
  auto a = desktop().create_accessibility();
  ASSERT_TRUE(a) << a.error();

  std::optional<PrismProgress> progress;
  ASSERT_TRUE(wait_until([&] { return (progress = read_progress_dialog(a->get())).has_value(); }));
  EXPECT_EQ(progress->label, "Downloading assets");
  EXPECT_EQ(progress->fraction, 0.25);

  // What the reader goes by: Qt gives the dialog no class name over AT-SPI, only its role.
  auto root = (*a)->root();
  ASSERT_TRUE(root) << root.error();
  auto windows = (*a)->process_windows(*root, prism.pid());
  ASSERT_TRUE(windows && windows->size() == 1);
  const auto& dialog = windows->front();
  EXPECT_EQ((*a)->class_name(dialog), "");
  EXPECT_EQ((*a)->control_type(dialog), platform::ControlType::Dialog);

  // Its X11 window was found and hidden.
  auto window = (*a)->native_window(dialog);
  ASSERT_TRUE(window && *window != 0);
  EXPECT_EQ(desktop().window_pid(*window), prism.pid());
  EXPECT_TRUE(wait_until([&] { return desktop().window_visible(*window); }));
  EXPECT_EQ(desktop().ex_style(*window), platform::kExLayered | platform::kExToolWindow);
}

}  // namespace
}  // namespace norvane
