// The check and play jobs end to end on Windows, as far as Wine 10 goes: a loopback distribution
// site in this process serves a pack and a Prism archive that holds the Win32 stand-in Prism and
// game; the jobs run as the program starts them, with a recording handle in place of the window.
//
// What Wine cannot show, and so what this does not check: Prism's progress dialog read through UI
// Automation (Wine has no patterns and no process-id condition), so the launcher sees no progress
// and gives up on it after 8 s; whether a transparent window is invisible on screen (the alpha and
// the styles are read back instead).

// cpp-httplib brings winsock2.h, which must come before windows.h.
#include "support/http_server.h"

#include <windows.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/path_text.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/state.h"
#include "desktop_windows/support.h"
#include "main/jobs.h"
#include "platform/wide_windows.h"
#include "standin/standin.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RecordedEvent;
using testing::RecordingHandle;
using testing::TempDir;
using testing::wait_until;
namespace win = testing::desktop_windows;

constexpr const char* kPlayer = "StandinPlayer";
constexpr const char* kPlayerId = "0f5d1e7c2b9a4c8e9d3f6a1b2c3d4e5f";
constexpr const char* kServer = "127.0.0.1:1";  // nobody listens: the status ping fails at once
constexpr const char* kKey = "key_key.norvane.map";
constexpr const char* kKeyValue = "key.keyboard.m";
// Generous: every step under Wine on two loaded cores stays far below it.
constexpr auto kLimit = std::chrono::milliseconds(180s);

// Bytes that differ from file to file, so that a mixed-up file fails its hash.
std::string content_of(std::string_view name, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(name[i % name.size()] + i * 13 + (i >> 9));
  return out;
}

