// The Windows desktop: other programs' top-level windows through user32, show events through a
// WinEvent hook, and the accessibility tree over UI Automation (uia_windows.cpp).
//
// A WindowId is the HWND's value. The style bits of desktop.h are the Windows ones, so they pass
// through unchanged.
#include "platform/desktop.h"

#include <windows.h>

#include <atomic>
#include <unordered_set>

#include "platform/uia_windows.h"
#include "platform/wide_windows.h"

namespace norvane::platform {
namespace {

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
WindowId to_id(HWND hwnd) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(hwnd)); }

std::uint32_t owner_pid(HWND hwnd) {
  DWORD pid = 0;
  if (GetWindowThreadProcessId(hwnd, &pid) == 0) return 0;
  return pid;
}

// The title as the enumeration needs it: a 256-unit buffer, so at most 255 units of it.
std::string window_title(HWND hwnd) {
  wchar_t buffer[256] = {};
  const int n = GetWindowTextW(hwnd, buffer, 256);
  if (n <= 0) return {};
  return to_utf8(std::wstring_view(buffer, static_cast<std::size_t>(n)));
}

// Whether the window's thread takes a message within a second. Blocking: the calling thread (the
// hook thread among them) handles nothing else meanwhile, so the hook is never entered twice.
bool answers(HWND hwnd) {
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 1000, &ignored) != 0;
}

BOOL CALLBACK collect_window(HWND hwnd, LPARAM param) {
  auto* out = reinterpret_cast<std::vector<TopWindow>*>(param);
  out->push_back(TopWindow{to_id(hwnd), owner_pid(hwnd), IsWindowVisible(hwnd) != FALSE, window_title(hwnd)});
  return TRUE;
}

// The show watch of this thread: the hook's callback runs on it, inside its message loop.
thread_local const std::function<void(const ShowEvent&)>* t_on_show = nullptr;

void CALLBACK on_win_event(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object_id, LONG child_id, DWORD, DWORD) {
  if (t_on_show != nullptr) (*t_on_show)(ShowEvent{to_id(hwnd), object_id, child_id});
}

// The windows this thread's watch waits on to answer; the set lives in the watch (mingw frees a
// thread_local's storage before its destructor runs, so none here has one), and an answer that
// comes back after the watch has ended is ignored.
thread_local std::unordered_set<WindowId>* t_awaited = nullptr;

// Runs inside the watch's message loop once the window's thread has taken the message.
void CALLBACK on_answered(HWND hwnd, UINT, ULONG_PTR, LRESULT) {
  if (t_awaited == nullptr || t_awaited->erase(to_id(hwnd)) == 0 || t_on_show == nullptr) return;
  (*t_on_show)(ShowEvent{to_id(hwnd), 0, 0});
}

class WindowsDesktop final : public Desktop {
 public:
  std::vector<TopWindow> top_level_windows() override {
    std::vector<TopWindow> windows;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  std::uint32_t window_pid(WindowId window) override { return window == 0 ? 0 : owner_pid(to_hwnd(window)); }
  bool window_visible(WindowId window) override { return window != 0 && IsWindowVisible(to_hwnd(window)) != FALSE; }
  bool is_top_level(WindowId window) override {
    HWND hwnd = to_hwnd(window);
    return hwnd != nullptr && GetAncestor(hwnd, GA_ROOT) == hwnd;
  }

  std::uint64_t ex_style(WindowId window) override {
    if (window == 0) return 0;
    return static_cast<std::uint64_t>(static_cast<ULONG_PTR>(GetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE)));
  }
  bool set_ex_style(WindowId window, std::uint64_t style) override {
    if (window == 0) return true;
    // The change is sent to the window's thread and waits for it, and it has no asynchronous form:
    // a window that does not answer within a second is left as it is rather than hold the caller.
    if (!answers(to_hwnd(window))) return false;
    SetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE, static_cast<LONG_PTR>(style));
    return true;
  }
  void set_alpha(WindowId window, std::uint8_t alpha) override {
    if (window == 0) return;
    SetLayeredWindowAttributes(to_hwnd(window), 0, alpha, LWA_ALPHA);
  }
  // Posted rather than sent: a hung Prism must not hold the job.
  void hide(WindowId window) override {
    if (window != 0) ShowWindowAsync(to_hwnd(window), SW_HIDE);
  }
  void show_no_activate(WindowId window) override {
    if (window != 0) ShowWindowAsync(to_hwnd(window), SW_SHOWNOACTIVATE);
  }
  void bring_to_foreground(WindowId window) override {
    if (window != 0) SetForegroundWindow(to_hwnd(window));
  }

  std::uint32_t current_thread_id() override {
    // A thread gets its message queue only with its first window-manager call, and a quit posted
    // before that is lost. The hook thread hands this id out before it installs anything, so the
    // queue is made here, before anyone can post to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    return GetCurrentThreadId();
  }

  bool run_show_watch(std::uint32_t pid, const std::function<void(const ShowEvent&)>& on_show) override {
    std::unordered_set<WindowId> awaited;
    t_on_show = &on_show;
    t_awaited = &awaited;
    // A process id of 0 asks for the events of every process on the desktop.
    HWINEVENTHOOK hook = pid == 0 ? nullptr
                                  : SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, on_win_event, pid,
                                                    0, WINEVENT_OUTOFCONTEXT);
    // Without the hook the loop still runs: it is how the thread waits for its quit.
    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (hook != nullptr) UnhookWinEvent(hook);
    t_on_show = nullptr;
    t_awaited = nullptr;
    return hook != nullptr;
  }

  void show_again_when_answering(WindowId window) override {
    if (window == 0 || t_on_show == nullptr || t_awaited == nullptr) return;
    if (!t_awaited->insert(window).second) return;  // one message on its way is enough
    // Queued behind whatever holds the window's thread; its answer comes back through this
    // thread's message loop, which goes on meanwhile.
    if (!SendMessageCallbackW(to_hwnd(window), WM_NULL, 0, 0, on_answered, 0)) t_awaited->erase(window);
  }

  bool post_quit(std::uint32_t thread_id) override {
    return thread_id != 0 && PostThreadMessageW(thread_id, WM_QUIT, 0, 0) != FALSE;
  }

  bool wait_thread_end(std::uint32_t thread_id, std::chrono::milliseconds limit) override {
    if (thread_id == 0) return true;
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, thread_id);
    if (thread == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such thread
    const DWORD waited = WaitForSingleObject(thread, static_cast<DWORD>(limit.count()));
    CloseHandle(thread);
    return waited == WAIT_OBJECT_0;
  }

  Result<std::unique_ptr<Accessibility>> create_accessibility() override {
    return windows_desktop::create_uia_accessibility();
  }
};

std::atomic<Desktop*> g_fake{nullptr};

}  // namespace

std::vector<std::pair<std::string, std::string>> accessibility_environment() { return {}; }

Desktop& desktop() {
  if (Desktop* fake = g_fake.load()) return *fake;
  // Never destroyed: detached job threads may still use it while the program exits.
  static auto* real = new WindowsDesktop;
  return *real;
}

void set_desktop_for_tests(Desktop* fake) { g_fake.store(fake); }

}  // namespace norvane::platform
