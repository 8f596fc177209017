#include "main/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/build_info.h"
#include "core/paths.h"
#include "core/server_status.h"
#include "core/state.h"
#include "support/game_server.h"
#include "support/pack_site.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingHandle;
using testing::TempDataDir;
using testing::wait_until;

TEST(MemoryCycle, KeptSizesLeaveThreeGigabytesFree) {
  struct Case {
    std::uint64_t total_mb;
    std::vector<std::uint32_t> kept;
  } cases[] = {
      {0, {4096}},
      {7167, {4096}},  // not even 4096 fits: the smallest size stays
      {7168, {4096}},
      {8000, {4096}},
      {9215, {4096}},
      {9216, {4096, 6144}},
      {12288, {4096, 6144, 8192}},
      {16384, {4096, 6144, 8192, 10240, 12288}},  // also what a failed memory query gives
      {19455, {4096, 6144, 8192, 10240, 12288}},
      {19456, {4096, 6144, 8192, 10240, 12288, 16384}},
      {65536, {4096, 6144, 8192, 10240, 12288, 16384}},
  };
  for (const auto& c : cases) EXPECT_EQ(kept_memory_sizes(c.total_mb), c.kept) << c.total_mb;
}

TEST(MemoryCycle, NextSetting) {
  struct Case {
    std::uint64_t total_mb;
    std::uint32_t current;
    std::uint32_t next;
  } cases[] = {
      {8000, 4096, 4096},     // one kept size: every step stays there
      {8000, 8192, 4096},
      {12288, 4096, 6144},
      {12288, 6144, 8192},
      {12288, 8192, 4096},    // after the last, the first
      {16384, 12288, 4096},
      {16384, 16384, 4096},   // a size the machine has no room for
      {16384, 5000, 4096},    // a size from launcher.json outside the steps
      {32768, 12288, 16384},
      {32768, 16384, 4096},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_memory_mb(c.current, c.total_mb), c.next) << c.total_mb << " MB, from " << c.current;
  }
}

TEST(MemoryCycle, StoresTheSettingAndWritesLauncherJson) {
  TempDataDir dir;
  App st;
  st.memory.set(4096);
  EXPECT_EQ(cycle_memory(st, 16384), 6144u);
  EXPECT_EQ(st.memory.get(), 6144u);
  EXPECT_EQ(testing::read_file(launcher_json_path()), R"({"memoryMb":6144})");  // 17 characters, no line end

  // The whole file is replaced, however long it was.
  testing::write_file(launcher_json_path(), R"({"memoryMb":16384,"other":"a long value that must go"})");
  EXPECT_EQ(cycle_memory(st, 16384), 8192u);
  EXPECT_EQ(testing::read_file(launcher_json_path()), R"({"memoryMb":8192})");
}

TEST(MemoryCycle, AnUnsetSettingIsFirstReadFromLauncherJson) {
  struct Case {
    const char* stored;
    std::uint32_t next;
  } cases[] = {
      {R"({"memoryMb":6144})", 8192},   // a kept size: the one after it
      {R"({"memoryMb":12288})", 4096},  // the last kept size on this machine: back to the first
      {R"({"memoryMb":5000})", 4096},   // outside the steps: the first kept size
  };
  for (const auto& c : cases) {
    TempDataDir dir;
    testing::write_file(launcher_json_path(), c.stored);
    App st;
    EXPECT_EQ(cycle_memory(st, 16384), c.next) << c.stored;
    EXPECT_EQ(st.memory.get(), c.next) << c.stored;
  }
}

TEST(VersionText, CenturyThenDateThenFive) {
  EXPECT_EQ(version_text("2612050227"), "2026.12.05.5");
  EXPECT_EQ(version_text("0001020000"), "2000.01.02.5");
}

TEST(MemoryCycle, AFailedWriteKeepsTheNewSettingForThisRun) {
  TempDataDir dir;
  // The data folder's place is taken by a file: neither the folder nor launcher.json can be made.
  testing::write_file(data_dir(), "not a folder");
  App st;
  st.memory.set(6144);
  EXPECT_EQ(cycle_memory(st, 12288), 8192u);
  EXPECT_EQ(st.memory.get(), 8192u);
}

// One invocation's outcome.
struct Answer {
  std::shared_ptr<std::optional<Result<json::Value>>> got = std::make_shared<std::optional<Result<json::Value>>>();
  platform::Reply reply() const {
    auto g = got;
    return platform::Reply([g](Result<json::Value> r) { *g = std::move(r); });
  }
  bool answered() const { return got->has_value(); }
  json::Value value() const { return got->value().value(); }
  std::string error() const { return got->value().error(); }
};

