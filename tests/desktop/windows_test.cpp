// The X11 half of the desktop: other processes' top-level windows, their styles and showing them,
// on a display with a reparenting window manager (openbox).

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "desktop/support.h"
#include "platform/desktop.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using platform::desktop;
using testing::wait_until;
using testing::desktop::listed;
using testing::desktop::order_of;
using testing::desktop::WindowProcess;
using testing::desktop::XProbe;

TEST(TopLevelWindows, ListsShownWindowsTopmostFirstWithOwnerAndTitle) {
  WindowProcess proc;
  auto a = proc.show("a", "Norvane test A");
  auto b = proc.show("b", "창 B ✓");
  auto hidden = proc.create("hidden", "never shown");
  ASSERT_TRUE(wait_until([&] { return listed(a) && listed(b); }));

  auto wa = *listed(a);
  EXPECT_EQ(wa.pid, proc.pid());
  EXPECT_EQ(wa.title, "Norvane test A");
  EXPECT_EQ(listed(b)->title, "창 B ✓");
  EXPECT_EQ(desktop().window_pid(b), proc.pid());
  EXPECT_TRUE(desktop().window_visible(b));
  EXPECT_FALSE(desktop().window_visible(hidden));
  EXPECT_EQ(desktop().window_pid(hidden), proc.pid());

  // Raised last is on top, and listed first.
  proc.command("raise a");
  ASSERT_TRUE(wait_until([&] {
    auto o = order_of({a, b});
    return o[0] >= 0 && o[0] < o[1];
  }));
  proc.command("raise b");
  ASSERT_TRUE(wait_until([&] {
    auto o = order_of({a, b});
    return o[1] >= 0 && o[1] < o[0];
  }));

  proc.command("unmap a");
  ASSERT_TRUE(wait_until([&] { return !desktop().window_visible(a); }));
  auto again = listed(a);
  EXPECT_TRUE(!again || !again->visible);
}

TEST(TopLevelWindows, ReadsOlderTitlesAndMissingOwners) {
  WindowProcess proc;
  auto latin = proc.create("latin", "x");
  proc.command("latin1 latin 436166e9");  // "Café" in ISO 8859-1, as WM_NAME only
  auto anonymous = proc.create("anonymous", "Nobody's");
  proc.command("nopid anonymous");
  proc.command("map latin");
  proc.command("map anonymous");
  ASSERT_TRUE(wait_until([&] { return listed(latin) && listed(anonymous); }));
  EXPECT_EQ(listed(latin)->title, "Café");
  EXPECT_EQ(listed(anonymous)->pid, 0u);
  EXPECT_EQ(listed(anonymous)->title, "Nobody's");
  EXPECT_EQ(desktop().window_pid(anonymous), 0u);
}

TEST(TopLevelWindows, TellsClientWindowsFromInnerOnes) {
  WindowProcess proc;
  auto top = proc.show("top", "Top");
  XProbe x;
  unsigned long frame = x.frame_of(top);
  ASSERT_NE(frame, 0u);
  ASSERT_NE(frame, top) << "openbox should have put the window into a frame";

  EXPECT_TRUE(desktop().is_top_level(top));
  // An unmapped client (no manager holds it) is still a window of its own.
  auto unmapped = proc.create("unmapped", "Unmapped");
  EXPECT_TRUE(desktop().is_top_level(unmapped));
  // A window inside another client is not.
  auto inner = x.create_child(top);
  EXPECT_FALSE(desktop().is_top_level(inner));
}

TEST(TopLevelWindows, WindowsThatAreGoneReadAsNothing) {
  WindowProcess proc;
  auto gone = proc.show("gone", "Gone");
  proc.command("destroy gone");
  ASSERT_TRUE(wait_until([&] { return !listed(gone); }));

  EXPECT_EQ(desktop().window_pid(gone), 0u);
  EXPECT_FALSE(desktop().window_visible(gone));
  EXPECT_FALSE(desktop().is_top_level(gone));
  EXPECT_EQ(desktop().ex_style(gone), 0u);
  // Requests on it are absorbed: the process goes on.
  desktop().set_ex_style(gone, platform::kExLayered | platform::kExToolWindow);
  desktop().set_alpha(gone, 0);
  desktop().hide(gone);
  desktop().show_no_activate(gone);
  desktop().bring_to_foreground(gone);
  EXPECT_EQ(desktop().window_pid(0), 0u);
  EXPECT_FALSE(listed(gone));
}

