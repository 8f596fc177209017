// A stand-in WebView2 runtime for the tests of the Windows window, loaded by the program in place of
// WebView2's loader: it exports CreateCoreWebView2EnvironmentWithOptions, and its environment,
// controller, view, settings, event arguments, requests and responses behave as the runtime does
// where the program relies on it. There is no browser: the test plays the page over a loopback
// connection (the port in NORVANE_WEBVIEW2_STANDIN), which also hears everything the program does.
//
// Frames, both ways: "<length>\n" and that many bytes of fields, each "<length>:<bytes>".
// To the test:   hello pid | environment n hr folder | environment-done n hr | controller n hr hwnd |
//                controller-done n hr | setting view name value | script view id text |
//                filter view context uri | navigate view uri devtools | navigation-starting view uri
//                cancelled | response view context uri status reason headers body |
//                content-loading view uri | document view uri | post view json | bounds view l t r b |
//                visible view 0/1 | close view | reload view | process-failed view kind |
//                message-dropped view why | not-implemented name | no-interface object iid
// From the test: message source text | message-json source json | request context uri | fail kind |
//                icons (answered: icons view big-width small-width, read inside the program) |
//                button down/up (the primary mouse button, pressed inside the program; answered:
//                button view down/up)
// NORVANE_WEBVIEW2_STANDIN_PLAN lists failures to answer, per step, in order ("*" after the last
// repeats it): environment=0x8007139F,0x8007139F;controller-done=0x800700AA*. Steps: environment
// (the call), environment-done (its completion), controller, controller-done.
//
// Completions and events come later, on the thread that created the environment, through a hidden
// window of that thread, never inside the call that asked for them. Kept small: the program keeps a
// file of the carried loader's size, which this must not exceed.

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <WebView2.h>
// clang-format on

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// --- text -------------------------------------------------------------------------------------

