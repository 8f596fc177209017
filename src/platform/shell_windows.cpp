// The window shell on Win32 and WebView2: one top-level window per configured window, each filled by
// a WebView2 controller, the page served from the program's own files on one fixed origin, and the
// page bridge over WebView2's message channel.

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <dwmapi.h>
#include <shlwapi.h>
#include <WebView2.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/shell_bridge.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace norvane::platform {

namespace {

constexpr wchar_t kWindowClass[] = L"NorvaneLauncherWindow";
constexpr wchar_t kWakeClass[] = L"NorvaneLauncherWake";
constexpr UINT kWake = WM_APP + 1;
// Requests to this origin never reach the network: the request filter answers them from the
// program's own page files.
constexpr std::string_view kOrigin = "https://norvane.localhost/";
// How long the WebView2 runtime may take to create the environment or a view.
constexpr auto kCreateLimit = std::chrono::seconds(60);
// How long a profile that another process is still letting go of (a launcher that has just ended,
// or the build that a self-update replaced) may keep the runtime from starting, and how often it
// is tried meanwhile.
constexpr auto kBusyLimit = std::chrono::seconds(10);
constexpr auto kBusyPause = std::chrono::milliseconds(250);
// Logical pixels are pixels at this many dots per inch.
constexpr UINT kBaseDpi = 96;

// The runtime's answers while another process still holds the profile.
bool profile_busy(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || hr == HRESULT_FROM_WIN32(ERROR_BUSY);
}

// Where the shell reports what it caught: the configuration's log, set once before any callback
// can run; standard error without one.
std::function<void(const std::string&)> g_log;
void report(const std::string& text) {
  if (g_log) {
    g_log(text);
  } else {
    std::fprintf(stderr, "norvane-launcher: %s\n", text.c_str());
  }
}

// An exception must not cross a COM or user32 frame: it would end the program.
template <class F>
auto guarded(const char* where, F&& f, decltype(f()) fallback) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    report(std::string(where) + ": " + e.what());
  } catch (...) {
    report(std::string(where) + ": unknown exception");
  }
  return fallback;
}

// The system's message for a COM result, with its code as Windows writes it (0x80070002).
std::string hresult_text(HRESULT hr) {
  std::string text = os_error_text(static_cast<int>(hr));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  const auto at = text.rfind(" (os error ");
  return (at == std::string::npos ? text : text.substr(0, at)) + " (os error " + code + ")";
}

// A COM object that answers one WebView2 callback interface with a function.
template <class Interface, const IID& kIid, class... Args>
class Callback final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  // The caller holds the one reference that `new` gives, and releases it after handing it on.
  static Interface* make(Function f) { return new Callback(std::move(f)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    return guarded("WebView2 callback", [&] { return f_(args...); }, E_UNEXPECTED);
  }

 private:
  explicit Callback(Function f) : f_(std::move(f)) {}
  LONG refs_ = 1;
  Function f_;
};

using EnvironmentCreated =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
             IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using MessageReceived =
    Callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler,
             ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested =
    Callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting =
    Callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler,
             ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using ContentLoading = Callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
                                ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NewWindowRequested =
    Callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler,
             ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = Callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                               ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

// Holds one COM reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  // Takes a reference that the caller already owns.
  void attach(T* p) {
    reset();
    p_ = p;
  }
  // Adds a reference of its own.
  void share(T* p) {
    if (p != nullptr) p->AddRef();
    attach(p);
  }
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A text that WebView2 allocated, freed after use.
std::string take_text(LPWSTR text) {
  if (text == nullptr) return {};
  std::string s = to_utf8(text);
  CoTaskMemFree(text);
  return s;
}

bool is_our_address(std::string_view uri) { return uri.starts_with(kOrigin); }

