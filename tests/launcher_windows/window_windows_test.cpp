// The Windows program's window, run for real under Wine: a fresh install's data folder holds the
// stand-in WebView2 runtime (tests/support/webview2_standin) at the carried loader's size, so the
// program loads it as its loader and builds its window through it. The test plays the page over
// the stand-in's connection and checks what the program did: the files it served, the bridge, the
// replies and events, the window itself, and how it meets a runtime that fails.
// Run by tests/launcher_windows/run-window on a virtual display, at 96 DPI and at 144 DPI.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/build_info.h"
#include "launcher_windows/launcher_run.h"
#include "main/web_view_loader.h"
#include "platform/shell_bridge.h"
#include "platform/windows_test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::beside_me;
using testing::eventually;
using testing::Install;
using testing::LauncherRun;
using testing::read_bytes;

const fs::path kStandIn = beside_me(NORVANE_WEBVIEW2_STANDIN);
constexpr char kPage[] = "https://norvane.localhost/index.html";
constexpr auto kLimit = 60s;

// WebView2's process-failure kinds and resource contexts, as the stand-in takes them.
constexpr int kBrowserExited = 0, kRenderExited = 1, kRenderUnresponsive = 2;
constexpr int kContextAll = 0, kContextDocument = 1;

// One frame of the stand-in: its kind, then its fields.
struct Frame {
  std::vector<std::string> f;
  const std::string& kind() const { return f.at(0); }
  const std::string& operator[](std::size_t i) const { return f.at(i); }
  std::string text() const {
    std::string t;
    for (const auto& s : f) t += (t.empty() ? "" : " | ") + s.substr(0, 200);
    return t;
  }
};
using Match = std::function<bool(const Frame&)>;
Match kind_is(std::string kind) {
  return [kind](const Frame& fr) { return fr.kind() == kind; };
}