std::string utf8(std::wstring_view w) {
  // Two passes: the first call, with no buffer, returns the number of UTF-8 bytes, and the second
  // fills a string of exactly that size. The length is passed explicitly, so no terminating NUL is
  // written and embedded NULs are kept. The early return is needed because a length of 0 makes the
  // conversion call fail.
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
// The same two-pass conversion as utf8, in the other direction: the first call counts UTF-16
// units, the second fills them. Empty input returns at once, because a zero length would make the
// call fail.
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
// A null pointer becomes the empty string. This lets callers pass pointers the program may leave
// null, such as the user data folder, straight into a frame.
std::string utf8(const wchar_t* w) { return w == nullptr ? std::string() : utf8(std::wstring_view(w)); }
// 24 bytes hold the longest long long (20 characters, with its sign). to_chars returns the end of
// the digits, so the string is built from the buffer up to that point and needs no NUL.
std::string num(long long v) {
  char b[24];
  return std::string(b, std::to_chars(b, b + sizeof b, v).ptr);
}
// The cast to DWORD makes the shift unsigned, so a failure code (negative as an HRESULT) gives no
// sign-extended nibbles. The loop writes eight uppercase digits from the top nibble down; S_OK,
// for example, becomes "0x00000000".
std::string hex(HRESULT hr) {
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += "0123456789ABCDEF"[(static_cast<DWORD>(hr) >> shift) & 15];
  return text;
}
// A plain value, as a COM getter hands it out.
template <class T>
HRESULT give_value(T value, T* out) {
  // A null out pointer gives E_POINTER; the value is written only when there is somewhere to write
  // it.
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}
// A text the caller frees with CoTaskMemFree, as WebView2 hands them out.
HRESULT give_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The size counts the terminating NUL. The memcpy below copies from c_str(), so the caller gets
  // a NUL-terminated copy.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// --- the connection to the test -------------------------------------------------------------

SOCKET g_socket = INVALID_SOCKET;
// send_frame runs on the window thread and on each body-reading thread. The exclusive lock keeps
// one frame's bytes from interleaving with another's on the socket.
SRWLOCK g_send_lock = SRWLOCK_INIT;
HWND g_ui = nullptr;  // the hidden window of the thread that created the first environment
HWND g_parent = nullptr;  // the window of the newest controller
// The private message that carries a posted task. Its LPARAM is a heap-allocated std::function,
// which ui_proc runs and then deletes.
constexpr UINT kTask = WM_APP + 7;

// Each field becomes "<length>:<bytes>", and the whole payload is prefixed by its length and a
// newline. For example, {"reload", "3"} gives the payload "6:reload1:3" (11 bytes), sent as
// "11\n6:reload1:3". Lengths are byte counts, so UTF-8 text is measured in bytes.
void send_frame(std::initializer_list<std::string_view> fields) {
  std::string payload;
  for (std::string_view f : fields) {
    payload += num(static_cast<long long>(f.size()));
    payload += ':';
    payload += f;
  }
  std::string frame = num(static_cast<long long>(payload.size())) + "\n" + payload;
  AcquireSRWLockExclusive(&g_send_lock);
  // send may take only part of the frame, so the loop keeps sending from where it stopped. It
  // quietly gives up on an error, or when there is no socket, as before start connects.
  for (std::size_t at = 0; g_socket != INVALID_SOCKET && at < frame.size();) {
    const int n = send(g_socket, frame.data() + at, static_cast<int>(frame.size() - at), 0);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ReleaseSRWLockExclusive(&g_send_lock);
}

// Runs `task` later on the window thread.
void later(std::function<void()> task) {
  // Posting, rather than calling, is how completions and events come only after the current call
  // has returned and the thread pumps its messages. Ownership of the heap copy passes to ui_proc.
  PostMessageW(g_ui, kTask, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// Declared ahead because the reader thread posts calls to it before its definition.
void on_test_frame(const std::vector<std::string>& fields);

// recv may return fewer bytes than asked, so the loop continues until n bytes have arrived. It
// returns false when the peer closes (0) or on an error (negative).
bool receive_exactly(char* at, std::size_t n) {
  while (n > 0) {
    const int got = recv(g_socket, at, static_cast<int>(n), 0);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Runs on its own thread for the life of the connection and ends when the test closes it. Frames
// are only parsed here; each is handed to the window thread, so views, plans and handlers are
// touched on that one thread alone.
DWORD WINAPI read_test_frames(void*) {
  for (;;) {
    std::string length;
    // The length is read one byte at a time up to the newline, so no byte of the payload is
    // consumed early.
    for (char c = 0; c != '\n';) {
      if (!receive_exactly(&c, 1)) return 0;
      if (c != '\n') length += c;
    }
    // strtoull stops at the first non-digit; a length with no digits gives 0 and an empty payload.
    std::string payload(std::strtoull(length.c_str(), nullptr, 10), '\0');
    if (!receive_exactly(payload.data(), payload.size())) return 0;
    std::vector<std::string> fields;
    // For each field, strtoull reads the digits that start at `at` and stop at the colon, and the
    // field is the n bytes after the colon. For example, "7:message5:hello" gives ["message",
    // "hello"]. substr clamps a length that runs past the end.
    for (std::size_t at = 0; at < payload.size();) {
      const std::size_t colon = payload.find(':', at);
      // A payload with no further colon ends the split; whatever is left is dropped.
      if (colon == std::string::npos) break;
      const std::size_t n = std::strtoull(payload.c_str() + at, nullptr, 10);
      fields.push_back(payload.substr(colon + 1, n));
      at = colon + 1 + n;
    }
    // The fields move into the task, so the next frame can be read while this one waits in the
    // window's queue.
    later([fields = std::move(fields)] { on_test_frame(fields); });
  }
}

// Tasks run in the order they were posted, because they arrive as posted messages to one window.
// Each is deleted once it has run.
LRESULT CALLBACK ui_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kTask) {
    auto* task = reinterpret_cast<std::function<void()>*>(lp);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

std::wstring environment_variable(const wchar_t* name) {
  wchar_t value[512];
  // GetEnvironmentVariableW returns 0 when the variable is unset, and the size it would need when
  // the buffer is too small. Both count as absent, so a value of 512 characters or more reads as
  // empty.
  const DWORD n = GetEnvironmentVariableW(name, value, 512);
  return n == 0 || n >= 512 ? std::wstring() : std::wstring(value, n);
}

// --- the failure plan ---------------------------------------------------------------------------

enum Step { kEnvironment, kEnvironmentDone, kController, kControllerDone, kSteps };
// One queue of answers per step. Without a star, codes A,B give A, then B, then S_OK for every
// later call. With "B*" the answers are A, B, B, B and so on. With no codes at all, take always
// answers S_OK.
struct Plan {
  std::vector<HRESULT> codes;
  bool repeat_last = false;
  std::size_t next = 0;
  HRESULT take() {
    if (next < codes.size()) return codes[next++];
    return repeat_last && !codes.empty() ? codes.back() : S_OK;
  }
};
// Indexed by Step; each takes its answers from the item of the same name in the plan variable.
Plan g_plans[kSteps];

// Items are split at ';' and each must contain '='. Items with no '=' are skipped. Two items for
// the same step append to one queue.
void read_plan() {
  static const wchar_t* const names[kSteps] = {L"environment", L"environment-done", L"controller",
                                               L"controller-done"};
  const std::wstring text = environment_variable(L"NORVANE_WEBVIEW2_STANDIN_PLAN");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(L';', at);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring item = text.substr(at, end - at);
    at = end + 1;
    const std::size_t eq = item.find(L'=');
    if (eq == std::wstring::npos) continue;
    for (int s = 0; s < kSteps; ++s) {
      // The name must equal the text before '=' in full. The length check keeps "environment" from
      // matching "environment-done".
      if (item.compare(0, eq, names[s]) != 0 || std::wcslen(names[s]) != eq) continue;
      Plan& plan = g_plans[s];
      for (const wchar_t* p = item.c_str() + eq + 1; *p != L'\0';) {
        wchar_t* after = nullptr;
        // Base 16: wcstoul also accepts a leading "0x". Parsing of an item stops at the first text
        // that is not a number.
        plan.codes.push_back(static_cast<HRESULT>(std::wcstoul(p, &after, 16)));
        if (after == p) break;
        p = after;
        // A star after any code marks the whole queue to repeat its last code.
        if (*p == L'*') {
          plan.repeat_last = true;
          ++p;
        }
        if (*p == L',') ++p;
      }
    }
  }
}

// Connects to the test once, from the thread of the first environment. False without a test: the
// stand-in then answers as a loader that finds no runtime.
bool start() {
  // A non-null window marks a connection already made, so later environments reuse it. A failed
  // attempt leaves g_ui null, and the next call tries again.
  if (g_ui != nullptr) return true;
  const std::wstring port = environment_variable(L"NORVANE_WEBVIEW2_STANDIN");
  // With no port set, no test is running; the caller then reports that no runtime was found.
  if (port.empty()) return false;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<u_short>(std::wcstoul(port.c_str(), nullptr, 10)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both a failed socket and a failed connect end here, without a connection or a window.
  if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
  BOOL no_delay = TRUE;
  // Disabling Nagle's batching sends each small frame at once, so the test sees events as they
  // happen.
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  g_socket = s;
  // The plan is read only on the successful first start, so its queues are consumed across every
  // later environment and controller.
  read_plan();

  WNDCLASSW c{};
  c.lpfnWndProc = &ui_proc;
  c.hInstance = GetModuleHandleW(nullptr);
  c.lpszClassName = L"NorvaneWebView2StandIn";
  RegisterClassW(&c);
  // A message-only window: invisible, with no taskbar entry. It belongs to the calling thread, and
  // that thread's message loop is what runs every posted task.
  g_ui = CreateWindowExW(0, c.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, c.hInstance, nullptr);
  // Sent before the reader thread starts, so "hello" is always the test's first frame.
  send_frame({"hello", num(GetCurrentProcessId())});
  // The handle is closed at once; the thread keeps running, detached, until the connection ends.
  CloseHandle(CreateThread(nullptr, 0, &read_test_frames, nullptr, 0, nullptr));
  return true;
}

// --- COM plumbing ------------------------------------------------------------------------------

HRESULT not_implemented(const char* name) {
  // Each stubbed method reports its own name, so the test learns which parts of the API the
  // program uses.
  send_frame({"not-implemented", name});
  return E_NOTIMPL;
}
// Defines an override that takes the listed parameter types unnamed and returns E_NOTIMPL, naming
// itself as, for example, "ICoreWebView2::Stop".
#define NOT_IMPLEMENTED(Iface, Name, ...) \
  HRESULT STDMETHODCALLTYPE Name(__VA_ARGS__) override { return not_implemented(#Iface "::" #Name); }

// IUnknown for an object that answers exactly one interface. The count starts at 1, so the creator
// owns the first reference; that is why new objects are wrapped as Ref(new X, false).
template <class I>
class Com : public I {
 public:
  Com(const IID& iid, const char* name) : iid_(iid), name_(name) {}
  virtual ~Com() = default;
  // Only IUnknown and the one IID given at construction succeed. Any other request is reported to
  // the test with the object's name and the GUID's text, then refused.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    // 40 characters hold the 38-character braced GUID and its NUL.
    wchar_t text[40];
    StringFromGUID2(riid, text, 40);
    send_frame({"no-interface", name_, utf8(text)});
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  // The object deletes itself when the count reaches zero. The virtual destructor makes that
  // delete free the derived class in full.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 private:
  LONG refs_ = 1;
  // Held by reference, so the IID must outlive the object. Every caller passes one of the header's
  // global IID constants.
  const IID& iid_;
  const char* name_;
};

// One reference, released with the holder.
template <class T>
class Ref {
 public:
  Ref() = default;
  // With add false, the Ref adopts a reference the caller already owns, as with a new Com object
  // or a QueryInterface result.
  explicit Ref(T* p, bool add = true) : p_(p) {
    if (p_ != nullptr && add) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  // Copy, then swap: the old pointer is released when the temporary dies, and self-assignment just
  // adds and drops one reference.
  Ref& operator=(const Ref& o) {
    Ref copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands out a reference of the caller's own, as a COM getter does.
  template <class U>
  HRESULT give(U** out) const {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    if (p_ != nullptr) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

// Shared by every event of every view, so each token is unique in the process. The first one
// handed out is 1.
INT64 g_next_token = 1;

// The handlers of one event.
template <class H>
class Handlers {
 public:
  // The handler stays referenced until its token is removed or the list is cleared.
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (h == nullptr || token == nullptr) return E_INVALIDARG;
    token->value = g_next_token++;
    list_.push_back({token->value, Ref<H>(h)});
    return S_OK;
  }
  // An unknown token is ignored, and S_OK is returned anyway.
  HRESULT remove(EventRegistrationToken token) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->first == token.value) {
        list_.erase(it);
        break;
      }
    }
    return S_OK;
  }
  void clear() { list_.clear(); }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    // The copy also holds its own references, so a handler removed during the loop stays alive and
    // is still called in this round. Invoke's result is ignored.
    const auto copy = list_;  // a handler may remove itself
    for (const auto& h : copy) h.second->Invoke(sender, args);
  }

 private:
  std::vector<std::pair<INT64, Ref<H>>> list_;
};

// --- settings ----------------------------------------------------------------------------------

class Settings final : public Com<ICoreWebView2Settings> {
 public:
  // The view id is kept only to label the setting frames.
  explicit Settings(int view) : Com(IID_ICoreWebView2Settings, "ICoreWebView2Settings"), view_(view) {}

// Every put normalises the value to TRUE or FALSE and reports it. For example,
// put_IsScriptEnabled(FALSE) on view 2 sends "setting 2 IsScriptEnabled 0". Getters only read the
// field.
#define SETTING(Name, field)                                                              \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {                            \
    if (value == nullptr) return E_POINTER;                                               \
    *value = field;                                                                       \
    return S_OK;                                                                          \
  }                                                                                       \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {                             \
    field = value ? TRUE : FALSE;                                                         \
    send_frame({"setting", num(view_), #Name, field ? "1" : "0"});                        \
    return S_OK;                                                                          \
  }
  // Of these, View reads dev_tools, which goes into each navigate frame, and web_message, which
  // decides whether page messages are delivered.
  SETTING(IsScriptEnabled, script)
  SETTING(IsWebMessageEnabled, web_message)
  SETTING(AreDefaultScriptDialogsEnabled, dialogs)
  SETTING(IsStatusBarEnabled, status_bar)
  SETTING(AreDevToolsEnabled, dev_tools)
  SETTING(AreDefaultContextMenusEnabled, context_menus)
  SETTING(AreHostObjectsAllowed, host_objects)
  SETTING(IsZoomControlEnabled, zoom)
  SETTING(IsBuiltInErrorPageEnabled, error_page)
#undef SETTING

  // The runtime's defaults: everything on.
  BOOL script = TRUE, web_message = TRUE, dialogs = TRUE, status_bar = TRUE, dev_tools = TRUE, context_menus = TRUE,
       host_objects = TRUE, zoom = TRUE, error_page = TRUE;

 private:
  int view_;
};

// --- event arguments, request, response --------------------------------------------------------

class NavigationStartingArgs final : public Com<ICoreWebView2NavigationStartingEventArgs> {
 public:
  // The id is the view's navigation counter, shared with ContentLoading for the same navigation.
  // Navigations here are never user-initiated or redirected.
  NavigationStartingArgs(std::wstring uri, UINT64 id)
      : Com(IID_ICoreWebView2NavigationStartingEventArgs, "ICoreWebView2NavigationStartingEventArgs"),
        uri_(std::move(uri)),
        id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give_text(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return give_value<BOOL>(FALSE, v); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return give_value<BOOL>(FALSE, v); }
  NOT_IMPLEMENTED(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return give_value<BOOL>(cancel, v); }
  // navigate_now reads cancel once every handler has run, so the last handler to set it decides.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return give_value(id_, v); }
  // Public so that navigate_now can read it directly after raising the event.
  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
  UINT64 id_;
};

class ContentLoadingArgs final : public Com<ICoreWebView2ContentLoadingEventArgs> {
 public:
  // The id matches the NavigationStarting arguments of the same navigation. Error pages never
  // occur here.
  explicit ContentLoadingArgs(UINT64 id)
      : Com(IID_ICoreWebView2ContentLoadingEventArgs, "ICoreWebView2ContentLoadingEventArgs"), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return give_value<BOOL>(FALSE, v); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return give_value(id_, v); }

 private:
  UINT64 id_;
};

class MessageArgs final : public Com<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `text` is the string the page posted, or (is_json) the JSON of anything else it posted.
  MessageArgs(std::wstring source, std::wstring text, bool is_json)
      : Com(IID_ICoreWebView2WebMessageReceivedEventArgs, "ICoreWebView2WebMessageReceivedEventArgs"),
        source_(std::move(source)),
        text_(std::move(text)),
        is_json_(is_json) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return give_text(source_, v); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    if (is_json_) return give_text(text_, v);
    std::wstring quoted = L"\"";
    for (wchar_t c : text_) {
      if (c == L'"' || c == L'\\') {
        quoted += L'\\';
        quoted += c;
      } else if (c < 0x20) {
        wchar_t e[8];
        wsprintfW(e, L"\\u%04x", static_cast<unsigned>(c));
        quoted += e;
      } else {
        quoted += c;
      }
    }
    return give_text(quoted + L"\"", v);
  }
  // For a message posted as JSON, the out pointer is set to null and the call fails. A string
  // message is handed out as it came.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    if (v == nullptr) return E_POINTER;
    if (is_json_) {
      *v = nullptr;
      return E_INVALIDARG;  // what the runtime answers for a message that is not a string
    }
    return give_text(text_, v);
  }

 private:
  std::wstring source_, text_;
  bool is_json_;
};

class ProcessFailedArgs final : public Com<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Com(IID_ICoreWebView2ProcessFailedEventArgs, "ICoreWebView2ProcessFailedEventArgs"), kind_(kind) {}
  // The kind is the number the test sent in its "fail" frame, passed through unchecked.
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    return give_value(kind_, v);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class Request final : public Com<ICoreWebView2WebResourceRequest> {
 public:
  // A request here always has a URI and nothing more: its method is GET, it has no body, and its
  // headers are unavailable.
  explicit Request(std::wstring uri)
      : Com(IID_ICoreWebView2WebResourceRequest, "ICoreWebView2WebResourceRequest"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return give_text(uri_, v); }
  NOT_IMPLEMENTED(ICoreWebView2WebResourceRequest, put_Uri, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override { return give_text(L"GET", v); }
  NOT_IMPLEMENTED(ICoreWebView2WebResourceRequest, put_Method, LPCWSTR)
  HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override {
    if (v == nullptr) return E_POINTER;
    *v = nullptr;  // a GET has no body
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2WebResourceRequest, put_Content, IStream*)
  NOT_IMPLEMENTED(ICoreWebView2WebResourceRequest, get_Headers, ICoreWebView2HttpRequestHeaders**)

 private:
  std::wstring uri_;
};

// Lets the stand-in find the headers of a response it made itself.
const IID kResponseSelf = {0x6e0a4c31, 0x7d2b, 0x4f55, {0x9a, 0x11, 0x3c, 0x52, 0xe0, 0x8b, 0x41, 0x7f}};

// Its headers are kept as the raw text given to CreateWebResourceResponse and are never parsed.
class Response final : public Com<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Com(IID_ICoreWebView2WebResourceResponse, "ICoreWebView2WebResourceResponse"),
        content(content),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  // kResponseSelf hands back the Response object itself, not an interface. View::request relies on
  // this to recognise its own responses and read their fields directly. Every other IID goes to
  // Com.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out != nullptr && IsEqualIID(riid, kResponseSelf)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return Com::QueryInterface(riid, out);
  }
  // Hands out the stored stream with an added reference, or null if there is none.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override { return content.give(v); }
  // The Ref takes its own reference to the new stream and releases the old one.
  HRESULT STDMETHODCALLTYPE put_Content(IStream* v) override {
    content = Ref<IStream>(v);
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2WebResourceResponse, get_Headers, ICoreWebView2HttpResponseHeaders**)
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override { return give_value(status, v); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int v) override {
    status = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override { return give_text(reason, v); }
  // A null phrase is stored as empty, so get_ReasonPhrase always has text to hand out.
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR v) override {
    reason = v == nullptr ? L"" : v;
    return S_OK;
  }

  // Public for View::request, which reads these after the program's handlers have run.
  Ref<IStream> content;
  int status;
  std::wstring reason, headers;
};

class RequestArgs final : public Com<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  RequestArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Com(IID_ICoreWebView2WebResourceRequestedEventArgs, "ICoreWebView2WebResourceRequestedEventArgs"),
        request_(new Request(std::move(uri)), false),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override { return request_.give(v); }
  // Null until a handler puts a response; give then hands out null with S_OK.
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override { return response.give(v); }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
    response = Ref<ICoreWebView2WebResourceResponse>(v);
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, ICoreWebView2Deferral**)
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
    return give_value(context_, v);
  }
  // Public for View::request, which reads it after every handler has run.
  Ref<ICoreWebView2WebResourceResponse> response;

 private:
  Ref<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// The runtime reads a response's body on a thread of its own, from where the stream stands.
struct BodyRead {
  // Its own reference keeps the stream alive while the thread reads it.
  Ref<IStream> stream;
  std::vector<std::string> fields;  // the frame's fields before the body
};
// Reads in 16 KiB chunks from the stream's current position, with no seek, until Read fails or
// returns no bytes. It then sends the response frame with the body as its eighth field and frees
// the job, which releases the stream.
DWORD WINAPI read_body(void* p) {
  auto* job = static_cast<BodyRead*>(p);
  std::string body;
  char chunk[16384];
  for (ULONG got = 0; SUCCEEDED(job->stream->Read(chunk, sizeof chunk, &got)) && got > 0;) body.append(chunk, got);
  const auto& f = job->fields;
  // request() always builds exactly seven fields before the body.
  send_frame({f[0], f[1], f[2], f[3], f[4], f[5], f[6], body});
  delete job;
  return 0;
}

// '*' stands for any run of characters, '?' for one.
bool wildcard_match(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') return wildcard_match(pattern + 1, text) || (*text != L'\0' && wildcard_match(pattern, text + 1));
  if (*text == L'\0') return false;
  return (*pattern == L'?' || *pattern == *text) && wildcard_match(pattern + 1, text + 1);
}

// --- the view ----------------------------------------------------------------------------------

class View final : public Com<ICoreWebView2> {
 public:
  // The Settings object's count starts at 1, and the Ref adopts it.
  explicit View(int id) : Com(IID_ICoreWebView2, "ICoreWebView2"), id(id), settings(new Settings(id), false) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override { return settings.give(v); }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return give_text(source, v); }
  // Reports the navigation at once, with the DevTools setting of that moment. The navigation
  // itself runs later on the window thread. A closed view refuses.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (uri == nullptr) return E_INVALIDARG;
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    send_frame({"navigate", num(id), utf8(uri), settings->dev_tools ? "1" : "0"});
    // The extra reference keeps the view alive until the posted navigation has run, even if the
    // program releases it first.
    Ref<View> self(this);
    later([self, target = std::wstring(uri)] { self->navigate_now(target); });
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2, NavigateToString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return navigation_starting.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigation_starting.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return content_loading.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return content_loading.remove(t); }
  NOT_IMPLEMENTED(ICoreWebView2, add_SourceChanged, ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_SourceChanged, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, add_HistoryChanged, ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_HistoryChanged, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_NavigationCompleted, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_FrameNavigationStarting, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_FrameNavigationCompleted, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_ScriptDialogOpening, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_PermissionRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return process_failed.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return process_failed.remove(t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (script == nullptr) return E_INVALIDARG;
    // Ids count from 1 in each view: "1", "2" and so on. The test receives each script's text with
    // its id.
    const std::wstring script_id = std::to_wstring(++scripts);
    send_frame({"script", num(id), utf8(script_id), utf8(script)});
    if (handler != nullptr) {
      Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(handler);
      // The id string is copied into the task; the completion always reports S_OK.
      later([h, script_id] { h->Invoke(S_OK, script_id.c_str()); });
    }
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
  NOT_IMPLEMENTED(ICoreWebView2, ExecuteScript, LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)
  NOT_IMPLEMENTED(ICoreWebView2, CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                  ICoreWebView2CapturePreviewCompletedHandler*)
  HRESULT STDMETHODCALLTYPE Reload() override {
    // A reload navigates again to source: the last navigation that was not cancelled, or
    // about:blank before any.
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    send_frame({"reload", num(id)});
    Ref<View> self(this);
    later([self] { self->navigate_now(self->source); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // There is no page, so the message is only reported to the test.
    if (json == nullptr) return E_INVALIDARG;
    if (closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    send_frame({"post", num(id), utf8(json)});
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2, PostWebMessageAsString, LPCWSTR)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return message_received.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return message_received.remove(t);
  }
  NOT_IMPLEMENTED(ICoreWebView2, CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                  ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  NOT_IMPLEMENTED(ICoreWebView2, get_BrowserProcessId, UINT32*)
  NOT_IMPLEMENTED(ICoreWebView2, get_CanGoBack, BOOL*)
  NOT_IMPLEMENTED(ICoreWebView2, get_CanGoForward, BOOL*)
  NOT_IMPLEMENTED(ICoreWebView2, GoBack)
  NOT_IMPLEMENTED(ICoreWebView2, GoForward)
  NOT_IMPLEMENTED(ICoreWebView2, GetDevToolsProtocolEventReceiver, LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**)
  NOT_IMPLEMENTED(ICoreWebView2, Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return new_window.remove(t); }
  NOT_IMPLEMENTED(ICoreWebView2, add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_DocumentTitleChanged, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, get_DocumentTitle, LPWSTR*)
  NOT_IMPLEMENTED(ICoreWebView2, AddHostObjectToScript, LPCWSTR, VARIANT*)
  NOT_IMPLEMENTED(ICoreWebView2, RemoveHostObjectFromScript, LPCWSTR)
  NOT_IMPLEMENTED(ICoreWebView2, OpenDevToolsWindow)
  NOT_IMPLEMENTED(ICoreWebView2, add_ContainsFullScreenElementChanged,
                  ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_ContainsFullScreenElementChanged, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2, get_ContainsFullScreenElement, BOOL*)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return resource_requested.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resource_requested.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Duplicates are kept as separate entries, and each is reported.
    if (uri == nullptr) return E_INVALIDARG;
    filters.push_back({uri, context});
    send_frame({"filter", num(id), num(context), utf8(uri)});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // Removes the first entry with the same URI text and context. E_INVALIDARG means there was no
    // such entry, or the URI was null.
    for (auto it = filters.begin(); it != filters.end(); ++it) {
      if (uri != nullptr && it->first == uri && it->second == context) {
        filters.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  NOT_IMPLEMENTED(ICoreWebView2, add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2, remove_WindowCloseRequested, EventRegistrationToken)

  // A navigation as the runtime runs it: NavigationStarting (which may cancel it), the document's
  // request, ContentLoading, then the document runs (the test plays it).
  void navigate_now(const std::wstring& uri) {
    // Reaching this point, a navigation takes the next id. A cancelled one still uses up its id.
    if (closed) return;
    const UINT64 navigation = ++navigations;
    Ref<NavigationStartingArgs> starting(new NavigationStartingArgs(uri, navigation), false);
    // The handlers run before the frame, so the frame reports whether they cancelled.
    navigation_starting.raise(this, starting.get());
    send_frame({"navigation-starting", num(id), utf8(uri), starting->cancel ? "1" : "0"});
    // A handler may have closed the view while the event ran, so closed is checked again here.
    if (starting->cancel || closed) return;
    // Set only for a navigation that goes ahead, which is what Reload later repeats.
    source = uri;
    // The document's request is raised before ContentLoading, and its response frame may come
    // later from a body thread.
    request(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    Ref<ContentLoadingArgs> loading(new ContentLoadingArgs(navigation), false);
    content_loading.raise(this, loading.get());
    send_frame({"content-loading", num(id), utf8(uri)});
    send_frame({"document", num(id), utf8(uri)});
  }

  // One request of the page: through the filters to the program; what is not answered there would
  // go to the network, which the stand-in reports as status "-".
  void request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // Any one matching filter is enough; a filter for the ALL context matches requests of every
    // context.
    bool filtered = false;
    for (const auto& f : filters) {
      if ((f.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.second == context) &&
          wildcard_match(f.first.c_str(), uri.c_str())) {
        filtered = true;
      }
    }
    Ref<ICoreWebView2WebResourceResponse> response;
    if (filtered) {
      Ref<RequestArgs> args(new RequestArgs(uri, context), false);
      // The program's handlers may put a response on the arguments; the last one put is used.
      resource_requested.raise(this, args.get());
      response = args->response;
    }
    Response* ours = nullptr;
    if (!response || FAILED(response->QueryInterface(kResponseSelf, reinterpret_cast<void**>(&ours)))) {
      send_frame({"response", num(id), num(context), utf8(uri), "-", "", "", ""});
      return;
    }
    // Adopts the reference that QueryInterface added, releasing it when request returns.
    Ref<Response> held(ours, false);
    // Copying content into the job adds a reference, so the stream outlives both the response and
    // this call.
    auto* job = new BodyRead{ours->content, {"response", num(id), num(context), utf8(uri), num(ours->status),
                                             utf8(ours->reason), utf8(ours->headers)}};
    // A response with no stream is reported at once, with an empty body and no thread.
    if (!job->stream) {
      send_frame({job->fields[0], job->fields[1], job->fields[2], job->fields[3], job->fields[4], job->fields[5],
                  job->fields[6], ""});
      delete job;
      return;
    }
    CloseHandle(CreateThread(nullptr, 0, &read_body, job, 0, nullptr));
  }

  void page_message(const std::string& source_text, const std::string& text, bool is_json) {
    // With web messages turned off in the settings, a page message goes to no handler and is
    // reported as dropped.
    if (!settings->web_message) {
      send_frame({"message-dropped", num(id), "web messages are off"});
      return;
    }
    // The test's UTF-8 source and text are turned into the wide strings that the argument getters
    // hand out.
    Ref<MessageArgs> args(new MessageArgs(wide(source_text), wide(text), is_json), false);
    message_received.raise(this, args.get());
  }

  void process_failed_now(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // The frame goes out before the handlers run, so the test sees the failure ahead of anything
    // the program does in response.
    send_frame({"process-failed", num(id), num(kind)});
    Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind), false);
    process_failed.raise(this, args.get());
  }

  // The view stays in g_views, but current_view skips it from now on, and every call that checks
  // closed refuses or does nothing.
  void close() {
    closed = true;
    // The runtime lets go of the handlers of a closed view.
    navigation_starting.clear();
    content_loading.clear();
    message_received.clear();
    resource_requested.clear();
    new_window.clear();
    process_failed.clear();
  }

  // The number of the controller call that made it, used to label every frame of this view.
  const int id;
  Ref<Settings> settings;
  std::wstring source = L"about:blank";
  bool closed = false;
  bool gone = false;  // its browser process has ended
  int scripts = 0;
  UINT64 navigations = 0;
  // Pattern and context pairs, in the order they were added.
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
};

// Every view a controller made, in order of creation; nothing here removes one.
std::vector<Ref<View>> g_views;

// The view the page's messages go to: the newest one still working.
View* current_view() {
  // Searches from the newest view back, so a newer working view takes over the page's messages
  // from older ones.
  for (auto it = g_views.rbegin(); it != g_views.rend(); ++it) {
    if (!(*it)->closed && !(*it)->gone) return it->get();
  }
  return nullptr;
}

class Controller final : public Com<ICoreWebView2Controller> {
 public:
  // The view's count starts at 1 and is adopted; the parent is kept only to be handed back.
  Controller(int id, HWND parent)
      : Com(IID_ICoreWebView2Controller, "ICoreWebView2Controller"), view(new View(id), false), parent_(parent) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return give_value<BOOL>(visible_, v); }
  // The value is normalised to TRUE or FALSE, stored and reported, and nothing more.
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v ? TRUE : FALSE;
    send_frame({"visible", num(view->id), visible_ ? "1" : "0"});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override { return give_value(bounds_, v); }
  // The rectangle is stored as given and reported as left, top, right and bottom.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
    bounds_ = v;
    send_frame({"bounds", num(view->id), num(v.left), num(v.top), num(v.right), num(v.bottom)});
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2Controller, get_ZoomFactor, double*)
  NOT_IMPLEMENTED(ICoreWebView2Controller, put_ZoomFactor, double)
  NOT_IMPLEMENTED(ICoreWebView2Controller, add_ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2Controller, remove_ZoomFactorChanged, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2Controller, SetBoundsAndZoomFactor, RECT, double)
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  NOT_IMPLEMENTED(ICoreWebView2Controller, add_MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2Controller, remove_MoveFocusRequested, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2Controller, add_GotFocus, ICoreWebView2FocusChangedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2Controller, remove_GotFocus, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2Controller, add_LostFocus, ICoreWebView2FocusChangedEventHandler*,
                  EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2Controller, remove_LostFocus, EventRegistrationToken)
  NOT_IMPLEMENTED(ICoreWebView2Controller, add_AcceleratorKeyPressed,
                  ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2Controller, remove_AcceleratorKeyPressed, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override { return give_value(parent_, v); }
  NOT_IMPLEMENTED(ICoreWebView2Controller, put_ParentWindow, HWND)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  // Only the first Close sends the close frame and closes the view; later calls return S_OK
  // quietly.
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!view->closed) {
      send_frame({"close", num(view->id)});
      view->close();
    }
    return S_OK;
  }
  // A closed view is refused with a null pointer. Otherwise the caller gets its own reference to
  // the view.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    if (v == nullptr) return E_POINTER;
    if (view->closed) {
      *v = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *v = view.get();
    (*v)->AddRef();
    return S_OK;
  }

  Ref<View> view;

 private:
  HWND parent_;
  RECT bounds_{};
  // Visible from the start, as the runtime's own default.
  BOOL visible_ = TRUE;
};

// Counts every controller call, failed ones included, so the numbers in the frames match the calls
// in order.
int g_controllers = 0;

class Environment final : public Com<ICoreWebView2Environment> {
 public:
  Environment() : Com(IID_ICoreWebView2Environment, "ICoreWebView2Environment") {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_POINTER;
    const int n = ++g_controllers;
    // With an invalid parent window the plan is not consulted, so that failure uses up no planned
    // code.
    const HRESULT hr = IsWindow(parent) ? g_plans[kController].take() : E_INVALIDARG;
    send_frame({"controller", num(n), hex(hr), num(static_cast<long long>(reinterpret_cast<INT_PTR>(parent)))});
    // A failure here is returned from the call itself, and the handler is never invoked.
    if (FAILED(hr)) return hr;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(handler);
    // The planned completion code is taken only when the task runs. A failure reaches the handler
    // with a null controller.
    later([h, n, parent] {
      const HRESULT done = g_plans[kControllerDone].take();
      send_frame({"controller-done", num(n), hex(done)});
      if (FAILED(done)) {
        h->Invoke(done, nullptr);
        return;
      }
      Ref<Controller> controller(new Controller(n, parent), false);
      // The view is registered, and the parent remembered, before the handler runs, so test frames
      // that arrive from now on go to this view.
      g_views.push_back(controller->view);
      g_parent = parent;
      h->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  // The new Response's count starts at 1, and that reference goes straight to the caller. A null
  // content stream is allowed and gives an empty body.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new Response(content, status, reason == nullptr ? L"" : reason, headers == nullptr ? L"" : headers);
    return S_OK;
  }
  NOT_IMPLEMENTED(ICoreWebView2Environment, get_BrowserVersionString, LPWSTR*)
  NOT_IMPLEMENTED(ICoreWebView2Environment, add_NewBrowserVersionAvailable,
                  ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*)
  NOT_IMPLEMENTED(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, EventRegistrationToken)
};

// Counts only the calls that got past start and the handler check.
int g_environments = 0;

// The width of one of the window's icons (0: none). Asked from inside the process, as the system's
// task bar reads it: Wine answers WM_GETICON from another process with nothing.
long icon_width(HWND window, WPARAM which) {
  // The request is made inside this process, so the answer is the window's own.
  HICON icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, which, 0));
  ICONINFO info{};
  // A window with no icon, or an icon whose information cannot be read, counts as 0.
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  // The width comes from the color bitmap, or from the mask for a monochrome icon; a mask's height
  // is doubled, but its width is the icon's. If GetObjectW fails, the zeroed bitmap gives 0.
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  // GetIconInfo creates these bitmaps for the caller, who must delete them.
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// Runs on the window thread. Every frame needs a working view; without one, the frame's name is
// reported as dropped. Unknown names, or frames with the wrong number of fields, are ignored
// without a reply.
void on_test_frame(const std::vector<std::string>& f) {
  if (f.empty()) return;
  View* view = current_view();
  if (view == nullptr) {
    send_frame({"message-dropped", "0", "no view: " + f[0]});
    return;
  }
  if ((f[0] == "message" || f[0] == "message-json") && f.size() == 3) {
    view->page_message(f[1], f[2], f[0] == "message-json");
  } else if (f[0] == "request" && f.size() == 3) {
    // The context comes as a decimal number in the first field. atoi gives 0 for text that is not
    // a number.
    view->request(wide(f[2]), static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(std::atoi(f[1].c_str())));
  } else if (f[0] == "button" && f.size() == 2) {
    // The player presses or lets go of the primary button over the page. Made inside the program's
    // process: Wine does not pass the button state of another process's injected input on to it.
    INPUT input{};
    input.type = INPUT_MOUSE;
    // With the buttons swapped, the primary button is the physical right one, and SendInput's
    // flags name physical buttons.
    const bool down = f[1] == "down", swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    input.mi.dwFlags = down ? (swapped ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN)
                            : (swapped ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
    // No move flag and no coordinates, so the button changes state wherever the pointer already
    // is.
    SendInput(1, &input, sizeof input);
    send_frame({"button", num(view->id), f[1]});
  } else if (f[0] == "icons" && f.size() == 1) {
    // Reads the icons of the newest controller's parent window, sending the big width first.
    send_frame({"icons", num(view->id), num(icon_width(g_parent, ICON_BIG)), num(icon_width(g_parent, ICON_SMALL))});
  } else if (f[0] == "fail" && f.size() == 2) {
    const auto kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::atoi(f[1].c_str()));
    // Keeps the view alive through the handlers, which may close and release its controller.
    Ref<View> held(view);
    // With the browser process every view of it is gone; the program must make new ones.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // Every view is marked gone, so current_view finds none until a new controller is made, and
      // later test frames are reported as dropped.
      for (auto& v : g_views) v->gone = true;
    }
    view->process_failed_now(kind);
  }
}

}  // namespace

