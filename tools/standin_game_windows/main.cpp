// The Win32 stand-in for the game, for the Windows tests and the Windows demo only: java.exe, with
// the same script as tools/standin_game/main.cpp (the Java check, the loader's splash window, then
// the titled game window until its run time has passed or it is closed).

#include <windows.h>

#include <cstdio>
#include <string>

#include "standin/standin.h"
#include "standin/win32.h"

namespace {

using standin::knob_int;
using standin::log_event;
using namespace standin::win32;

enum : UINT_PTR { kTimerEnd = 1 };

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      // Run time over: the window goes, and the next one (or the end) follows.
      KillTimer(hwnd, kTimerEnd);
      DestroyWindow(hwnd);
      return 0;
    case WM_CLOSE:
      // Closed by hand: the game ends here, whichever window it was.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1);
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Shows a window for `ms`; false when it was closed before.
bool show_for(const char* title, int width, int height, long long ms, const char* event) {
  HWND w = CreateWindowExW(0, window_class(L"StandinGame", window_proc), wide(title).c_str(),
                           WS_OVERLAPPEDWINDOW, 100, 100, width, height, nullptr, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
  if (w == nullptr) return false;
  ShowWindow(w, SW_SHOW);
  log_event(event);
  SetTimer(w, kTimerEnd, static_cast<UINT>(ms > 0 ? ms : 1), nullptr);
  return run_messages() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (standin::is_java_check(argc, argv)) {
    std::fputs(standin::kJavaCheckOutput, stdout);
    return 0;
  }
  if (show_for(standin::kSplashTitle, 320, 120, knob_int("NORVANE_STANDIN_SPLASH_MS", 1000), "splash")) {
    show_for(standin::kGameTitle, 854, 480, 1000LL * knob_int("NORVANE_STANDIN_GAME_SECONDS", 30), "window");
  }
  log_event("game end");
  return 0;
}