// The style change that hides a window: layered, tool window, no app window, then alpha 0; and
// back. Once while the manager holds the window (the change goes through it) and once before the
// window is shown (the properties are written for the manager to read).
class HiddenStyle : public ::testing::TestWithParam<bool> {};

TEST_P(HiddenStyle, EndsTransparentAndOffTheTaskBarAndComesBack) {
  const bool mapped_first = GetParam();
  constexpr std::uint64_t kHidden = platform::kExLayered | platform::kExToolWindow;
  WindowProcess proc;
  XProbe x;
  auto w = proc.create("w", "Styled");
  if (mapped_first) {
    proc.command("map w");
    ASSERT_TRUE(wait_until([&] { return desktop().window_visible(w); }));
  }
  EXPECT_EQ(desktop().ex_style(w), 0u);

  std::uint64_t style = desktop().ex_style(w);
  desktop().set_ex_style(w, (style & ~platform::kExAppWindow) | kHidden);
  ASSERT_TRUE(wait_until([&] { return desktop().ex_style(w) == kHidden; })) << desktop().ex_style(w);
  if (!mapped_first) {
    proc.command("map w");
    ASSERT_TRUE(wait_until([&] { return desktop().window_visible(w); }));
    EXPECT_EQ(desktop().ex_style(w), kHidden) << "the manager kept the states it was given";
  }
  desktop().set_alpha(w, 0);

  auto states = x.atoms(w, "_NET_WM_STATE");
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_TASKBAR"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_SKIP_PAGER"), states.end());
  EXPECT_EQ(x.cardinal(w, "_NET_WM_WINDOW_OPACITY"), 0u);
  unsigned long frame = x.frame_of(w);
  ASSERT_NE(frame, w);
  // Compositors read the frame. (openbox also copies the client's value there, in its own time,
  // so the frame's value is waited for.)
  auto frame_opacity = [&](std::optional<unsigned long> want) {
    return wait_until([&] { return x.cardinal(frame, "_NET_WM_WINDOW_OPACITY") == want; });
  };
  EXPECT_TRUE(frame_opacity(0u));
  EXPECT_TRUE(desktop().window_visible(w)) << "transparent, not unmapped";

  desktop().set_alpha(w, 255);
  EXPECT_EQ(x.cardinal(w, "_NET_WM_WINDOW_OPACITY"), 0xFFFFFFFFu);
  EXPECT_TRUE(frame_opacity(0xFFFFFFFFu));
  desktop().set_alpha(w, 0x80);
  EXPECT_EQ(x.cardinal(w, "_NET_WM_WINDOW_OPACITY"), 0x80808080u);

  desktop().set_ex_style(w, 0);
  ASSERT_TRUE(wait_until([&] { return desktop().ex_style(w) == 0; })) << desktop().ex_style(w);
  EXPECT_FALSE(x.cardinal(w, "_NET_WM_WINDOW_OPACITY").has_value());
  EXPECT_TRUE(frame_opacity(std::nullopt));
  // Layered alone reads back as layered, opaque.
  desktop().set_ex_style(w, platform::kExLayered | platform::kExAppWindow);
  EXPECT_EQ(desktop().ex_style(w), platform::kExLayered);
  EXPECT_EQ(x.cardinal(w, "_NET_WM_WINDOW_OPACITY"), 0xFFFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Desktop, HiddenStyle, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WhileShown" : "BeforeShown"; });

TEST(ShowingWindows, HideWithdrawsAndShowNoActivateLeavesTheFocusAlone) {
  WindowProcess proc;
  XProbe x;
  auto a = proc.show("a", "Focused");
  auto b = proc.show("b", "Quiet");

  desktop().bring_to_foreground(a);
  ASSERT_TRUE(wait_until([&] { return x.active_window() == a; }));

  desktop().hide(b);
  ASSERT_TRUE(wait_until([&] { return !desktop().window_visible(b); }));
  ASSERT_TRUE(wait_until([&] { return !listed(b); })) << "withdrawn: the manager lets go of it";

  desktop().show_no_activate(b);
  ASSERT_TRUE(wait_until([&] { return desktop().window_visible(b) && listed(b); }));
  EXPECT_EQ(x.active_window(), a);

  desktop().bring_to_foreground(b);
  ASSERT_TRUE(wait_until([&] { return x.active_window() == b; }));
  auto o = order_of({a, b});
  EXPECT_LT(o[1], o[0]) << "brought to the front";
}

}  // namespace
}  // namespace norvane