// The browser folder and the options are ignored; only the user data folder is reported.
extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  (void)browser_folder;
  (void)options;
  // Checked before the handler, so without a test even a call with a null handler reports that no
  // runtime was found.
  if (!start()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no runtime here
  if (handler == nullptr) return E_POINTER;
  const int n = ++g_environments;
  const HRESULT hr = g_plans[kEnvironment].take();
  send_frame({"environment", num(n), hex(hr), utf8(user_data_folder)});
  // A planned failure of the call itself is returned directly, and the handler is never invoked.
  if (FAILED(hr)) return hr;
  Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(handler);
  // The planned completion code is taken when the task runs. A failure reaches the handler with a
  // null environment.
  later([h, n] {
    const HRESULT done = g_plans[kEnvironmentDone].take();
    send_frame({"environment-done", num(n), hex(done)});
    if (FAILED(done)) {
      h->Invoke(done, nullptr);
      return;
    }
    // The handler gets the only reference beyond this Ref and must AddRef to keep the environment.
    Ref<Environment> environment(new Environment, false);
    h->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

// The C++ runtime's own handler names the exception that ended the program, which links its whole
// demangler in: far too large for the loader's size. Nothing here throws.
namespace __gnu_cxx {
// Any std::terminate in this module ends in abort, with no message written.
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