// The path part of one of our addresses ("/index.html"), without query and fragment.
std::string path_of(std::string_view uri) {
  std::string_view rest = uri.substr(kOrigin.size() - 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

// The outcome of one asynchronous WebView2 call. Shared with its callback, which may still come after
// the wait for it has given up.
struct Completion {
  bool done = false;
  HRESULT result = E_FAIL;
};

// Lets the window thread's messages through until `done` holds or the limit passes.
bool pump_until(const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns it
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

class WindowsShell;

struct Window : BridgeWindow {
  WindowsShell* shell = nullptr;
  HWND hwnd = nullptr;  // null once destroyed
  Ref<ICoreWebView2Controller> controller;
  Ref<ICoreWebView2> view;
  HICON big_icon = nullptr, small_icon = nullptr;  // drawn for the window's current scale

  void minimize() override;
  void unminimize() override;
  void set_focus() override;

  bool shows_our_page() const override;
  void deliver(const std::string& message) override;
  void minimize_now() override;
  void start_dragging_now() override;

  void fit_view() const;
  // The icons at the sizes the system draws them at `dpi` (the task bar, the window switcher).
  void load_icons(UINT dpi);
  // Lets go of the view and its browser processes.
  void close_view();
};

class WindowsShell final : public BridgeShell {
 public:
  using BridgeShell::BridgeShell;
  ~WindowsShell() override;

  Status build();
  int run() override;
  void exit(int code) override;

 protected:
  void wake() override;

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT handle_window_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK wake_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  // The environment (unless there is one) and every window's view, all made again for a while when
  // another process still holds the profile.
  Status start_browser();
  // The browser process is gone: a new environment and new views, the page loaded afresh.
  void restart_browser();
  Status create_environment(HRESULT& hr);
  Status create_window(const WindowSettings& s);
  Status create_view(Window& w, HRESULT& hr);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void window_destroyed(Window& w);
  void close_views();

  bool com_ready_ = false;
  HWND wake_hwnd_ = nullptr;
  Ref<ICoreWebView2Environment> environment_;
  int exit_code_ = 0;
};

void Window::minimize() {
  shell->post([this] { minimize_now(); });
}
void Window::unminimize() {
  shell->post([this] {
    if (hwnd != nullptr && IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  });
}
void Window::set_focus() {
  shell->post([this] {
    if (hwnd == nullptr) return;
    ShowWindow(hwnd, SW_SHOW);
    SetForegroundWindow(hwnd);
  });
}

bool Window::shows_our_page() const {
  if (!view) return false;
  LPWSTR uri = nullptr;
  if (FAILED(view->get_Source(&uri))) return false;
  return is_our_address(take_text(uri));
}

void Window::deliver(const std::string& message) {
  if (view) view->PostWebMessageAsJson(to_wide(message).c_str());
}

void Window::minimize_now() {
  if (hwnd != nullptr) ShowWindow(hwnd, SW_MINIMIZE);
}

void Window::start_dragging_now() {
  if (hwnd == nullptr) return;
  // The page's press reaches us after the press itself: a short click may be over already, and a
  // move started then would follow the mouse until the next click. The primary button is the
  // physical right one when the buttons are swapped, and the asynchronous state is the physical one.
  const int primary = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
  if ((GetAsyncKeyState(primary) & 0x8000) == 0) return;
  // The press went to the view, which holds the mouse; handing the window's caption a press at the
  // pointer starts the system's own move, which follows the mouse until the button is let go.
  POINT at;
  if (!GetCursorPos(&at)) return;
  ReleaseCapture();
  PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
}

void Window::fit_view() const {
  if (!controller || hwnd == nullptr) return;
  RECT r;
  GetClientRect(hwnd, &r);
  controller->put_Bounds(r);
}

void Window::load_icons(UINT dpi) {
  const int resource = shell->config().icon_resource;
  if (resource == 0 || hwnd == nullptr) return;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto load = [&](int width_metric, int height_metric) {
    int cx = GetSystemMetricsForDpi(width_metric, dpi), cy = GetSystemMetricsForDpi(height_metric, dpi);
    if (cx <= 0 || cy <= 0) cx = cy = MulDiv(32, static_cast<int>(dpi), kBaseDpi);
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resource), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
  };
  HICON big = load(SM_CXICON, SM_CYICON), small = load(SM_CXSMICON, SM_CYSMICON);
  if (big != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  if (small != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The window no longer shows the old ones.
  if (big != nullptr && big_icon != nullptr) DestroyIcon(big_icon);
  if (small != nullptr && small_icon != nullptr) DestroyIcon(small_icon);
  if (big != nullptr) big_icon = big;
  if (small != nullptr) small_icon = small;
}

void Window::close_view() {
  if (controller) controller->Close();
  view.reset();
  controller.reset();
}

WindowsShell::~WindowsShell() {
  close_views();
  if (wake_hwnd_ != nullptr) DestroyWindow(wake_hwnd_);
  if (com_ready_) CoUninitialize();
}

void WindowsShell::wake() { PostMessageW(wake_hwnd_, kWake, 0, 0); }

LRESULT CALLBACK WindowsShell::wake_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWake) {
    auto* shell = reinterpret_cast<WindowsShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (shell != nullptr) shell->run_posted();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK WindowsShell::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return guarded("window procedure", [&] { return handle_window_message(hwnd, msg, wp, lp); }, LRESULT{0});
}

LRESULT WindowsShell::handle_window_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
  }
  auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (w == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_SIZE:
      if (w->controller) {
        // A minimised window's view stops drawing.
        w->controller->put_IsVisible(wp == SIZE_MINIMIZED ? FALSE : TRUE);
        if (wp != SIZE_MINIMIZED) w->fit_view();
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (w->controller) w->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (w->controller) w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_NCCALCSIZE:
      // Without a system frame the whole window is the page; the frame the style keeps is there only
      // for the desktop window manager's shadow.
      if (!w->settings.decorations) return 0;
      break;
    case WM_NCHITTEST:
      if (!w->settings.decorations) return HTCLIENT;
      break;
    case WM_SYSCOMMAND:
      // The caption's style carries no maximise box, but the keyboard and the snap layouts can still ask.
      if ((wp & 0xFFF0) == SC_MAXIMIZE && !w->settings.maximizable) return 0;
      if ((wp & 0xFFF0) == SC_SIZE && !w->settings.resizable) return 0;
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another scale: the system suggests the same logical size there.
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      w->load_icons(HIWORD(wp));
      return 0;
    }
    case WM_CLOSE:
      if (!w->settings.closable) return 0;
      break;
    case WM_DESTROY:
      w->shell->window_destroyed(*w);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void WindowsShell::window_destroyed(Window& w) {
  SetWindowLongPtrW(w.hwnd, GWLP_USERDATA, 0);
  w.close_view();
  w.hwnd = nullptr;
  for (auto& other : windows_) {
    if (static_cast<Window&>(*other).hwnd != nullptr) return;
  }
  // Closing the last window ends the program.
  exit_code_ = 0;
  PostQuitMessage(0);
}

void WindowsShell::exit(int code) {
  const bool queued = post([this, code] {
    exit_code_ = code;
    PostQuitMessage(code);
  });
  if (!queued) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

Status WindowsShell::create_environment(HRESULT& hr) {
  hr = E_FAIL;
  // The loader library: start-up has loaded it from the data folder when it could, and a module of
  // that name already in the process is the one this finds.
  HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
  if (loader == nullptr) return fail("cannot load WebView2Loader.dll: " + os_error_text(static_cast<int>(GetLastError())));
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr) return fail("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");

  auto state = std::make_shared<Completion>();
  auto* handler = EnvironmentCreated::make([this, state](HRESULT result, ICoreWebView2Environment* env) {
    state->result = result;
    if (SUCCEEDED(result) && env != nullptr) environment_.share(env);
    state->done = true;
    return S_OK;
  });
  const std::wstring data = config_.web_data_folder.empty() ? std::wstring() : config_.web_data_folder.native();
  hr = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, handler);
  handler->Release();
  if (FAILED(hr)) return fail("the WebView2 runtime cannot be started: " + hresult_text(hr));
  if (!pump_until([state] { return state->done; }, kCreateLimit)) {
    hr = E_ABORT;
    return fail("the WebView2 runtime did not start in time");
  }
  hr = state->result;
  if (SUCCEEDED(hr) && !environment_) hr = E_POINTER;
  if (FAILED(hr)) return fail("the WebView2 runtime cannot be started: " + hresult_text(hr));
  return {};
}

Status WindowsShell::start_browser() {
  const auto deadline = std::chrono::steady_clock::now() + kBusyLimit;
  for (;;) {
    HRESULT hr = S_OK;
    Status made = environment_ ? Status{} : create_environment(hr);
    for (auto& b : windows_) {
      if (!made) break;
      auto& w = static_cast<Window&>(*b);
      if (w.hwnd != nullptr) made = create_view(w, hr);
    }
    if (made) return {};
    close_views();
    // Another process still letting go of the profile answers so for a moment; anything else (no
    // runtime, no loader) will not change by waiting.
    if (!profile_busy(hr) || std::chrono::steady_clock::now() >= deadline) return made;
    pump_until([] { return false; }, kBusyPause);
  }
}

void WindowsShell::restart_browser() {
  close_views();
  if (auto started = start_browser(); !started) {
    report("the web view cannot be started again: " + started.error());
    exit(101);
  }
}

void WindowsShell::close_views() {
  for (auto& b : windows_) static_cast<Window&>(*b).close_view();
  environment_.reset();
}

Status WindowsShell::create_window(const WindowSettings& s) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->settings = s;

  // Without a system frame the caption's style stays, for the desktop window manager's shadow and the
  // task bar's window menu; its frame is removed from the window's area (WM_NCCALCSIZE).
  DWORD style = s.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP | WS_CAPTION | WS_SYSMENU;
  if (s.minimizable) style |= WS_MINIMIZEBOX;
  if (s.maximizable) style |= WS_MAXIMIZEBOX;
  if (s.resizable) style |= WS_THICKFRAME;
  // Made on the monitor it opens on (the primary one when centred), so that its DPI is that monitor's.
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const bool known = s.center && GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  const int x0 = known ? static_cast<int>(info.rcWork.left) : CW_USEDEFAULT;
  const int y0 = known ? static_cast<int>(info.rcWork.top) : CW_USEDEFAULT;
  HWND hwnd = CreateWindowExW(0, kWindowClass, to_wide(s.title).c_str(), style, x0, y0, s.width, s.height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), w.get());
  if (hwnd == nullptr) return fail("cannot create the window: " + os_error_text(static_cast<int>(GetLastError())));
  w->hwnd = hwnd;

  // The inner size is logical: scaled by the monitor's DPI (1440 × 900 for 960 × 600 at 150 %). The
  // system keeps it so on a move to a monitor of another scale (WM_DPICHANGED).
  RECT placed{};
  GetWindowRect(hwnd, &placed);
  UINT dpi = GetDpiForWindow(hwnd);
  if (dpi == 0) dpi = kBaseDpi;
  RECT frame{0, 0, MulDiv(s.width, static_cast<int>(dpi), kBaseDpi), MulDiv(s.height, static_cast<int>(dpi), kBaseDpi)};
  if (s.decorations) AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  int x = placed.left, y = placed.top;
  if (known) {
    const RECT& area = info.rcWork;
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  }
  SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

  if (!s.decorations) {
    // The system's own window shadow (and, on Windows 11, its rounded corners): the desktop window
    // manager draws it for a window whose frame reaches into the page by a pixel.
    if (HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); dwm != nullptr) {
      // Taken by name: dwmapi is not among the libraries Windows always takes from System32.
      using Extend = decltype(&DwmExtendFrameIntoClientArea);
      if (auto extend = reinterpret_cast<Extend>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmExtendFrameIntoClientArea")))) {
        const MARGINS margins{1, 1, 1, 1};
        extend(hwnd, &margins);
      }
    }
  }
  w->load_icons(dpi);
  if (!s.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  windows_.push_back(std::move(w));
  return {};
}

Status WindowsShell::create_view(Window& w, HRESULT& hr) {
  auto state = std::make_shared<Completion>();
  auto* handler = ControllerCreated::make([&w, state](HRESULT result, ICoreWebView2Controller* controller) {
    state->result = result;
    if (SUCCEEDED(result) && controller != nullptr) w.controller.share(controller);
    state->done = true;
    return S_OK;
  });
  hr = environment_->CreateCoreWebView2Controller(w.hwnd, handler);
  handler->Release();
  if (FAILED(hr)) return fail("cannot create the web view: " + hresult_text(hr));
  if (!pump_until([state] { return state->done; }, kCreateLimit)) {
    hr = E_ABORT;
    return fail("the web view was not created in time");
  }
  hr = state->result;
  if (SUCCEEDED(hr) && !w.controller) hr = E_POINTER;
  if (FAILED(hr)) return fail("cannot create the web view: " + hresult_text(hr));
  if (FAILED(hr = w.controller->get_CoreWebView2(w.view.out())) || !w.view) {
    return fail("cannot reach the web view: " + hresult_text(hr));
  }
  w.fit_view();

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(w.view->get_Settings(settings.out())) && settings) {
    settings->put_IsZoomControlEnabled(w.settings.zoom_hotkeys ? TRUE : FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
#ifdef NDEBUG
    // F12 and Ctrl+Shift+I open nothing in the program players run; a Debug build keeps them.
    settings->put_AreDevToolsEnabled(FALSE);
#endif
  }

  EventRegistrationToken token;
  auto* message = MessageReceived::make([this, &w](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only our own page may talk to the program.
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source)) || !is_our_address(take_text(source))) return S_OK;
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
    handle_message(w, take_text(text));
    return S_OK;
  });
  w.view->add_WebMessageReceived(message, &token);
  message->Release();

  // The view stays on our pages: a link, a script or a file dropped onto the window cannot take it
  // elsewhere (the bridge would be offered to a foreign page), nor open windows of its own.
  auto* navigation = NavigationStarting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri)) || !is_our_address(take_text(uri))) args->put_Cancel(TRUE);
    return S_OK;
  });
  w.view->add_NavigationStarting(navigation, &token);
  navigation->Release();
  auto* popup = NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    return S_OK;
  });
  w.view->add_NewWindowRequested(popup, &token);
  popup->Release();

  auto* loading = ContentLoading::make([&w](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
    w.page_committed();
    return S_OK;
  });
  w.view->add_ContentLoading(loading, &token);
  loading->Release();

  // A crashed or hung page would leave the window blank or frozen. A render process that ended or
  // stopped answering: the page is loaded again (its start runs again). The browser process gone:
  // nothing of the view is usable any more, so the environment and the views are made anew. Both
  // after the event has returned.
  auto* failed = ProcessFailed::make([this, &w](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      report("the web view's browser process ended; starting it again");
      post([this] { restart_browser(); });
    } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
               kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      report(kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                 ? "the page's process ended; loading the page again"
                 : "the page stopped answering; loading the page again");
      post([&w] {
        if (w.view) w.view->Reload();
      });
    }
    return S_OK;
  });
  w.view->add_ProcessFailed(failed, &token);
  failed->Release();

  const std::wstring filter = to_wide(std::string(kOrigin) + "*");
  if (FAILED(hr = w.view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) {
    return fail("cannot serve the page: " + hresult_text(hr));
  }
  auto* serve_page = ResourceRequested::make([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    serve(args);
    return S_OK;
  });
  w.view->add_WebResourceRequested(serve_page, &token);
  serve_page->Release();

  // The page must not start before its bridge is in place: the navigation waits for the script.
  auto script = std::make_shared<Completion>();
  auto* added = ScriptAdded::make([script](HRESULT result, LPCWSTR) {
    script->result = result;
    script->done = true;
    return S_OK;
  });
  hr = w.view->AddScriptToExecuteOnDocumentCreated(to_wide(bridge_script(w.settings.label, "webview2")).c_str(), added);
  added->Release();
  if (SUCCEEDED(hr) && !pump_until([script] { return script->done; }, kCreateLimit)) hr = E_ABORT;
  if (SUCCEEDED(hr)) hr = script->result;
  if (FAILED(hr)) return fail("cannot give the page its bridge: " + hresult_text(hr));

  std::string page = w.settings.page;
  while (page.starts_with('/')) page.erase(0, 1);
  if (FAILED(hr = w.view->Navigate(to_wide(std::string(kOrigin) + page).c_str()))) {
    return fail("cannot open the page: " + hresult_text(hr));
  }
  return {};
}

