// Without a display and without an accessibility bus, as the launcher may well run: every call
// absorbs the failure and the accessibility object cannot be created. The case runs again in a
// child process of this program whose environment has neither.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "desktop/support.h"
#include "platform/desktop.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using platform::desktop;

constexpr const char* kChildVariable = "NORVANE_DESKTOP_NO_SESSION";

void without_a_session() {
  EXPECT_TRUE(desktop().top_level_windows().empty());
  EXPECT_EQ(desktop().window_pid(1), 0u);
  EXPECT_FALSE(desktop().window_visible(1));
  EXPECT_FALSE(desktop().is_top_level(1));
  EXPECT_EQ(desktop().ex_style(1), 0u);
  desktop().set_ex_style(1, platform::kExLayered | platform::kExToolWindow);
  desktop().set_alpha(1, 0);
  desktop().hide(1);
  desktop().show_no_activate(1);
  desktop().bring_to_foreground(1);

  auto a = desktop().create_accessibility();
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("AT-SPI"), std::string::npos) << a.error();

  // The watch cannot be installed, and still waits for its quit: one posted while it waits...
  std::promise<std::uint32_t> id;
  std::atomic<int> result{-1};
  std::thread t([&] {
    id.set_value(desktop().current_thread_id());
    result = desktop().run_show_watch(1, [](const platform::ShowEvent&) {}) ? 1 : 0;
  });
  std::uint32_t tid = id.get_future().get();
  ASSERT_TRUE(testing::wait_until([&] { return desktop().post_quit(tid) && (t.join(), true); }));
  EXPECT_EQ(result, 0);

  // ...or one posted before it began.
  EXPECT_TRUE(desktop().post_quit(desktop().current_thread_id()));
  EXPECT_FALSE(desktop().run_show_watch(1, [](const platform::ShowEvent&) {}));
}

TEST(NoSession, EveryCallAbsorbsTheFailure) {
  if (std::getenv(kChildVariable) != nullptr) {
    without_a_session();
    return;
  }
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  testing::desktop::Process child({self.string(), "--gtest_filter=NoSession.EveryCallAbsorbsTheFailure"}, {},
                                  {std::string(kChildVariable) + "=1", "DISPLAY", "WAYLAND_DISPLAY",
                                   "AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
                                  true);
  std::string out = child.read_all();
  EXPECT_EQ(child.wait(), 0) << out;
  EXPECT_NE(out.find("[       OK ] NoSession.EveryCallAbsorbsTheFailure"), std::string::npos) << out;
}

}  // namespace
}  // namespace norvane
