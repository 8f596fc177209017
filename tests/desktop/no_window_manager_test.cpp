// The desktop on a display without a window manager (tests/desktop/run runs these cases alone in
// such a session): client windows are the root's own children, properties are written directly,
// and the front is a raise with the input focus.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/support.h"
#include "desktop/watch.h"
#include "platform/desktop.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::desktop;
using testing::wait_until;
using testing::desktop::listed;
using testing::desktop::order_of;
using testing::desktop::Watch;
using testing::desktop::WindowProcess;
using testing::desktop::XProbe;

// SetUp asserts that the root has no _NET_SUPPORTING_WM_CHECK property. A window manager would be
// taking part in every case, so each test body stops here when one is running.
class NoWindowManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.cardinal(x_.root(), "_NET_SUPPORTING_WM_CHECK").has_value())
        << "these cases need a display without a window manager (tests/desktop/run)";
  }

  // Each test gets its own Xlib connection for reading properties and focus straight from the
  // server.
  XProbe x_;
};

TEST_F(NoWindowManager, ListsTheRootsChildrenTopmostFirst) {
  WindowProcess proc;
  auto a = proc.show("a", "First");
  auto b = proc.show("b", "Second");
  auto hidden = proc.create("hidden", "Not shown");
  proc.command("raise a");
  // Each entry is the window's index in the desktop's listing, or -1 if it is not listed. A
  // smaller index means the window is nearer the top.
  auto o = order_of({a, b, hidden});
  EXPECT_LT(o[0], o[1]) << "raised last, listed first";
  // Without a manager, a window that is not shown is still one of the root's children.
  ASSERT_GE(o[2], 0);
  EXPECT_FALSE(listed(hidden)->visible);
  EXPECT_EQ(listed(a)->pid, proc.pid());
  EXPECT_EQ(listed(b)->title, "Second");
  EXPECT_TRUE(desktop().is_top_level(a));
  // A child of a top-level window is not top-level itself.
  EXPECT_FALSE(desktop().is_top_level(x_.create_child(a)));
}

TEST_F(NoWindowManager, StylesAreWrittenToTheWindowAtOnce) {
  WindowProcess proc;
  auto w = proc.show("w", "Styled");
  desktop().set_ex_style(w, platform::kExLayered | platform::kExToolWindow);
  desktop().set_alpha(w, 0);
  EXPECT_EQ(desktop().ex_style(w), platform::kExLayered | platform::kExToolWindow);
  // The two style flags are written as the skip-taskbar and skip-pager states on the window
  // itself.
  auto states = x_.atoms(w, "_NET_WM_STATE");
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_PAGER"), states.end());
  EXPECT_EQ(x_.cardinal(w, "_NET_WM_WINDOW_OPACITY"), 0u);
  desktop().set_ex_style(w, 0);
  EXPECT_EQ(desktop().ex_style(w), 0u);
  // Style 0 clears the window's state list entirely.
  EXPECT_TRUE(x_.atoms(w, "_NET_WM_STATE").empty());
}

TEST_F(NoWindowManager, ShowsHidesAndBringsToTheFront) {
  WindowProcess proc;
  auto a = proc.show("a", "A");
  auto b = proc.show("b", "B");

  desktop().hide(a);
  ASSERT_TRUE(wait_until([&] { return !desktop().window_visible(a); }));
  desktop().show_no_activate(a);
  ASSERT_TRUE(wait_until([&] { return desktop().window_visible(a); }));

  desktop().bring_to_foreground(b);
  // With no manager, nothing sets _NET_ACTIVE_WINDOW, so the front is checked through the X input
  // focus.
  ASSERT_TRUE(wait_until([&] { return x_.input_focus() == b; }));
  auto o = order_of({a, b});
  // The window brought forward is raised as well as focused, so it is listed first.
  EXPECT_LT(o[1], o[0]);
  desktop().bring_to_foreground(a);
  ASSERT_TRUE(wait_until([&] { return x_.input_focus() == a; }));
  o = order_of({a, b});
  EXPECT_LT(o[0], o[1]);
}

TEST_F(NoWindowManager, ShowWatchReportsTheWindowsThemselves) {
  WindowProcess watched, other;
  Watch watch(watched.pid());
  ASSERT_TRUE(watch.wait_live(watched));
  auto stranger = other.create("s", "Stranger");
  other.command("map s");
  auto w = watched.create("w", "Watched");
  watched.command("map w");
  // Each map of `w` is reported once: one after the first map, two after the unmap and map.
  // `stranger` is mapped by another process and never counted.
  ASSERT_TRUE(wait_until([&] { return watch.count(w) == 1; }));
  watched.command("unmap w");
  watched.command("map w");
  ASSERT_TRUE(wait_until([&] { return watch.count(w) == 2; }));
  EXPECT_EQ(watch.count(stranger), 0);
  EXPECT_TRUE(watch.stop());
}

}  // namespace
}  // namespace norvane
