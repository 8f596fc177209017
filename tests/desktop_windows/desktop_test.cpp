// The user32 half of the Windows desktop, on windows of this test's own: the enumeration, styles,
// alpha, showing, windows that are gone, and the quit of a show watch (which Wine 8 runs too: only
// its show events are missing there).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "desktop_windows/support.h"
#include "platform/desktop.h"
#include "platform/wide_windows.h"
#include "prism/window_hiding.h"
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

// A window whose thread takes no messages, as a hung Prism's, until answer(); its thread then
// runs a message loop until the object goes.
class HungWindow {
 public:
  HungWindow() {
    thread_ = std::thread([this] {
      hwnd_ = CreateWindowExW(0, L"STATIC", L"Hung", WS_OVERLAPPEDWINDOW, 10, 10, 200, 80, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
      thread_id_ = GetCurrentThreadId();
      ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
      ready_.set_value();
      go_.get_future().wait();  // no message loop meanwhile
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(hwnd_);
    });
    ready_.get_future().wait();
  }
  ~HungWindow() {
    answer();
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);  // its queue is there: it made a window
    thread_.join();
  }
  // Its thread takes messages again.
  void answer() {
    if (!answering_.exchange(true)) go_.set_value();
  }
  HungWindow(const HungWindow&) = delete;
  HungWindow& operator=(const HungWindow&) = delete;
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
  DWORD thread_id_ = 0;
  std::promise<void> ready_, go_;
  std::atomic<bool> answering_ = false;
  std::thread thread_;
};

TEST(WindowsStyles, AHungWindowDoesNotHoldTheCaller) {
  HungWindow hung;
  const WindowId wid = id(hung.hwnd());
  const std::uint64_t style = ex_style(hung.hwnd());
  // The calls the jobs make on one of Prism's windows. (The enumeration is left out: it reads
  // another process's titles without sending, but this window is the test's own.)
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"ex_style", [&] { (void)desktop().ex_style(wid); }},
      {"hide", [&] { desktop().hide(wid); }},
      {"show_no_activate", [&] { desktop().show_no_activate(wid); }},
      {"set_ex_style", [&] { desktop().set_ex_style(wid, style | platform::kExToolWindow); }},
      {"set_alpha", [&] { desktop().set_alpha(wid, 0); }},
      {"bring_to_foreground", [&] { desktop().bring_to_foreground(wid); }},
  };
  std::atomic<const char*> at = "";
  std::atomic<bool> done = false;
  std::thread caller([&] {
    for (const auto& [name, call] : calls) {
      at = name;
      call();
    }
    done = true;
  });
  const bool returned = wait_until([&] { return done.load(); });
  const std::uint64_t after = ex_style(hung.hwnd());
  hung.answer();
  caller.join();
  ASSERT_TRUE(returned) << at.load() << " on a hung window held its caller until the window answered";
  EXPECT_EQ(after, style) << "a window that did not answer keeps its style";
}

// The hook over a window whose thread did not answer: the style is left, the watch goes on, and
// once the window's thread answers its show event comes again and the window is hidden then.
TEST(WindowsShowWatch, AWindowThatDidNotAnswerIsHiddenOnceItAnswers) {
  if (!show_events_delivered()) GTEST_SKIP() << "this Wine sends no window-show events (Wine 10 does)";
  std::promise<std::uint32_t> tid;
  std::atomic<HWND> watched = nullptr;
  std::atomic<int> handled = 0;
  std::thread watcher([&] {
    tid.set_value(desktop().current_thread_id());
    desktop().run_show_watch(GetCurrentProcessId(), [&](const platform::ShowEvent& event) {
      hide_new_window_hook(desktop(), event);
      if (event.window != 0 && event.window == id(watched.load())) ++handled;
    });
  });
  const std::uint32_t thread_id = tid.get_future().get();
  // The watch is live once it has seen one of this process's windows shown.
  OwnWindow probe(L"Probe", false, nullptr, WS_OVERLAPPEDWINDOW);
  watched = probe.hwnd;
  const bool live = wait_until([&] {
    ShowWindow(probe.hwnd, SW_HIDE);
    ShowWindow(probe.hwnd, SW_SHOWNOACTIVATE);
    return wait_until([&] { return handled.load() > 0; }, std::chrono::seconds(2));
  });

  bool first_left = false, hidden_later = false;
  std::uint64_t style = 0;
  if (live) {
    handled = 0;
    HungWindow hung;
    watched = hung.hwnd();
    // Shown before it stopped taking messages: one pass of the hook, which the window did not answer.
    first_left = wait_until([&] { return handled.load() >= 1; }) &&
                 (ex_style(hung.hwnd()) & platform::kExLayered) == 0;
    hung.answer();
    hidden_later = wait_until([&] { return handled.load() >= 2 && alpha(hung.hwnd()) == 0; });
    style = ex_style(hung.hwnd());
  }
  EXPECT_TRUE(desktop().post_quit(thread_id));
  watcher.join();
  ASSERT_TRUE(live) << "no show event of this process's own window reached the watch";
  EXPECT_TRUE(first_left) << "a window that did not answer was styled, or the hook never ran";
  EXPECT_TRUE(hidden_later) << "not hidden once it answered";
  EXPECT_EQ(style & (platform::kExLayered | platform::kExToolWindow), platform::kExLayered | platform::kExToolWindow);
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

// Process 0 would name every process on the desktop: no hook is installed for it.
TEST(WindowsShowWatch, NoHookForProcessZeroAndTheThreadsEndCanBeAwaited) {
  std::promise<std::uint32_t> tid;
  std::promise<bool> installed;
  auto done = installed.get_future();
  std::thread watcher([&] {
    tid.set_value(desktop().current_thread_id());
    installed.set_value(desktop().run_show_watch(0, [](const platform::ShowEvent&) {}));
  });
  const std::uint32_t thread_id = tid.get_future().get();
  // No quit yet: the thread waits for it, hook or none.
  EXPECT_FALSE(desktop().wait_thread_end(thread_id, std::chrono::milliseconds(100)));
  EXPECT_TRUE(desktop().post_quit(thread_id));
  EXPECT_TRUE(desktop().wait_thread_end(thread_id, std::chrono::minutes(1)));
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  watcher.join();
  EXPECT_FALSE(done.get()) << "a hook of every process was installed";
  EXPECT_TRUE(desktop().wait_thread_end(0, std::chrono::minutes(1)));
}

}  // namespace
}  // namespace norvane