// Every file below `dir` as a ZIP archive, named relative to it with "/".
std::string zip_folder(const fs::path& dir, const fs::path& scratch) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      files.emplace_back(path_to_utf8(fs::relative(e.path(), dir).generic_string<char8_t>()), testing::read_file(e.path()));
    }
  }
  const fs::path archive = scratch / "prism.zip";
  int error = 0;
  zip_t* za = zip_open(path_to_utf8(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open " + std::to_string(error));
  for (const auto& [name, data] : files) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (src == nullptr || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error(zip_strerror(za));
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close");
  return testing::read_file(archive);
}

// The site: manifest.json, the pack files (the large one in two parts) and the Prism archive.
struct Site {
  struct File {
    std::string p;
    std::string content;
    int parts = 1;
    bool once = false;
  };
  std::vector<File> files = {
      {"mods/norvane-core-2.4.1.jar", content_of("norvane-core", 2'000'000), 2},
      {"config/norvane-core.toml", "[world]\nfog = true\n"},
      {"options.txt", "lang:ko_kr\n" + std::string(kKey) + ":key.keyboard.unknown\n", 1, true},
  };
  std::map<std::string, std::string> served;  // by path on the site
  testing::LoopbackServer srv;

  explicit Site(const fs::path& scratch) {
    json::Array entries;
    for (const File& f : files) {
      json::Array urls;
      const std::size_t step = (f.content.size() + f.parts - 1) / f.parts;
      for (int i = 0; i < f.parts; ++i) {
        const std::string at = "pack/" + f.p + (f.parts == 1 ? "" : ".part" + std::to_string(i + 1));
        served[at] = f.content.substr(i * step, step);
        urls.emplace_back(at);  // relative: resolved against the base address
      }
      json::Object entry{{"p", f.p}, {"h", testing::sha1_hex_of(f.content)},
                         {"s", static_cast<std::uint64_t>(f.content.size())}, {"u", std::move(urls)}};
      if (f.once) entry["once"] = true;
      entries.emplace_back(std::move(entry));
    }
    served["prism/prism-demo.zip"] = zip_folder(win::standin_dir(), scratch);
    srv.server().Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = served.find(req.matches[1]);
      if (it == served.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    srv.start();
    served["manifest.json"] = json::write(json::Object{
        {"title", "Norvane II"},
        {"packVersion", "2.4.1"},
        {"minecraft", "1.21.1"},
        {"fabricLoader", "0.16.9"},
        {"server", json::Object{{"name", "Norvane II 데모 서버"}, {"address", kServer}}},
        {"prism", json::Object{{"version", "8.4-demo"}, {"url", srv.url("prism/prism-demo.zip")}}},
        {"files", std::move(entries)},
        {"keys", json::Object{{kKey, kKeyValue}}},
    });
    set_base_override(srv.base());
  }
};

std::string field(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f != nullptr && f->as_string() != nullptr ? *f->as_string() : "";
}

// Records when each event came, so that the no-progress rule's wait can be measured, and lets the
// test look at the desktop at the moment a status goes out, on the job's thread.
class TimedHandle : public RecordingHandle {
 public:
  std::function<void(const std::string& text)> on_status;  // set before the job starts

  void emit(std::string_view event, const json::Value& payload) override {
    if (event == "status" && on_status) on_status(field(payload, "text"));
    // One lock around both, so that the times stay in step with the events of any thread.
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    RecordingHandle::emit(event, payload);
  }
  // When the event at `index` of events() came.
  Clock::time_point time_of(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return times_.at(index);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// The index in events() of the first status with this text at or after `from`; none when there is none.
std::optional<std::size_t> status_index(const RecordingHandle& h, std::string_view text, std::size_t from = 0) {
  const auto events = h.events();
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].name == "status" && field(events[i].payload, "text") == text) return i;
  }
  return std::nullopt;
}

// The job's end: start_job emits the first mode before it takes `busy`, the job-end wrapper the
// last after it frees it; every mode in between carries busy.
bool job_ended(const RecordingHandle& h, std::size_t from) {
  const auto timeline = h.timeline();
  int idle = 0;
  for (std::size_t i = from; i < timeline.size(); ++i) {
    if (timeline[i].starts_with("mode ") && timeline[i].find(R"("busy":false)") != std::string::npos) ++idle;
  }
  return idle >= 2;
}

// The timeline from `from` on, reduced to what does not depend on timing: statuses, modes, the
// pack and the window calls. Download reports count once per run of them; the account, meta,
// server and progress events are left out, and so are the "Loading Minecraft" statuses, of which
// there are as many as the launcher's one-second looks fall into the game's splash.
std::vector<std::string> significant(const RecordingHandle& h, std::size_t from) {
  std::vector<std::string> out;
  const auto events = h.events();
  const auto timeline = h.timeline();
  std::size_t e = 0;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    const bool is_event = !timeline[i].starts_with("window ");
    const RecordedEvent* event = is_event ? &events[e++] : nullptr;
    if (i < from) continue;
    std::string line = timeline[i];
    if (event != nullptr) {
      if (event->name != "status" && event->name != "mode" && event->name != "pack") continue;
      const std::string text = field(event->payload, "text");
      const std::string detail = field(event->payload, "detail");
      if (event->name == "status" && detail.starts_with("Loading Minecraft")) continue;
      if (event->name == "status" && (text.starts_with("업데이트 ") || (text == "Prism 설치" && !detail.empty()))) {
        line = "status " + text.substr(0, text.find(' ')) + " (reports)";
      }
    }
    if (out.empty() || out.back() != line) out.push_back(line);
  }
  return out;
}

void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(platform::to_wide(name).c_str(), platform::to_wide(value).c_str());
}

// Prism's progress dialog, shown; none while it is not.
std::optional<win::Window> progress_dialog(std::uint32_t prism) {
  for (const auto& w : win::windows()) {
    if (w.pid == prism && w.class_name == "ProgressDialog" && w.visible) return w;
  }
  return std::nullopt;
}

std::uint32_t number_after(const std::vector<std::string>& lines, std::string_view prefix) {
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) return static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size())));
  }
  return 0;
}