// The test's end of the stand-in's connection: a loopback listener whose port the launcher's
// environment carries, and every frame the stand-in sent, in order.
class StandIn {
 public:
  StandIn() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 1);
    int len = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len);
    port_ = ntohs(at.sin_port);
  }
  ~StandIn() {
    if (conn_ != INVALID_SOCKET) closesocket(conn_);
    closesocket(listener_);
    if (reader_.joinable()) reader_.join();
  }
  int port() const { return port_; }

  // Waits for the stand-in inside `run` to connect; false when the run ends first.
  bool accept_from(const LauncherRun& run) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval tick{0, 100'000};
      if (select(0, &ready, nullptr, nullptr, &tick) == 1) {
        conn_ = accept(listener_, nullptr, nullptr);
        reader_ = std::thread([this] { read_frames(); });
        return true;
      }
      if (run.ended()) return false;
    }
    return false;
  }

  void send(std::initializer_list<std::string_view> fields) {
    std::string payload;
    for (auto f : fields) payload += std::to_string(f.size()) + ":" + std::string(f);
    const std::string frame = std::to_string(payload.size()) + "\n" + payload;
    ::send(conn_, frame.data(), static_cast<int>(frame.size()), 0);
  }

  // The index of the first frame at or after `from` that matches, once it has come; none when the
  // connection ends or the limit passes first.
  std::optional<std::size_t> wait_for(const Match& match, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::optional<std::size_t> found;
    changed_.wait_for(lock, kLimit, [&] {
      for (std::size_t i = from; i < frames_.size(); ++i) {
        if (match(frames_[i])) {
          found = i;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  // Waits for the connection to end (the launcher's process has ended).
  bool wait_end() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return ended_; });
  }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // The first matching frame at or after `from` that has come, without waiting.
  std::optional<std::size_t> find(const Match& match, std::size_t from = 0) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < frames_.size(); ++i) {
      if (match(frames_[i])) return i;
    }
    return std::nullopt;
  }
  bool has(const Match& match) { return find(match).has_value(); }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  Frame at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return frames_.at(i);
  }
  std::vector<Frame> all(const Match& match) {
    std::vector<Frame> out;
    for (auto& fr : frames()) {
      if (match(fr)) out.push_back(fr);
    }
    return out;
  }
  std::string dump() {
    std::string t;
    for (auto& fr : frames()) t += "  " + fr.text() + "\n";
    return t;
  }

 private:
  bool receive(char* at, std::size_t n) {
    while (n > 0) {
      const int got = recv(conn_, at, static_cast<int>(n), 0);
      if (got <= 0) return false;
      at += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  void read_frames() {
    for (;;) {
      std::string length;
      char c = 0;
      bool ok = true;
      while (ok && (ok = receive(&c, 1)) && c != '\n') length += c;
      std::string payload(ok ? std::stoull(length) : 0, '\0');
      if (!ok || !receive(payload.data(), payload.size())) break;
      Frame fr;
      for (std::size_t at = 0; at < payload.size();) {
        const std::size_t colon = payload.find(':', at);
        const std::size_t n = std::stoull(payload.substr(at, colon - at));
        fr.f.push_back(payload.substr(colon + 1, n));
        at = colon + 1 + n;
      }
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(fr));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  SOCKET listener_ = INVALID_SOCKET, conn_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  bool ended_ = false;
};

void set_env(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// The DPI of the display, as a per-monitor-aware process (this one) reads it.
int display_dpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

struct Found {
  DWORD pid;
  HWND hwnd;
};
BOOL CALLBACK find_window(HWND hwnd, LPARAM lp) {
  auto* found = reinterpret_cast<Found*>(lp);
  DWORD pid = 0;
  wchar_t name[64];
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == found->pid && GetClassNameW(hwnd, name, 64) > 0 && std::wstring(name) == L"NorvaneLauncherWindow") {
    found->hwnd = hwnd;
    return FALSE;
  }
  return TRUE;
}

// One run of the program with the stand-in planted, playing the page of the newest view.
class Window {
 public:
  // `plan`: the stand-in's failures (see standin.cpp); `base`: the launcher's --base.
  explicit Window(const std::wstring& plan = L"", const std::wstring& base = L"http://127.0.0.1:9/pack") {
    fs::create_directories(in.loader.parent_path());
    fs::copy_file(kStandIn, in.loader);
    EXPECT_EQ(fs::file_size(in.loader), WEBVIEW2_LOADER_IMAGE.size()) << "the program would replace the stand-in";
    set_env(L"NORVANE_WEBVIEW2_STANDIN", std::to_wstring(standin.port()));
    set_env(L"NORVANE_WEBVIEW2_STANDIN_PLAN", plan);
    run = std::make_unique<LauncherRun>(in.exe, std::vector<std::wstring>{L"--base", base}, in.errors);
    set_env(L"NORVANE_WEBVIEW2_STANDIN", L"");
    set_env(L"NORVANE_WEBVIEW2_STANDIN_PLAN", L"");
    connected = run->started() && standin.accept_from(*run);
  }
  ~Window() {
    // The program called nothing of the runtime that it has no business with.
    const auto unexpected = standin.all(kind_is("not-implemented"));
    for (const auto& fr : unexpected) ADD_FAILURE() << "the program called " << fr[1];
  }

  // Waits for a frame; fails the test (and gives the frames so far) when it does not come.
  Frame expect(const Match& match, const std::string& what, std::size_t from = 0) {
    // After one frame failed to come, the rest are not waited for.
    auto i = broken ? standin.find(match, from) : standin.wait_for(match, from);
    if (!i && broken) return Frame{{"<none>"}};
    if (!i) {
      broken = true;
      ADD_FAILURE() << "no " << what << "; the stand-in saw:\n"
                    << standin.dump() << "stderr: " << read_bytes(in.errors);
      return Frame{{"<none>"}};
    }
    cursor = *i + 1;
    return standin.at(*i);
  }

  // The page's invocation: what the bridge script sends for invoke(cmd, args), from `source`.
  std::uint64_t invoke(const std::string& cmd, json::Value args = json::Object{}, const std::string& source = kPage) {
    const std::uint64_t id = next_id++;
    standin.send({"message", source, json::write(json::Object{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}})});
    return id;
  }
  // The reply to invocation `id` on the current page, parsed.
  json::Value reply(std::uint64_t id) {
    const Frame fr = expect(
        [&](const Frame& f) {
          if (f.kind() != "post" || f[1] != std::to_string(view)) return false;
          auto m = json::parse(f[2]);
          return m && m->find("reply") != nullptr && m->find("reply")->as_u64() != nullptr &&
                 *m->find("reply")->as_u64() == id;
        },
        "reply to " + std::to_string(id), page_start);
    auto m = json::parse(fr.f.size() > 2 ? fr[2] : "{}");
    return m ? *m : json::Value(nullptr);
  }
  // The page as ui/app.js starts: its listens, then init.
  void start_page() {
    for (const char* event : {"status", "progress", "mode", "server", "pack", "account"}) {
      const auto id = invoke("plugin:event|listen", json::Object{{"event", std::string(event)}});
      const json::Value r = reply(id);
      EXPECT_EQ(json::write(r.find("ok") ? *r.find("ok") : json::Value()), "true") << event;
    }
    const json::Value init = reply(invoke("init"));
    const json::Value* value = init.find("value");
    ASSERT_NE(value, nullptr) << json::write(init);
    ASSERT_NE(value->find("launcherVersion"), nullptr) << json::write(init);
    EXPECT_EQ(*value->find("launcherVersion")->as_string(), version_text());
  }
  // A page has loaded (the first document at or after frame `from`): its view gets the page's
  // messages from now on, and its invocations count from 1.
  void page_loaded(std::size_t from = 0) {
    const Frame doc = expect([](const Frame& f) { return f.kind() == "document" && f[2] == kPage; }, "document", from);
    if (doc.f.size() > 1) view = std::atoi(doc[1].c_str());
    page_start = cursor;
    next_id = 1;
  }

  // The exit code, once the program has ended and everything the stand-in sent has come.
  long finish() {
    const long code = run->wait();
    EXPECT_TRUE(standin.wait_end());
    return code;
  }

  // The widths of the window's large and small icons, as the program's own process reads them.
  std::pair<int, int> icon_widths() {
    const std::size_t from = standin.count();
    standin.send({"icons"});
    const Frame fr = expect(kind_is("icons"), "icons", from);
    if (fr.f.size() < 4) return {0, 0};
    return {std::atoi(fr[2].c_str()), std::atoi(fr[3].c_str())};
  }

  HWND hwnd() {
    Found found{run->id(), nullptr};
    eventually([&] {
      EnumWindows(&find_window, reinterpret_cast<LPARAM>(&found));
      return found.hwnd != nullptr && IsWindowVisible(found.hwnd);
    });
    return found.hwnd;
  }

  Install in;
  StandIn standin;
  std::unique_ptr<LauncherRun> run;
  bool connected = false;
  bool broken = false;
  std::size_t cursor = 0;      // just after the last frame expect() found
  std::size_t page_start = 0;  // the first frame of the current page
  int view = 1;
  std::uint64_t next_id = 1;
};

#define START_WINDOW(w, ...)                                                                              \
  Window w{__VA_ARGS__};                                                                                  \
  ASSERT_TRUE(w.connected) << (w.run->started() ? "the program did not load the stand-in; stderr: "       \
                                                : "the program did not start: system error ")            \
                           << (w.run->started() ? read_bytes(w.in.errors) : std::to_string(w.run->start_error()))

std::string json_of(const json::Value& v, const char* key) {
  const json::Value* found = v.find(key);
  return found == nullptr ? "<none>" : json::write(*found);
}

// --- the page, the bridge and the window -------------------------------------------------------

TEST(Window, ServesThePageGivesItTheBridgeAndAnswersIt) {
  START_WINDOW(w);

  // The bridge is in place before the navigation, for the window "main" over WebView2's channel,
  // and every request of our origin goes through the program.
  const Frame script = w.expect(kind_is("script"), "bridge script");
  EXPECT_TRUE(script[3] == platform::bridge_script("main", "webview2")) << script[3].substr(0, 300);
  EXPECT_NE(script[3].find("const label = \"main\";"), std::string::npos);
  const std::size_t script_at = w.cursor;
  const Frame navigate = w.expect(kind_is("navigate"), "navigation", 0);
  EXPECT_GT(w.cursor, script_at) << "navigated before the bridge script was added";
  EXPECT_EQ(navigate[2], kPage);
  const Frame filter = w.expect(kind_is("filter"), "request filter", 0);
  EXPECT_EQ(filter[2], std::to_string(kContextAll));
  EXPECT_EQ(filter[3], "https://norvane.localhost/*");

  // The document goes through NavigationStarting, uncancelled.
  const Frame starting = w.expect(kind_is("navigation-starting"), "NavigationStarting", 0);
  EXPECT_EQ(starting[3], "0") << "the program cancelled its own page";
  w.page_loaded();

  // Every page file with its bytes and its type; a missing one is 404. The document came with the
  // navigation; the others as the page asks for them.
  struct PageFile {
    const char* path;
    fs::path source;
    const char* type;
  };
  const fs::path ui = NORVANE_UI_DIR, fonts = NORVANE_FONT_DIR;
  const PageFile files[] = {
      {"/index.html", ui / "index.html", "text/html"},
      {"/app.js", ui / "app.js", "text/javascript"},
      {"/style.css", ui / "style.css", "text/css"},
      {"/logo.png", ui / "logo.png", "image/png"},
      {"/bg.jpg", ui / "bg.jpg", "image/jpeg"},
      {"/fonts/PretendardVariable.woff2", fonts / "PretendardVariable.woff2", "font/woff2"},
      {"/fonts/LICENSE.txt", fonts / "LICENSE.txt", "text/plain"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    const std::string uri = std::string("https://norvane.localhost") + file.path;
    if (std::string_view(file.path) != "/index.html") {
      w.standin.send({"request", std::to_string(kContextAll), uri + "?v=2#top"});
    }
    const Frame r = w.expect(
        [&](const Frame& f) { return f.kind() == "response" && f[3].starts_with(uri); }, "response", 0);
    if (r.f.size() < 8) continue;
    EXPECT_EQ(r[4], "200");
    EXPECT_EQ(r[6], std::string("Content-Type: ") + file.type);
    EXPECT_TRUE(r[7] == read_bytes(file.source)) << r[7].size() << " bytes served, " << fs::file_size(file.source)
                                                  << " in " << testing::text(file.source);
  }
  w.standin.send({"request", std::to_string(kContextAll), "https://norvane.localhost/missing.js"});
  const Frame missing = w.expect(
      [](const Frame& f) { return f.kind() == "response" && f[3].ends_with("/missing.js"); }, "404", 0);
  EXPECT_EQ(missing[4], "404");
  EXPECT_EQ(missing[7], "");

  // The page's start, as ui/app.js makes it: each reply carries its request's id.
  w.start_page();
  // The check's events reach the page (the site cannot be reached: they say so).
  for (const char* event : {"status", "mode"}) {
    w.expect(
        [&](const Frame& f) {
          auto m = json::parse(f.f.size() > 2 ? f[2] : "");
          return f.kind() == "post" && m && json_of(*m, "event") == "\"" + std::string(event) + "\"";
        },
        std::string("event ") + event, w.page_start);
  }
  // A refresh, one with its argument wrong, and an unknown command: answered, under their ids.
  const auto refresh = w.invoke("refresh", json::Object{{"full", false}});
  const auto wrong = w.invoke("refresh", json::Object{{"full", std::string("yes")}});
  const auto unknown = w.invoke("no_such_command");
  EXPECT_EQ(json_of(w.reply(refresh), "ok"), "true");
  const json::Value rejected = w.reply(wrong);
  EXPECT_EQ(json_of(rejected, "ok"), "false");
  EXPECT_EQ(json_of(rejected, "value"), "\"invalid args `full` for command `refresh`: expected a boolean\"");
  EXPECT_EQ(json_of(w.reply(unknown), "value"), "\"command no_such_command not found\"");

  // Nothing answers a page of another origin, a message that is no string, or one that is no
  // invocation; the next proper one is answered, so any answer to those would have come first.
  const std::size_t before = w.standin.count();
  for (const char* source : {"https://evil.example/index.html", "https://norvane.localhost.evil.example/",
                             "http://norvane.localhost/index.html", "about:blank"}) {
    w.invoke("plugin:event|listen", json::Object{{"event", "status"}}, source);
  }
  const auto as_object = w.next_id++;
  w.standin.send({"message-json", kPage,
                  json::write(json::Object{{"id", as_object}, {"cmd", "init"}, {"args", json::Object{}}})});
  w.standin.send({"message", kPage, "{\"id\": 77, \"cmd\": "});
  w.standin.send({"message", kPage, "{\"cmd\": \"init\"}"});
  const auto proper = w.invoke("plugin:event|listen", json::Object{{"event", "pack"}});
  w.reply(proper);
  for (std::size_t i = before; i < w.standin.count(); ++i) {
    const Frame fr = w.standin.at(i);
    auto m = json::parse(fr.kind() == "post" ? fr[2] : "");
    if (!m || m->find("reply") == nullptr) continue;
    EXPECT_EQ(*m->find("reply")->as_u64(), proper) << "answered: " << fr[2];
  }

  // The window: no caption bar, not resizable at its edges, no maximise box, a minimise box, the
  // program's icon.
  HWND hwnd = w.hwnd();
  ASSERT_NE(hwnd, nullptr);
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  RECT client, frame;
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.right - frame.left, client.right) << "a frame around the page";
  EXPECT_EQ(frame.bottom - frame.top, client.bottom) << "a caption bar or frame around the page";
  const POINT edges[] = {{frame.left, (frame.top + frame.bottom) / 2},
                         {frame.right - 1, (frame.top + frame.bottom) / 2},
                         {(frame.left + frame.right) / 2, frame.top},
                         {(frame.left + frame.right) / 2, frame.bottom - 1},
                         {frame.right - 1, frame.bottom - 1}};
  for (const POINT& p : edges) {
    DWORD_PTR hit = 0;
    ASSERT_NE(SendMessageTimeoutW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y), SMTO_ABORTIFHUNG, 10'000, &hit), 0);
    // All of it is the page: no edge to size it by, no caption.
    EXPECT_EQ(hit, static_cast<DWORD_PTR>(HTCLIENT)) << "at (" << p.x << ", " << p.y << ")";
  }
  const auto [big, small] = w.icon_widths();
  EXPECT_GT(big, 0) << "no large icon";
  EXPECT_GT(small, 0) << "no small icon";

  // Minimise, as the page's button asks: the window is iconic and the view stops drawing.
  EXPECT_EQ(json_of(w.reply(w.invoke("plugin:window|minimize")), "ok"), "true");
  EXPECT_TRUE(eventually([&] { return IsIconic(hwnd) != FALSE; })) << "not minimised";
  w.expect([](const Frame& f) { return f.kind() == "visible" && f[2] == "0"; }, "the view hidden", w.page_start);

  // quit ends the program with 0.
  w.invoke("quit");
  EXPECT_EQ(w.finish(), 0) << read_bytes(w.in.errors);
}

// --- sharp at every display scale --------------------------------------------------------------

// The inner size is 960 x 600 logical pixels at the display's scale, the view fills it, and the
// window is no larger (no frame). The run script runs this at 96 DPI and again at 144 DPI.
TEST(Window, ClientAreaIsTheLogicalSizeAtTheDisplaysScale) {
  const int dpi = display_dpi();
  if (const char* expected = std::getenv("NORVANE_EXPECT_DPI")) {
    ASSERT_EQ(dpi, std::atoi(expected)) << "the Wine prefix is not at the DPI the run asked for";
  }
  START_WINDOW(w);
  w.page_loaded();
  HWND hwnd = w.hwnd();
  ASSERT_NE(hwnd, nullptr);
  RECT client, frame;
  GetClientRect(hwnd, &client);
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(client.right, MulDiv(960, dpi, 96)) << "at " << dpi << " DPI";
  EXPECT_EQ(client.bottom, MulDiv(600, dpi, 96)) << "at " << dpi << " DPI";
  EXPECT_EQ(frame.right - frame.left, client.right);
  EXPECT_EQ(frame.bottom - frame.top, client.bottom);
  // The view's last bounds fill the client area.
  const auto bounds = w.standin.all(kind_is("bounds"));
  ASSERT_FALSE(bounds.empty());
  const Frame& last = bounds.back();
  EXPECT_EQ(last[2] + " " + last[3] + " " + last[4] + " " + last[5],
            "0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom));
  // The icons are drawn for that scale too (32 and 16 pixels at 96 DPI).
  const auto [big, small] = w.icon_widths();
  EXPECT_EQ(big, MulDiv(32, dpi, 96)) << "at " << dpi << " DPI";
  EXPECT_EQ(small, MulDiv(16, dpi, 96)) << "at " << dpi << " DPI";
}

// --- back after a self-update -----------------------------------------------------------------

// A profile still held by the old process's browser: the runtime fails the creation for a while
// with "invalid state" or "busy"; the program tries again and its window comes.
TEST(Window, StartsAfterTheRuntimeFailsForAWhile) {
  struct Case {
    const char* name;
    const wchar_t* plan;
    int environments, controllers;  // the attempts the plan takes; -1: any
  };
  const Case cases[] = {
      {"environment", L"environment=0x8007139F,0x8007139F;environment-done=0x800700AA", 4, 1},
      {"view", L"controller=0x800700AA;controller-done=0x8007139F,0x800700AA", -1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    START_WINDOW(w, c.plan);
    w.page_loaded();
    w.start_page();
    if (c.environments >= 0) {
      EXPECT_EQ(w.standin.all(kind_is("environment")).size(), static_cast<std::size_t>(c.environments));
    }
    EXPECT_EQ(w.standin.all(kind_is("controller")).size(), static_cast<std::size_t>(c.controllers));
    EXPECT_EQ(w.standin.all(kind_is("navigate")).size(), 1u);
    w.invoke("quit");
    EXPECT_EQ(w.finish(), 0) << read_bytes(w.in.errors);
  }
}

// A runtime that keeps failing so is given up after a while; one that is missing at once.
TEST(Window, GivesUpWith101OnARuntimeThatStaysBusyOrIsMissing) {
  {
    SCOPED_TRACE("busy for good");
    START_WINDOW(w, L"environment=0x8007139F*");
    EXPECT_EQ(w.finish(), 101);
    EXPECT_GE(w.standin.all(kind_is("environment")).size(), 2u) << "not tried again";
    EXPECT_TRUE(w.standin.all(kind_is("controller")).empty());
  }
  {
    SCOPED_TRACE("no runtime");
    START_WINDOW(w, L"environment=0x80070002*");
    EXPECT_EQ(w.finish(), 101);
    EXPECT_EQ(w.standin.all(kind_is("environment")).size(), 1u) << "tried again without a runtime";
    EXPECT_NE(read_bytes(w.in.errors).find("WebView2"), std::string::npos) << read_bytes(w.in.errors);
  }
}

// quit lets go of the profile: the view is closed before the process ends.
TEST(Window, QuitClosesTheViewBeforeTheProgramEnds) {
  START_WINDOW(w);
  w.page_loaded();
  w.start_page();
  w.invoke("quit");
  EXPECT_EQ(w.finish(), 0);
  EXPECT_EQ(w.standin.all(kind_is("close")).size(), 1u) << w.standin.dump();
}

// --- a crashed page ----------------------------------------------------------------------------

// A render process that ended or hangs: the page is loaded again, and its start runs again.
TEST(Window, ReloadsThePageWhoseRenderProcessFailed) {
  for (int kind : {kRenderExited, kRenderUnresponsive}) {
    SCOPED_TRACE(kind);
    START_WINDOW(w);
    w.page_loaded();
    w.start_page();
    w.standin.send({"fail", std::to_string(kind)});
    w.expect(kind_is("reload"), "reload", w.cursor);
    w.page_loaded(w.cursor);
    w.start_page();
    EXPECT_EQ(w.standin.all(kind_is("environment")).size(), 1u);
    w.invoke("quit");
    EXPECT_EQ(w.finish(), 0);
  }
}

// The browser process gone: a new environment and a new view, made as the first, serve the page.
TEST(Window, MakesTheViewAgainWhenTheBrowserProcessEnded) {
  START_WINDOW(w);
  w.page_loaded();
  w.start_page();
  const std::size_t failed_at = w.standin.count();
  w.standin.send({"fail", std::to_string(kBrowserExited)});
  const Frame environment = w.expect(kind_is("environment"), "a new environment", failed_at);
  EXPECT_EQ(environment[1], "2");
  w.expect(kind_is("controller"), "a new view", failed_at);
  w.expect([](const Frame& f) { return f.kind() == "script" && f[1] == "2"; }, "the bridge in the new view",
           failed_at);
  w.expect([](const Frame& f) { return f.kind() == "navigate" && f[1] == "2"; }, "the new view's navigation",
           failed_at);
  const Frame page = w.expect(
      [](const Frame& f) { return f.kind() == "response" && f[1] == "2" && f[2] == std::to_string(kContextDocument); },
      "the page served again", failed_at);
  EXPECT_EQ(page[4], "200");
  w.page_loaded(failed_at);
  EXPECT_NE(w.view, 1) << "the page came back in the view whose browser ended";
  w.start_page();
  EXPECT_EQ(json_of(w.reply(w.invoke("plugin:window|minimize")), "ok"), "true");
  w.invoke("quit");
  EXPECT_EQ(w.finish(), 0);
}

// --- the window itself -------------------------------------------------------------------------

// Whether the window thread of `hwnd` is in the system's move loop.
bool moving(HWND hwnd) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info) && (info.flags & GUI_INMOVESIZE) != 0;
}
// The page's press reaches the program late: a drag request that comes after the button went up
// starts no move; one while it is held does, and ends when it is let go.
TEST(Window, DragHandleMovesTheWindowOnlyWhileTheButtonIsDown) {
  START_WINDOW(w);
  w.page_loaded();
  w.start_page();
  HWND hwnd = w.hwnd();
  ASSERT_NE(hwnd, nullptr);
  RECT r;
  GetWindowRect(hwnd, &r);
  SetCursorPos((r.left + r.right) / 2, r.top + 20);
  const auto button = [&](const char* state) {
    const std::size_t from = w.standin.count();
    w.standin.send({"button", state});
    w.expect([&](const Frame& f) { return f.kind() == "button" && f[2] == state; }, std::string("button ") + state,
             from);
  };
  // The drag request, then a second request behind it: the program takes its window's messages in
  // order, so once the second is answered a move the first started is under way.
  const auto drag = [&] {
    w.invoke("plugin:window|start_dragging");
    w.reply(w.invoke("plugin:event|unlisten", json::Object{{"event", "status"}, {"eventId", 1}}));
  };

  {
    SCOPED_TRACE("button up");
    button("down");
    button("up");
    drag();
    EXPECT_FALSE(moving(hwnd)) << "a move started after the button was up";
    if (moving(hwnd)) {
      button("down");
      button("up");
      eventually([&] { return !moving(hwnd); });
    }
  }
  {
    SCOPED_TRACE("button held");
    button("down");
    drag();
    EXPECT_TRUE(eventually([&] { return moving(hwnd); })) << "no move while the button is down";
    button("up");
    EXPECT_TRUE(eventually([&] { return !moving(hwnd); })) << "the move did not end with the button";
  }
  w.invoke("quit");
  EXPECT_EQ(w.finish(), 0);
}

// Developer tools are off in every build but a Debug one, before the page loads.
TEST(Window, DeveloperToolsAreOffBeforeThePageLoads) {
  START_WINDOW(w);
  const Frame navigate = w.expect(kind_is("navigate"), "navigation");
  EXPECT_EQ(navigate[3], "0") << "developer tools on when the page was opened";
  const auto set = w.standin.all(
      [](const Frame& f) { return f.kind() == "setting" && f[2] == "AreDevToolsEnabled"; });
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0][3], "0");
  w.invoke("quit");
  EXPECT_EQ(w.finish(), 0);
}

}  // namespace
}  // namespace norvane

// Per-monitor aware, so that sizes read from the program's window are physical pixels.
int main(int argc, char** argv) {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = reinterpret_cast<SetContext>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")))) {
    set(reinterpret_cast<HANDLE>(-4));  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
