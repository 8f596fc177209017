// The Win32 stand-in for Prism Launcher, for the Windows tests and the Windows demo only: the same
// script as the GTK stand-in (tools/standin_prism/main.cpp: arguments, knobs, event log), with
// Win32 windows. Its controls are standard ones (static texts, push buttons, a progress bar), so
// that UI Automation sees texts, buttons and a progress bar; the progress dialog's window class is
// "ProgressDialog".
//
// The stand-in game is java\bin\java.exe beside this program (or java.exe beside it).

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "standin/standin.h"
#include "standin/win32.h"

namespace fs = std::filesystem;

namespace {

using standin::knob;
using standin::knob_int;
using standin::log_event;
using namespace standin::win32;

// Timer ids count up from 1. Window timers are told apart by the id that WM_TIMER carries in
// wParam, so each id must stay distinct within its window.
enum : UINT_PTR { kTimerExit = 1, kTimerEnableAdd, kTimerShowAdd, kTimerAccounts, kTimerStep, kTimerQuit };
// Control ids come back in the low word of a WM_COMMAND wParam, with the notification code in the
// high word; kIdSignIn is 101.
enum : int { kIdAdd = 100, kIdSignIn };

// The event is logged before the quit is posted, so "exit" is in the log even though the message
// loop ends once it reaches the quit message.
void quit_now() {
  log_event("exit");
  PostQuitMessage(0);
}

std::string window_text(HWND hwnd) {
  wchar_t buffer[256] = {};
  const int n = GetWindowTextW(hwnd, buffer, 256);
  // GetWindowTextW returns at most 255 characters and 0 on failure, so an empty or failed read
  // gives an empty string and a longer caption is cut short.
  return narrow(std::wstring(buffer, static_cast<std::size_t>(n > 0 ? n : 0)));
}

// ---- sign-in ----

struct SignIn {
  HWND main = nullptr;
  HWND add = nullptr;
  HWND dialog = nullptr;
  HWND sign_in = nullptr;
  HWND status = nullptr;
} g_sign_in;

// The Sign-in button disables itself on its first click, so a second click cannot start a second
// timer. The timer is killed when it first fires, so accounts.json is written once per dialog.
LRESULT CALLBACK dialog_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == kIdSignIn && HIWORD(wp) == BN_CLICKED) {
        log_event("press " + window_text(g_sign_in.sign_in));
        EnableWindow(g_sign_in.sign_in, FALSE);
        SetTimer(hwnd, kTimerAccounts, static_cast<UINT>(knob_int("NORVANE_STANDIN_SIGNIN_MS", 1000)), nullptr);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wp == kTimerAccounts) {
        KillTimer(hwnd, kTimerAccounts);
        log_event(standin::write_accounts());
        SetWindowTextW(g_sign_in.status, L"Signed in");
        return 0;
      }
      break;
    case WM_DESTROY:
      // Clearing the handle lets "Add Microsoft Account" open a fresh dialog after this one is
      // closed.
      g_sign_in.dialog = nullptr;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Passing the main window as the owner keeps the dialog above it and destroys the dialog along
// with it.
void open_dialog() {
  // Owned by the main window: a top-level window of its own, as Prism's dialogs are.
  HWND d = CreateWindowExW(0, window_class(L"StandinPrismDialog", dialog_proc), wide(standin::kAddCaption).c_str(),
                           WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 140, 140, 380, 200, g_sign_in.main, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  g_sign_in.dialog = d;
  child(d, L"STATIC", "Open the sign-in page and enter this code:", SS_LEFT, 12, 12, 340, 20);
  child(d, L"STATIC", standin::device_code(), SS_LEFT, 12, 36, 340, 20);
  g_sign_in.sign_in = child(d, L"BUTTON", standin::kSignInCaption, BS_PUSHBUTTON, 12, 64, 200, 28, kIdSignIn);
  g_sign_in.status = child(d, L"STATIC", "Waiting", SS_LEFT, 12, 102, 340, 20);
  ShowWindow(d, SW_SHOW);
}

LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == kIdAdd && HIWORD(wp) == BN_CLICKED) {
        log_event("press " + window_text(g_sign_in.add));
        if (g_sign_in.dialog == nullptr) open_dialog();
        return 0;
      }
      break;
    case WM_TIMER:
      // Both one-shot timers arrive here; whichever fired is killed, so enabling or showing the
      // button happens only once.
      if (wp == kTimerEnableAdd) EnableWindow(g_sign_in.add, TRUE);
      if (wp == kTimerShowAdd) ShowWindow(g_sign_in.add, SW_SHOW);
      KillTimer(hwnd, wp);
      return 0;
    case WM_DESTROY:
      quit_now();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND main_window() {
  HWND w = CreateWindowExW(0, window_class(L"StandinPrismMain", main_proc), L"Prism Launcher", WS_OVERLAPPEDWINDOW,
                           100, 100, 480, 240, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Both the sign-in screen and the stall screen use this window, so the handle is kept in
  // g_sign_in.
  g_sign_in.main = w;
  return w;
}

void start_sign_in() {
  HWND w = main_window();
  child(w, L"STATIC", "Accounts", SS_LEFT, 12, 12, 300, 20);
  g_sign_in.add = child(w, L"BUTTON", standin::kAddCaption, BS_PUSHBUTTON, 12, 40, 220, 28, kIdAdd);
  const int disabled = knob_int("NORVANE_STANDIN_ADD_DISABLED", 0);
  if (disabled > 0) {
    EnableWindow(g_sign_in.add, FALSE);
    // The knob is in seconds and SetTimer takes milliseconds, so 5 becomes 5000.
    SetTimer(w, kTimerEnableAdd, static_cast<UINT>(disabled) * 1000, nullptr);
  }
  const int hidden = knob_int("NORVANE_STANDIN_ADD_HIDDEN", 0);
  if (hidden > 0) {
    // The button is hidden before the main window is first shown, so it never appears during the
    // hidden period.
    ShowWindow(g_sign_in.add, SW_HIDE);
    SetTimer(w, kTimerShowAdd, static_cast<UINT>(hidden) * 1000, nullptr);
  }
  ShowWindow(w, SW_SHOW);
}

// ---- launch ----

struct Launch {
  std::string instance;
  fs::path prism;  // the working folder
  fs::path java;
  HWND dialog = nullptr;
  HWND stage = nullptr;
  HWND bar = nullptr;
  std::size_t stage_index = 0;
  int step = 0;
} g_launch;

fs::path find_java() {
  const fs::path dir = own_folder();
  // This checks only that a regular file exists, not that it can run. If neither path exists, the
  // first path is returned anyway, and the failed start is logged later.
  for (const fs::path& p : {dir / "java" / "bin" / "java.exe", dir / "java.exe"}) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return dir / "java" / "bin" / "java.exe";
}

void start_game(Launch& l) {
  const DWORD pid = start(l.java, standin::game_arguments(l.prism, l.instance));
  if (pid == 0) {
    log_event("spawn failed: " + std::to_string(GetLastError()));
    return;
  }
  log_event("game " + std::to_string(pid));
  // The step timer is killed before the dialog is destroyed, and l.dialog is cleared first, so no
  // later step can use the stale handle.
  KillTimer(l.dialog, kTimerStep);
  HWND dialog = std::exchange(l.dialog, nullptr);
  DestroyWindow(dialog);
  if (standin::close_after_launch(l.prism)) {
    // A timer with no window ignores the id and calls the lambda from the message loop about 300
    // ms later.
    SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR, DWORD) { quit_now(); });
  }
}

