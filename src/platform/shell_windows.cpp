// The window shell on Win32 and WebView2: one top-level window per configured window, each filled by
// a WebView2 controller, the page served from the program's own files on one fixed origin, and the
// page bridge over WebView2's message channel.

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return f_(args...); }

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

  void minimize() override;
  void unminimize() override;
  void set_focus() override;

  bool shows_our_page() const override;
  void deliver(const std::string& message) override;
  void minimize_now() override;
  void start_dragging_now() override;

  void fit_view() const;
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
  static LRESULT CALLBACK wake_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  Status create_environment();
  Status create_window(const WindowSettings& s, HICON big_icon, HICON small_icon);
  Status create_view(Window& w);
  void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void window_destroyed(Window& w);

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

WindowsShell::~WindowsShell() {
  for (auto& b : windows_) {
    auto& w = static_cast<Window&>(*b);
    if (w.controller) w.controller->Close();
    w.view.reset();
    w.controller.reset();
  }
  environment_.reset();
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
  if (w.controller) w.controller->Close();
  w.view.reset();
  w.controller.reset();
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

Status WindowsShell::create_environment() {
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
  auto* handler = EnvironmentCreated::make([this, state](HRESULT hr, ICoreWebView2Environment* env) {
    state->result = hr;
    if (SUCCEEDED(hr) && env != nullptr) environment_.share(env);
    state->done = true;
    return S_OK;
  });
  const std::wstring data = config_.web_data_folder.empty() ? std::wstring() : config_.web_data_folder.native();
  HRESULT hr = create(nullptr, data.empty() ? nullptr : data.c_str(), nullptr, handler);
  handler->Release();
  if (FAILED(hr)) return fail("the WebView2 runtime cannot be started: " + hresult_text(hr));
  if (!pump_until([state] { return state->done; }, kCreateLimit)) {
    return fail("the WebView2 runtime did not start in time");
  }
  if (FAILED(state->result) || !environment_) {
    return fail("the WebView2 runtime cannot be started: " + hresult_text(state->result));
  }
  return {};
}

Status WindowsShell::create_window(const WindowSettings& s, HICON big_icon, HICON small_icon) {
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->settings = s;

  DWORD style = s.decorations ? WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU : WS_POPUP | WS_SYSMENU;
  if (s.minimizable) style |= WS_MINIMIZEBOX;
  if (s.maximizable) style |= WS_MAXIMIZEBOX;
  if (s.resizable) style |= WS_THICKFRAME;
  RECT frame{0, 0, s.width, s.height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;

  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (s.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& area = monitor.rcWork;
      x = area.left + (area.right - area.left - width) / 2;
      y = area.top + (area.bottom - area.top - height) / 2;
    }
  }
  HWND hwnd = CreateWindowExW(0, kWindowClass, to_wide(s.title).c_str(), style, x, y, width, height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), w.get());
  if (hwnd == nullptr) return fail("cannot create the window: " + os_error_text(static_cast<int>(GetLastError())));
  w->hwnd = hwnd;
  if (big_icon != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
  if (small_icon != nullptr) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
  if (!s.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

  Window& window = *w;
  windows_.push_back(std::move(w));
  return create_view(window);
}

Status WindowsShell::create_view(Window& w) {
  auto state = std::make_shared<Completion>();
  auto* handler = ControllerCreated::make([&w, state](HRESULT hr, ICoreWebView2Controller* controller) {
    state->result = hr;
    if (SUCCEEDED(hr) && controller != nullptr) w.controller.share(controller);
    state->done = true;
    return S_OK;
  });
  HRESULT hr = environment_->CreateCoreWebView2Controller(w.hwnd, handler);
  handler->Release();
  if (FAILED(hr)) return fail("cannot create the web view: " + hresult_text(hr));
  if (!pump_until([state] { return state->done; }, kCreateLimit)) return fail("the web view was not created in time");
  if (FAILED(state->result) || !w.controller) {
    return fail("cannot create the web view: " + hresult_text(state->result));
  }
  if (FAILED(hr = w.controller->get_CoreWebView2(w.view.out())) || !w.view) {
    return fail("cannot reach the web view: " + hresult_text(hr));
  }
  w.fit_view();

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(w.view->get_Settings(settings.out())) && settings) {
    settings->put_IsZoomControlEnabled(w.settings.zoom_hotkeys ? TRUE : FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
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
  if (!is_our_address(address)) return;

  std::optional<PageFile> file;
  if (config_.pages) file = config_.pages(path_of(address));
  Ref<ICoreWebView2WebResourceResponse> response;
  if (!file) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.out());
  } else {
    // The stream owns a copy of the bytes and frees it with itself.
    Ref<IStream> stream;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, file->body.size());
    if (memory == nullptr) return;
    if (void* p = GlobalLock(memory); p != nullptr) {
      std::memcpy(p, file->body.data(), file->body.size());
      GlobalUnlock(memory);
    }
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.out()))) {
      GlobalFree(memory);
      return;
    }
    ULARGE_INTEGER size;
    size.QuadPart = file->body.size();
    stream->SetSize(size);
    const std::wstring headers = L"Content-Type: " + to_wide(file->content_type);
    environment_->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.out());
  }
  if (response) args->put_Response(response.get());
}

Status WindowsShell::build() {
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

  if (auto env = create_environment(); !env) return env;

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
  window_class.style = CS_DROPSHADOW;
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

  for (const WindowSettings& s : config_.windows) {
    if (auto made = create_window(s, big_icon, small_icon); !made) return made;
  }
  return {};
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
  return exit_code_;
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config, CommandHandler handler) {
  return build_shell<WindowsShell>(std::move(config), std::move(handler));
}

}  // namespace norvane::platform
