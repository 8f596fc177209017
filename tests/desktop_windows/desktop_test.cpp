// The user32 half of the Windows desktop, on windows of this test's own: the enumeration, styles,
// alpha, showing, windows that are gone, and the quit of a show watch (which Wine 8 runs too: only
// its show events are missing there).

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "desktop_windows/support.h"
#include "platform/desktop.h"
#include "platform/wide_windows.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using platform::desktop;
using platform::WindowId;
using testing::wait_until;
using namespace testing::desktop_windows;

WindowId id(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)); }

// A top-level window of this process, destroyed when dropped.
struct OwnWindow {
  explicit OwnWindow(const std::wstring& title, bool shown = true, HWND parent = nullptr, DWORD style = 0) {
    hwnd = CreateWindowExW(0, L"STATIC", title.c_str(), style | (parent != nullptr && style == 0 ? WS_CHILD : 0),
                           10, 10, 200, 80, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (shown) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  }
  ~OwnWindow() {
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  }
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  HWND hwnd;
};

std::optional<platform::TopWindow> listed(HWND hwnd) {
  for (auto& w : desktop().top_level_windows()) {
    if (w.id == id(hwnd)) return w;
  }
  return std::nullopt;
}

int position(HWND hwnd) {
  int i = 0;
  for (const auto& w : desktop().top_level_windows()) {
    if (w.id == id(hwnd)) return i;
    ++i;
  }
  return -1;
}

TEST(WindowsTopLevel, ListsWindowsTopmostFirstWithOwnerVisibilityAndTitle) {
  OwnWindow a(L"Norvane test A");
  OwnWindow b(L"\ucc3d B \u2713");
  OwnWindow hidden(L"never shown", false);
  // 300 units: the enumeration reads the first 255.
  OwnWindow long_title(std::wstring(299, L'x') + L"\U0001F600");

  auto wa = listed(a.hwnd);
  ASSERT_TRUE(wa);
  EXPECT_EQ(wa->pid, GetCurrentProcessId());
  EXPECT_TRUE(wa->visible);
  EXPECT_EQ(wa->title, "Norvane test A");
  EXPECT_EQ(listed(b.hwnd)->title, "창 B ✓");
  EXPECT_EQ(listed(long_title.hwnd)->title, std::string(255, 'x'));
  ASSERT_TRUE(listed(hidden.hwnd));
  EXPECT_FALSE(listed(hidden.hwnd)->visible);
  EXPECT_FALSE(desktop().window_visible(id(hidden.hwnd)));
  EXPECT_EQ(desktop().window_pid(id(b.hwnd)), GetCurrentProcessId());

  SetWindowPos(a.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_LT(position(a.hwnd), position(b.hwnd));
  SetWindowPos(b.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_LT(position(b.hwnd), position(a.hwnd));
}

TEST(WindowsTopLevel, ChildrenAreNotTopLevelOwnedWindowsAre) {
  OwnWindow top(L"Top", true, nullptr, WS_OVERLAPPEDWINDOW);
  OwnWindow child(L"Child", true, top.hwnd);
  OwnWindow owned(L"Owned", true, top.hwnd, WS_POPUP | WS_CAPTION);
  EXPECT_TRUE(desktop().is_top_level(id(top.hwnd)));
  EXPECT_FALSE(desktop().is_top_level(id(child.hwnd)));
  EXPECT_TRUE(desktop().is_top_level(id(owned.hwnd)));
  EXPECT_FALSE(listed(child.hwnd));
}

TEST(WindowsStyles, StyleAlphaAndShowingGoStraightToTheWindow) {
  OwnWindow w(L"Styled", true, nullptr, WS_OVERLAPPEDWINDOW);
  const WindowId wid = id(w.hwnd);
  const std::uint64_t before = desktop().ex_style(wid);
  EXPECT_EQ(before, ex_style(w.hwnd));

  const std::uint64_t hidden = (before & ~platform::kExAppWindow) | platform::kExLayered | platform::kExToolWindow;
  desktop().set_ex_style(wid, hidden);
  EXPECT_EQ(ex_style(w.hwnd), hidden);
  EXPECT_EQ(desktop().ex_style(wid), hidden);
  desktop().set_alpha(wid, 0);
  EXPECT_EQ(alpha(w.hwnd), 0);
  EXPECT_TRUE(desktop().window_visible(wid)) << "transparent, still shown";
  desktop().set_alpha(wid, 255);
  EXPECT_EQ(alpha(w.hwnd), 255);

  desktop().hide(wid);
  EXPECT_FALSE(IsWindowVisible(w.hwnd));
  desktop().show_no_activate(wid);
  EXPECT_TRUE(IsWindowVisible(w.hwnd));
  OwnWindow other(L"Other", true, nullptr, WS_OVERLAPPEDWINDOW);
  SetForegroundWindow(other.hwnd);
  ASSERT_EQ(GetForegroundWindow(), other.hwnd);
  desktop().bring_to_foreground(wid);
  EXPECT_EQ(GetForegroundWindow(), w.hwnd);
}

TEST(WindowsStyles, WindowsThatAreGoneReadAsNothing) {
  HWND gone = OwnWindow(L"Gone").hwnd;
  const WindowId wid = id(gone);
  EXPECT_FALSE(listed(gone));
  EXPECT_EQ(desktop().window_pid(wid), 0u);
  EXPECT_FALSE(desktop().window_visible(wid));
  EXPECT_FALSE(desktop().is_top_level(wid));
  EXPECT_EQ(desktop().ex_style(wid), 0u);
  desktop().set_ex_style(wid, platform::kExLayered);
  desktop().set_alpha(wid, 0);
  desktop().hide(wid);
  desktop().show_no_activate(wid);
  desktop().bring_to_foreground(wid);
  EXPECT_EQ(desktop().window_pid(0), 0u);
  EXPECT_FALSE(desktop().is_top_level(0));
}

// The hook thread hands out its id before it watches: a quit posted in between must still end
// the watch.
TEST(WindowsShowWatch, AQuitPostedBeforeTheWatchBeganEndsIt) {
  std::promise<std::uint32_t> tid;
  std::promise<void> posted;
  std::promise<bool> installed;
  auto done = installed.get_future();
  std::thread watcher([&] {
    tid.set_value(desktop().current_thread_id());
    posted.get_future().wait();
    installed.set_value(desktop().run_show_watch(GetCurrentProcessId(), [](const platform::ShowEvent&) {}));
  });
  const std::uint32_t thread_id = tid.get_future().get();
  EXPECT_NE(thread_id, 0u);
  EXPECT_TRUE(desktop().post_quit(thread_id));
  posted.set_value();
  const bool ended =
      wait_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!ended) desktop().post_quit(thread_id);  // the thread has its queue by now
  watcher.join();
  ASSERT_TRUE(ended) << "the early quit was lost";
  EXPECT_TRUE(done.get()) << "the hook was installed";
  EXPECT_FALSE(desktop().post_quit(thread_id)) << "the thread has ended";
  EXPECT_FALSE(desktop().post_quit(0));
}

}  // namespace
}  // namespace norvane