// The data folder directly in a fresh folder, or below a Hangul-named one.
class PlayOnWindows : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayOnWindows, CheckThenPlayInstallsRevealsAfterNoProgressAndWatchesTheGameToItsEnd) {
  if (!win::show_events_delivered()) GTEST_SKIP() << "this Wine sends no window-show events (Wine 10 does)";
  TempDir tmp;
  const fs::path data = tmp.path() / path_from_utf8(GetParam()) / "NorvaneData";
  set_data_dir_for_tests(data);
  // The stand-ins read their knobs with the narrow C library: these paths stay ASCII.
  const fs::path standin_log = tmp / "standin.log";
  const fs::path game_gate = tmp / "game-may-start";
  set_env("NORVANE_STANDIN_LOG", path_to_utf8(standin_log));
  set_env("NORVANE_STANDIN_GAME_AFTER", path_to_utf8(game_gate));
  set_env("NORVANE_STANDIN_STEP_MS", "50");
  set_env("NORVANE_STANDIN_SPLASH_MS", "1500");
  set_env("NORVANE_STANDIN_GAME_SECONDS", "3");

  Site site(tmp.path());
  // Signed in before, as the stand-in's sign-in leaves Prism's folder.
  testing::write_file(prism_dir() / "accounts.json",
                      json::write(json::Object{{"accounts", json::Array{json::Object{
                                                    {"active", true},
                                                    {"profile", json::Object{{"id", kPlayerId}, {"name", kPlayer}}},
                                                    {"type", "MSA"}}}},
                                               {"formatVersion", 3}}));
  TimedHandle h;
  App st;
  st.memory.set(4096);

  // ---- the check: not installed yet, signed in
  start_check(h, st, false);
  ASSERT_TRUE(wait_until([&] { return job_ended(h, 0); }, kLimit));
  EXPECT_EQ(significant(h, 0), (std::vector<std::string>{
                                   R"(mode {"busy":false,"mode":"wait"})",
                                   R"(status {"detail":"","text":"확인 중","tone":""})",
                                   R"(pack {"detail":"2MB","state":"설치 필요","tone":"warn","version":"2.4.1"})",
                                   R"(status {"detail":"2MB","text":"설치 필요","tone":"warn"})",
                                   R"(mode {"busy":true,"mode":"play"})",
                                   R"(mode {"busy":false,"mode":"play"})",
                               }));
  EXPECT_EQ(h.events_named("account").at(0).text(),
            "account " + json::write(json::Object{{"id", kPlayerId}, {"name", kPlayer}}));
  ASSERT_TRUE(wait_until([&] { return !st.ping_in_flight.load(); }, kLimit));

  // ---- the play job
  // What the desktop holds as the launcher says the game runs, and again as it says it is ready.
  std::atomic<std::uint32_t> game{0};
  std::atomic<HANDLE> game_process{nullptr};
  std::atomic<bool> window_up_at_running{false}, game_ended_at_ready{false};
  h.on_status = [&](const std::string& text) {
    if (text == "실행 중") {
      auto w = win::window_of(game.load(), standin::kGameTitle);
      window_up_at_running = w && w->visible;
    }
    HANDLE process = game_process.load();
    if (text == "준비" && process != nullptr) game_ended_at_ready = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  };
  const std::size_t play_from = h.timeline().size();
  const std::size_t play_events = h.events().size();
  start_play(h, st);

  // Prism started from its new folder with the instance, the server and the account.
  ASSERT_TRUE(wait_until([&] { return fs::exists(standin_log) && !win::log_lines(standin_log).empty(); }, kLimit));
  EXPECT_EQ(win::log_lines(standin_log).at(0), std::string("start -l norvane -s ") + kServer + " -a " + kPlayer);