void WindowsShell::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Ref<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Request(request.out())) || !request || FAILED(request->get_Uri(&uri))) return;
  const std::string address = take_text(uri);
  if (!is_our_address(address) || !environment_) return;

  std::optional<PageFile> file;
  if (config_.pages) file = config_.pages(path_of(address));
  Ref<ICoreWebView2WebResourceResponse> response;
  if (!file) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.out());
  } else {
    // The runtime reads the body on a thread of its own: the memory stream may be used from any
    // thread, and holds a copy of the bytes.
    Ref<IStream> stream;
    stream.attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(file->body.data()),
                                    static_cast<UINT>(file->body.size())));
    if (!stream) return;
    const std::wstring headers = L"Content-Type: " + to_wide(file->content_type);
    environment_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.out());
  }
  if (response) args->put_Response(response.get());
}

Status WindowsShell::build() {
  g_log = config_.log;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return fail("cannot start COM on the window thread: " + hresult_text(hr));
  com_ready_ = true;

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wake_class{};
  wake_class.cbSize = sizeof wake_class;
  wake_class.lpfnWndProc = &WindowsShell::wake_proc;
  wake_class.hInstance = instance;
  wake_class.lpszClassName = kWakeClass;
  RegisterClassExW(&wake_class);
  // A message-only window receives the posted work: unlike a thread message, it still arrives while
  // the system runs a modal loop (moving the window, a menu).
  wake_hwnd_ = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (wake_hwnd_ == nullptr) return fail("cannot create the message window: " + os_error_text(static_cast<int>(GetLastError())));
  SetWindowLongPtrW(wake_hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  // The class's icons serve where the system asks the class; each window loads its own for its scale.
  HICON big_icon = nullptr, small_icon = nullptr;
  if (config_.icon_resource != 0) {
    int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    if (cx <= 0 || cy <= 0) cx = cy = 32;
    big_icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(config_.icon_resource), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
    small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(config_.icon_resource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
  }
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WindowsShell::window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = big_icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) {
    return fail("cannot register the window class: " + os_error_text(static_cast<int>(GetLastError())));
  }

  // The runtime first: without one the program ends before it has made any window.
  if (auto started = start_browser(); !started) return started;
  for (const WindowSettings& s : config_.windows) {
    if (auto made = create_window(s); !made) return made;
  }
  return start_browser();
}

int WindowsShell::run() {
  for (auto& b : windows_) {
    auto& w = static_cast<Window&>(*b);
    if (!w.settings.visible || w.hwnd == nullptr) continue;
    ShowWindow(w.hwnd, w.settings.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (w.settings.focus) SetForegroundWindow(w.hwnd);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  end_posting();
  // The program ends right after this without destructors (`quit`, a self-update): the profile is
  // let go of now, so that the next launcher (the updated build) can start its view at once.
  close_views();
  return exit_code_;
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config, CommandHandler handler) {
  return build_shell<WindowsShell>(std::move(config), std::move(handler));
}

}  // namespace norvane::platform