struct Dispatch : ::testing::Test {
  TempDataDir dir;
  RecordingHandle handle;
  std::shared_ptr<App> st = std::make_shared<App>();

  Answer call(std::string_view cmd, json::Value args = json::Object{}, bool* handled = nullptr) {
    Answer a;
    bool h = invoke_handler(handle, st, cmd, args, a.reply());
    if (handled != nullptr) *handled = h;
    return a;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : handle.events()) out.push_back(e.text());
    return out;
  }
};

TEST_F(Dispatch, OnlyTheEightNamesAreHandled) {
  for (const char* cmd : {"Init", "QUIT", "refresh ", "", "open", "plugin:window|close", "cycleMemory"}) {
    bool handled = true;
    Answer a = call(cmd, json::Object{{"full", true}}, &handled);
    EXPECT_FALSE(handled) << cmd;
    EXPECT_FALSE(a.answered()) << cmd;
  }
  EXPECT_TRUE(handle.events().empty());
  EXPECT_TRUE(handle.exit_codes().empty());
  EXPECT_FALSE(st->cancel);
}

TEST_F(Dispatch, RefreshNeedsABooleanFull) {
  const json::Value bad[] = {json::Object{}, json::Object{{"full", "true"}}, json::Object{{"full", 1}},
                             json::Object{{"full", nullptr}}, json::Value(nullptr), json::Value(true)};
  for (const auto& args : bad) {
    bool handled = false;
    Answer a = call("refresh", args, &handled);
    EXPECT_TRUE(handled) << json::write(args);
    ASSERT_TRUE(a.answered());
    EXPECT_TRUE(a.error().starts_with("invalid args `full` for command `refresh`")) << a.error();
  }
  EXPECT_TRUE(handle.events().empty()) << "nothing may start";
  EXPECT_FALSE(st->busy);
}

TEST_F(Dispatch, RefreshStartsACheck) {
  st->busy = true;  // a job runs: the start is refused after its mode event, and nothing else happens
  Answer a = call("refresh", json::Object{{"full", true}});
  EXPECT_EQ(a.value(), json::Value(nullptr));
  EXPECT_EQ(events(), std::vector<std::string>{R"(mode {"busy":true,"mode":"wait"})"});
}

TEST_F(Dispatch, QuitSetsCancelAndEndsTheProgramWithZero) {
  Answer a = call("quit");
  EXPECT_EQ(a.value(), json::Value(nullptr));
  EXPECT_TRUE(st->cancel);
  EXPECT_EQ(handle.exit_codes(), std::vector<int>{0});
}

TEST_F(Dispatch, InitRepliesVersionAndWholeGigabytes) {
  struct Case {
    std::uint32_t memory_mb;
    std::uint64_t gb;
  } cases[] = {{10240, 10}, {5000, 4}, {4096, 4}, {16383, 15}};
  for (const auto& c : cases) {
    handle.clear();
    st->busy = true;
    st->memory.set(c.memory_mb);
    Answer a = call("init");
    ASSERT_TRUE(a.answered());
    EXPECT_EQ(a.value(), json::Value(json::Object{{"launcherVersion", version_text()}, {"memory", c.gb}}))
        << json::write(a.value());
    // The check start (refused here, as a job runs) still announced its mode.
    EXPECT_EQ(events(), std::vector<std::string>{R"(mode {"busy":true,"mode":"wait"})"});
  }
}

TEST_F(Dispatch, MainActionByMode) {
  // "cancel" only sets the flag: no start, no mode change, no event.
  st->mode.set("cancel");
  EXPECT_EQ(call("main_action").value(), json::Value(nullptr));
  EXPECT_TRUE(st->cancel);
  EXPECT_EQ(st->mode.get(), "cancel");
  EXPECT_TRUE(handle.events().empty());

  // Modes without an action do nothing at all.
  for (const char* mode : {"", "wait", "running", "Retry"}) {
    st->cancel = false;
    st->mode.set(mode);
    EXPECT_EQ(call("main_action").value(), json::Value(nullptr)) << mode;
    EXPECT_FALSE(st->cancel) << mode;
    EXPECT_EQ(st->mode.get(), mode);
  }
  EXPECT_TRUE(handle.events().empty());

  // "retry" starts a quick check (refused here, as a job runs).
  st->busy = true;
  st->mode.set("retry");
  EXPECT_EQ(call("main_action").value(), json::Value(nullptr));
  EXPECT_EQ(events(), std::vector<std::string>{R"(mode {"busy":true,"mode":"wait"})"});
}