  // Its progress dialog is kept out of sight by the show hook.
  std::optional<win::Window> dialog;
  bool shown_again = false;
  auto last_show = Clock::now();
  bool hidden = false;
  ASSERT_TRUE(wait_until(
      [&] {
        // The hook's time is over once the launcher has given up on the dialog.
        if (status_index(h, "실행 실패", play_events)) return true;
        dialog = std::nullopt;
        for (const auto& w : win::windows()) {
          if (w.class_name == "ProgressDialog" && w.visible) dialog = w;
        }
        if (!dialog) return false;
        hidden = win::alpha(dialog->hwnd) == 0;
        if (hidden) return true;
        // Shown before the watch began (the stand-in shows it at once, Prism itself takes
        // seconds): shown again, as the hook would see a later window of Prism.
        if (Clock::now() - last_show > 2s) {
          shown_again = true;
          last_show = Clock::now();
          ShowWindow(dialog->hwnd, SW_HIDE);
          ShowWindow(dialog->hwnd, SW_SHOWNOACTIVATE);
        }
        return false;
      },
      kLimit));
  ASSERT_TRUE(hidden) << "Prism's progress dialog was not made transparent before the launcher gave up on it";
  if (shown_again) std::cout << "[ note ] the progress dialog showed before the hook watched; shown again\n";
  const std::uint32_t prism = dialog->pid;
  EXPECT_EQ(win::ex_style(dialog->hwnd) & (WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW),
            static_cast<std::uint64_t>(WS_EX_LAYERED | WS_EX_TOOLWINDOW));

  // No progress can be read under Wine: after 8 s of the launcher's clock it gives up on the
  // dialog and shows Prism's windows again.
  std::optional<std::size_t> failed;
  ASSERT_TRUE(wait_until([&] { return (failed = status_index(h, "실행 실패", play_events)).has_value(); }, kLimit));
  EXPECT_EQ(h.events().at(*failed).text(), R"(status {"detail":"Prism 창 확인","text":"실행 실패","tone":"bad"})");
  const auto launched = status_index(h, "실행", play_events);
  ASSERT_TRUE(launched.has_value());
  EXPECT_GE(h.time_of(*failed) - h.time_of(*launched), 8s);
  ASSERT_TRUE(progress_dialog(prism).has_value()) << "the game is held back, so the dialog stays";
  EXPECT_EQ(win::alpha(dialog->hwnd), 255);
  EXPECT_EQ(win::ex_style(dialog->hwnd) & (WS_EX_LAYERED | WS_EX_TOOLWINDOW),
            static_cast<std::uint64_t>(WS_EX_LAYERED | WS_EX_TOOLWINDOW));

  // Now the game: its window is found, the job waits for its end and is ready again.
  testing::write_file(game_gate, "");
  ASSERT_TRUE(wait_until([&] { return (game = number_after(win::log_lines(standin_log), "game ")) != 0; }, kLimit));
  // Opened while the game shows its splash: it runs for seconds more.
  game_process = OpenProcess(SYNCHRONIZE, FALSE, game.load());
  ASSERT_NE(game_process.load(), nullptr);
  ASSERT_TRUE(wait_until([&] { return job_ended(h, play_from); }, kLimit));
  EXPECT_EQ(significant(h, play_from),
            (std::vector<std::string>{
                R"(mode {"busy":false,"mode":"wait"})",
                R"(status {"detail":"","text":"Prism 설치","tone":""})",
                "status Prism (reports)",
                R"(status {"detail":"","text":"파일 검사","tone":""})",
                R"(mode {"busy":true,"mode":"cancel"})",
                "status 업데이트 (reports)",
                R"(mode {"busy":true,"mode":"wait"})",
                R"(pack {"detail":"","state":"최신","tone":"ok","version":"2.4.1"})",
                R"(status {"detail":"","text":"실행","tone":""})",
                R"(status {"detail":"Prism 창 확인","text":"실행 실패","tone":"bad"})",
                R"(status {"detail":"","text":"실행 중","tone":"ok"})",
                R"(mode {"busy":true,"mode":"running"})",
                "window minimize",
                "window unminimize",
                "window set_focus",
                R"(status {"detail":"","text":"준비","tone":"ok"})",
                R"(mode {"busy":true,"mode":"play"})",
                R"(mode {"busy":false,"mode":"play"})",
            }));