// One step of the progress; false once the game has been started.
bool progress_step(Launch& l) {
  if (l.stage_index >= std::size(standin::kStages)) {
    // While the game is held back, each tick returns here unchanged, so the dialog sits at the
    // last stage polling for the file.
    if (standin::game_held_back()) return true;
    start_game(l);
    return false;
  }
  if (l.step == 0) {
    SetWindowTextW(l.stage, wide(standin::kStages[l.stage_index]).c_str());
    log_event(std::string("stage ") + standin::kStages[l.stage_index]);
    if (l.stage_index == standin::kJavaCheckStage) {
      const DWORD pid = start(l.java, standin::java_check_arguments(l.prism));
      if (pid != 0) log_event("javacheck " + std::to_string(pid));
    }
  }
  // With five steps, steps 0 to 4 give 0, 25, 50, 75 and 100 on the bar's 0 to 100 range.
  SendMessageW(l.bar, PBM_SETPOS, static_cast<WPARAM>(l.step * 100 / (standin::kSteps - 1)), 0);
  if (++l.step == standin::kSteps) {
    l.step = 0;
    ++l.stage_index;
  }
  return true;
}

LRESULT CALLBACK progress_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER:
      if (wp == kTimerStep) {
        // The result is ignored here because start_game kills this timer itself once the game is
        // running.
        progress_step(g_launch);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The window is not destroyed; closing the dialog simply ends the program.
      quit_now();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void start_launch(Launch& l) {
  if (knob("NORVANE_STANDIN_STALL", "0") == "1") {
    HWND w = main_window();
    child(w, L"STATIC", "Prism Launcher", SS_LEFT, 12, 12, 300, 20);
    ShowWindow(w, SW_SHOW);
    return;
  }
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
  // This registers the progress-bar window class before the bar is created.
  InitCommonControlsEx(&icc);
  // UI Automation sees the window class name "ProgressDialog".
  HWND d = CreateWindowExW(WS_EX_DLGMODALFRAME, window_class(L"ProgressDialog", progress_proc), L"Please wait...",
                           WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, 120, 120, 420, 170, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  l.dialog = d;
  child(d, L"STATIC", standin::kRequestingLine, SS_LEFT, 12, 10, 380, 20);
  child(d, L"STATIC", standin::kSizeLine, SS_LEFT, 12, 34, 380, 20);
  l.stage = child(d, L"STATIC", "", SS_LEFT, 12, 58, 380, 20);
  l.bar = child(d, PROGRESS_CLASSW, "", 0, 12, 86, 380, 20);
  SendMessageW(l.bar, PBM_SETRANGE32, 0, 100);
  ShowWindow(d, SW_SHOW);
  // The first step runs at once so the first stage shows without waiting a whole interval. The
  // timer is set only if that step did not already start the game.
  if (progress_step(l)) SetTimer(d, kTimerStep, static_cast<UINT>(knob_int("NORVANE_STANDIN_STEP_MS", 300)), nullptr);
}

}  // namespace

int main() {
  const std::vector<std::string> args = arguments();
  std::string line = "start";
  for (const auto& a : args) line += " " + a;
  log_event(line);

  // The options as Prism takes them; anything else is ignored.
  std::string instance;
  // The loop stops one short of the end, so a trailing "-l" with no name is ignored. If "-l"
  // appears more than once, the last one wins.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-l") instance = args[i + 1];
  }

  const int exit_after = knob_int("NORVANE_STANDIN_EXIT_AFTER", 0);
  if (exit_after > 0) {
    SetTimer(nullptr, 0, static_cast<UINT>(exit_after) * 1000, [](HWND, UINT, UINT_PTR, DWORD) { quit_now(); });
  }

  if (instance.empty()) {
    start_sign_in();
  } else {
    g_launch.instance = instance;
    g_launch.prism = fs::current_path();
    g_launch.java = find_java();
    start_launch(g_launch);
  }
  return run_messages();
}