TEST_F(Dispatch, MainActionPlayAndLoginStartTheirJobUnlessAJobRuns) {
  struct Case {
    const char* mode;
    const char* first_mode;
  } cases[] = {{"play", "wait"}, {"login", "cancel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string first = c.first_mode;
    // A job runs: one mode event with busy true, nothing started, the cancel kept.
    handle.clear();
    st->busy = true;
    st->cancel = true;
    st->mode.set(c.mode);
    EXPECT_EQ(call("main_action").value(), json::Value(nullptr));
    EXPECT_EQ(events(), std::vector<std::string>{R"(mode {"busy":true,"mode":")" + first + R"("})"});
    EXPECT_EQ(st->mode.get(), first);
    EXPECT_TRUE(st->cancel);

    // No job runs: the job starts with its first mode, clears the cancel and ends its way (here
    // without a kept manifest).
    st->busy = false;
    st->mode.set(c.mode);
    handle.clear();
    EXPECT_EQ(call("main_action").value(), json::Value(nullptr));
    ASSERT_TRUE(wait_until([&] { return handle.events_named("mode").size() == 3; }));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"(mode {"busy":false,"mode":")" + first + R"("})",
                            R"J(status {"detail":"manifest 없음","text":"오류","tone":"bad"})J",
                            R"(progress {"indeterminate":false,"value":-1.0})",
                            R"(mode {"busy":false,"mode":"retry"})",
                            R"(mode {"busy":false,"mode":"retry"})",
                        }));
    EXPECT_FALSE(st->cancel);
    ASSERT_TRUE(wait_until([&] { return !st->busy.load(); }));
  }
}

TEST_F(Dispatch, MainActionCancelStopsTheRunningPlay) {
  testing::PackSite site;
  // The one file is answered once the cancel has been pressed: it is finished and kept all the same.
  site.add("mods/a.jar", "a").before_answer = [&] { wait_until([&] { return st->cancel.load(); }); };
  site.start();
  Manifest m;
  m.packVersion = "1";
  m.prism.version = "9.9";
  PackFile f = testing::pack_file("mods/a.jar", "a");
  f.u = {"files/mods/a.jar"};
  m.files.push_back(f);
  st->manifest.set(m);
  st->memory.set(4096);
  testing::write_file(prism_exe_path(), "installed build");
  testing::write_file(prism_dir() / ".version", "9.9");

  st->mode.set("play");
  call("main_action");
  ASSERT_TRUE(wait_until([&] { return st->mode.get() == "cancel" && site.in_flight.load() == 1; }));
  EXPECT_EQ(call("main_action").value(), json::Value(nullptr));
  // The wrapper's last two events: "retry", not busy, twice.
  ASSERT_TRUE(wait_until([&] {
    auto modes = handle.events_named("mode");
    const std::string retry = R"(mode {"busy":false,"mode":"retry"})";
    return modes.size() >= 2 && modes.back().text() == retry && modes[modes.size() - 2].text() == retry;
  }));

  auto statuses = handle.events_named("status");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back().text(), R"J(status {"detail":"취소됨","text":"오류","tone":"bad"})J");
  EXPECT_EQ(st->mode.get(), "retry");
  EXPECT_EQ(parse_state(testing::read_file(state_path())).files.count("mods/a.jar"), 1u);
}

TEST_F(Dispatch, CycleMemoryRepliesGigabytesAndWritesTheSetting) {
  st->memory.set(4096);
  Answer a = call("cycle_memory");
  std::uint32_t expected = next_memory_mb(4096, machine_memory_mb());
  EXPECT_EQ(a.value(), json::Value(expected / 1024));
  EXPECT_EQ(st->memory.get(), expected);
  EXPECT_EQ(testing::read_file(launcher_json_path()), "{\"memoryMb\":" + std::to_string(expected) + "}");
  EXPECT_TRUE(handle.events().empty());
}

TEST_F(Dispatch, SkinNeedsATextId) {
  const json::Value bad[] = {json::Object{}, json::Object{{"id", 7}}, json::Object{{"id", nullptr}},
                             json::Object{{"ID", "abc"}}};
  for (const auto& args : bad) {
    Answer a = call("skin", args);
    ASSERT_TRUE(a.answered()) << json::write(args);
    EXPECT_TRUE(a.error().starts_with("invalid args `id` for command `skin`")) << a.error();
  }
}