  // What the stand-ins did: Prism went through its stages, started the game and ended (Prism
  // closes after a launch, as configured); the game showed its splash and window and ended.
  EXPECT_TRUE(window_up_at_running.load()) << "the game's own window, not its splash";
  EXPECT_TRUE(game_ended_at_ready.load()) << "ready only once the game has ended";
  CloseHandle(game_process.load());
  const auto lines = win::log_lines(standin_log);
  auto place = [&](std::string_view event) { return std::ranges::find(lines, event) - lines.begin(); };
  // Prism's and the game's lines interleave as the two processes run; each one's own order holds.
  for (auto [before, after] : {std::pair{"stage Preparing", "exit"}, {"splash", "window"}, {"window", "game end"}}) {
    EXPECT_LT(place(before), place(after)) << before << " before " << after << " in\n" << ::testing::PrintToString(lines);
  }
  EXPECT_LT(place("game end"), std::ssize(lines));

  // The pack: every file there with the manifest's bytes, recorded, the default key written.
  const State state = load_state();
  EXPECT_EQ(state.pack, "2.4.1");
  for (const Site::File& f : site.files) {
    const fs::path local = *pack_file_path(f.p);
    ASSERT_TRUE(fs::exists(local)) << f.p;
    const std::string bytes = testing::read_file(local);
    if (f.once) {
      EXPECT_EQ(bytes, "lang:ko_kr\n" + std::string(kKey) + ":" + kKeyValue + "\n");
    } else {
      EXPECT_EQ(bytes, f.content) << f.p;
    }
    ASSERT_TRUE(state.files.contains(f.p)) << f.p;
    EXPECT_EQ(state.files.at(f.p).sha1, testing::sha1_hex_of(f.content)) << f.p;
    EXPECT_EQ(state.files.at(f.p).size, f.content.size()) << f.p;
  }
  EXPECT_EQ(state.keys_applied, std::vector<std::string>{std::string(kKey) + "=" + kKeyValue});

  // Prism: the archive's programs in place, its version recorded, configured for the instance.
  for (const fs::path rel : {"prismlauncher.exe", "java/bin/java.exe"}) {
    EXPECT_EQ(testing::read_file(prism_dir() / rel), testing::read_file(win::standin_dir() / rel)) << rel;
  }
  EXPECT_EQ(testing::read_file(prism_dir() / ".version"), "8.4-demo");
  EXPECT_NE(testing::read_file(prism_dir() / "accounts.json").find(kPlayer), std::string::npos);
  const std::string cfg = testing::read_file(prism_dir() / "prismlauncher.cfg");
  for (const char* line : {"[General]", "Language=ko", "CloseAfterLaunch=true", "AutomaticJavaDownload=true"}) {
    EXPECT_NE(cfg.find(line), std::string::npos) << line << " in\n" << cfg;
  }
  const std::string instance = testing::read_file(instance_dir() / "instance.cfg");
  for (const char* line : {"name=Norvane II", "MaxMemAlloc=4096", "OverrideMemory=true", "InstanceType=OneSix"}) {
    EXPECT_NE(instance.find(line), std::string::npos) << line << " in\n" << instance;
  }
  auto mmc = json::parse(testing::read_file(instance_dir() / "mmc-pack.json"));
  ASSERT_TRUE(mmc.has_value());
  std::map<std::string, std::string> components;
  for (const auto& c : *mmc->find("components")->as_array()) components[field(c, "uid")] = field(c, "version");
  EXPECT_EQ(components["net.minecraft"], "1.21.1");
  EXPECT_EQ(components["net.fabricmc.fabric-loader"], "0.16.9");

  const auto log = testing::log_lines();
  for (const char* line : {"Prism 8.4-demo 설치", "Prism 창 표시 (진행 없음)", "게임 종료"}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
  ASSERT_TRUE(wait_until([&] { return !st.ping_in_flight.load(); }, kLimit));
}

INSTANTIATE_TEST_SUITE_P(DataFolders, PlayOnWindows, ::testing::Values("", "노르바네 게임 폴더"),
                         [](const auto& info) { return info.index == 0 ? "Plain" : "BelowAHangulFolder"; });

}  // namespace
}  // namespace norvane