TEST_F(Dispatch, RefreshFullHashesWhatTheQuickCheckTrusts) {
  // On the disk the jar has changed since it was recorded, keeping its size: only its time tells,
  // which the quick check does not look at.
  const std::string shipped = "the jar as shipped";
  const std::string changed = "the jar edited....";
  ASSERT_EQ(shipped.size(), changed.size());
  testing::PackSite site;
  const PackFile jar = testing::pack_file("mods/a.jar", shipped);
  site.srv.server().Get("/manifest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"title":"Norvane II","packVersion":"2.3.1","minecraft":"1.20.1","fabricLoader":"0.15.7",)"
                     R"("server":{"name":"Norvane","address":"127.0.0.1:1"},)"
                     R"("prism":{"version":"8.0","url":"https://example.invalid/prism.zip"},)"
                     R"("files":[{"p":"mods/a.jar","h":")" + jar.h + R"(","s":)" + std::to_string(jar.s) +
                         R"(,"u":["files/mods/a.jar"]}]})",
                     "application/json");
  });
  site.start();
  const fs::path local = *pack_file_path(jar.p);
  testing::write_file(local, shipped);
  State recorded;
  remember_file(recorded, jar);
  ASSERT_TRUE(save_state(recorded));
  testing::write_file(local, changed);
  testing::set_write_time(local, std::chrono::nanoseconds(recorded.files[jar.p].mtime_ns) + 1s);

  struct Case {
    bool full;
    const char* state;
  } cases[] = {{false, "최신"}, {true, "업데이트"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full ? "full" : "quick");
    handle.clear();
    EXPECT_EQ(call("refresh", json::Object{{"full", c.full}}).value(), json::Value(nullptr));
    // The job's three mode events, and the "server" event of the ping it starts (whose thread
    // still uses the handle until then).
    ASSERT_TRUE(wait_until([&] {
      return handle.events_named("mode").size() == 3 && handle.events_named("server").size() == 1;
    }));
    auto packs = handle.events_named("pack");
    ASSERT_EQ(packs.size(), 1u);
    const json::Value* state = packs[0].payload.find("state");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(json::write(*state), json::write(json::Value(c.state)));
  }
}

// --- The server poll ------------------------------------------------------------------------------

// A game server stand-in in the kept manifest and a job running, so that init starts no check and
// every ping the stand-in sees is the poll's. The poll thread never ends: the handle and the state
// it holds are never freed.
class ServerPoll : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kInterval{200};

  void SetUp() override {
    set_ping_timings({.connect = 3s, .read = 4s, .poll_interval = kInterval});
    st->busy = true;
    Manifest m;
    m.server.address = server.address();
    st->manifest.set(std::move(m));
  }
  void TearDown() override {
    // Quiet the poll before the stand-in goes: with no manifest it starts nothing more.
    st->manifest.set(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return !st->ping_in_flight.load(); }));
  }
  Answer init() {
    Answer a;
    EXPECT_TRUE(invoke_handler(handle, st, "init", json::Object{}, a.reply()));
    return a;
  }

  TempDataDir dir;
  testing::GameServerStandIn server{testing::replying(testing::reply_frame(R"({"players":{"max":8,"online":2}})"))};
  RecordingHandle& handle = *new RecordingHandle;
  std::shared_ptr<App> st = std::make_shared<App>();
};

TEST_F(ServerPoll, InitStartsIt) {
  ASSERT_TRUE(init().answered());
  // No check runs, yet the server is asked again and again.
  ASSERT_TRUE(wait_until([&] { return handle.events_named("server").size() >= 2; }));
  for (const auto& e : handle.events_named("server")) {
    EXPECT_EQ(json::write(e.payload.find("online") ? *e.payload.find("online") : json::Value()), "true");
    EXPECT_EQ(json::write(e.payload.find("players") ? *e.payload.find("players") : json::Value()), "2");
  }
}

TEST_F(ServerPoll, AReloadStartsNoSecondPoll) {
  const auto start = std::chrono::steady_clock::now();
  // The page loads, then is reloaded three times a quarter of an interval apart: each init answers.
  for (int load = 0; load < 4; ++load) {
    if (load > 0) std::this_thread::sleep_for(kInterval / 4);
    Answer a = init();
    ASSERT_TRUE(a.answered());
    EXPECT_EQ(a.value().find("launcherVersion") ? json::write(*a.value().find("launcherVersion")) : "",
              json::write(json::Value(version_text())));
  }
  ASSERT_TRUE(wait_until([&] { return server.connections() >= 6; }));
  const int pings = server.connections();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One poll sleeps a whole interval before each ping, so n pings take n intervals at least (one
  // more allowed for a sleep that ends a little early); a poll for each load pings four times as often.
  EXPECT_LE(pings, elapsed / kInterval + 1)
      << pings << " pings in " << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

}  // namespace
}  // namespace norvane
