/*
 * Exercises prepare_play end to end against a local PackSite that serves pack files, with a
 * RecordingHandle capturing the job's events and the data folder in a temporary directory. The
 * Play fixture builds a manifest whose Prism version matches the installed one. serve() adds each
 * file both to the manifest and to the site, and play() hands the manifest to the App before each
 * run, so edits between runs take effect. Tests hold answers through before_answer hooks to pin
 * down worker counts, cancels and failure order, then check the saved state on disk, the log lines
 * and the event sequence. Later groups test report_update_progress, the pending-key search and the
 * options.txt edits directly.
 */
#include "prism/play.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core/events.h"
#include "core/paths.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/fake_clock.h"
#include "support/pack_site.h"
#include "support/rename_counter.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::log_lines;
using testing::PackSite;
using testing::read_file;
using testing::RecordedEvent;
using testing::RecordingHandle;
using testing::TempDataDir;
using testing::wait_until;
using testing::write_file;

// Two retry delays, so a file that keeps failing is asked for three times in all, as the 404 and
// 500 test counts; 5 ms each keeps those tests fast.
constexpr std::array<std::chrono::milliseconds, 2> kQuickRetries{5ms, 5ms};

// Dereferences the optional without a check, so it is only called with pack paths that resolve to
// a local file.
fs::path local(std::string_view p) { return *pack_file_path(p); }

// Bytes that differ from file to file, so that a mixed-up file fails its hash.
std::string content_of(std::string_view name, std::size_t size) {
  std::string out(size, '\0');
  // Byte i is the name's byte at i modulo its length, plus 13·i, plus one for every 512 bytes,
  // truncated to char; for name "a" bytes 0 and 1 are 97 and 110. The name must not be empty,
  // since its length is the divisor.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(name[i % name.size()] + i * 13 + (i >> 9));
  return out;
}

// Assumes the key is present and holds a string; neither is checked.
std::string str(const json::Value& v, std::string_view key) { return *v.find(key)->as_string(); }

// The trailing space limits this to the bar's count texts such as "업데이트 3/8".
bool is_report(const RecordedEvent& e) { return e.name == "status" && str(e.payload, "text").starts_with("업데이트 "); }

// The job's events with the update reports (each a "progress" and a "status") left out.
std::vector<std::string> without_reports(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // A progress followed by a report is dropped as one pair. A progress not followed by one, such
    // as the indeterminate bar after the file check, is kept.
    if (i + 1 < events.size() && events[i].name == "progress" && is_report(events[i + 1])) {
      ++i;
      continue;
    }
    // The event's text form, the same "name json" form that job_events spells out.
    out.push_back(events[i].text());
  }
  return out;
}

// value comes from the progress event; text and detail come from the status event right after it.
struct Report {
  double value;
  std::string text;
  std::string detail;
};

// Every update report in order; each must be a determinate "progress" followed by its "status".
std::vector<Report> reports(const std::vector<RecordedEvent>& events) {
  std::vector<Report> out;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Walks to each report status and reads the event before it, which must be a determinate
    // progress; the report's tone must be empty.
    if (!is_report(events[i])) continue;
    EXPECT_GT(i, 0u);
    const RecordedEvent& progress = events[i - 1];
    EXPECT_EQ(progress.name, "progress");
    EXPECT_EQ(*progress.payload.find("indeterminate")->as_bool(), false);
    EXPECT_EQ(str(events[i].payload, "tone"), "");
    out.push_back({*progress.payload.find("value")->as_f64(), str(events[i].payload, "text"),
                   str(events[i].payload, "detail")});
  }
  return out;
}

std::string pack_event(std::string_view version, std::string_view state, std::string_view detail,
                       std::string_view tone) {
  return "pack " + json::write(json::Object{{"version", version}, {"state", state}, {"detail", detail}, {"tone", tone}});
}

// A successful job's events without the update reports: the check, the update's two modes when it
// ran, the pack state and the launch.
std::vector<std::string> job_events(bool updated, std::string pack) {
  // The literals spell JSON keys alphabetically, the order in which the Objects built by
  // pack_event come out of json::write.
  std::vector<std::string> out = {R"(status {"detail":"","text":"파일 검사","tone":""})",
                                  R"(progress {"indeterminate":true,"value":0.0})"};
  // An update that ran, even one with nothing to fetch, sets mode cancel and then wait.
  if (updated) {
    out.push_back(R"(mode {"busy":false,"mode":"cancel"})");
    out.push_back(R"(mode {"busy":false,"mode":"wait"})");
  }
  out.push_back(std::move(pack));
  out.push_back(R"(status {"detail":"","text":"실행","tone":""})");
  out.push_back(R"(progress {"indeterminate":true,"value":0.0})");
  return out;
}

// Each test gets a fresh temporary data folder, file site, event recorder, app state and manifest.
struct Play : ::testing::Test {
  TempDataDir data;
  PackSite site;
  RecordingHandle h;
  App st;
  Manifest m;

  Play() {
    m.title = "Norvane";
    m.packVersion = "1.2.0";
    m.minecraft = "1.20.1";
    m.fabricLoader = "0.15.11";
    m.prism.version = "9.9";
    // Prism is current: the install is left alone.
    write_file(prism_exe_path(), "installed build");
    write_file(prism_dir() / ".version", "9.9");
    st.memory.set(4096);
  }

  // A pack file served by the site under its own path.
  PackSite::Entry& serve(const std::string& p, std::string content) {
    // pack_file builds the manifest entry from the content. The single URL is relative, and the
    // site answers it under files/p. The returned Entry lets a test set before_answer or a status
    // before the site starts.
    PackFile f = testing::pack_file(p, content);
    f.u = {"files/" + p};
    m.files.push_back(f);
    return site.add(p, std::move(content));
  }

  // Tests may swap clock or tuning before calling play(); both are read on each call.
  JobClock* clock = &system_clock();
  DownloadTuning tuning{kQuickRetries, {}};

  Status play() {
    st.manifest.set(m);
    // The manifest is set on every call, so a change to m between two plays, as in the
    // pack-version test, is seen by the second.
    auto r = prepare_play(h, st, *clock, tuning);
    if (!r) return fail(r.error());
    return {};
  }

  // Reads state.json back from disk, so tests check what was saved rather than what is held in
  // memory.
  State saved() const { return parse_state(read_file(state_path())); }
};

TEST_F(Play, SixWorkersFetchThePackLargestFirstWhileTheBarFollows) {
  std::atomic<bool> released{false};
  // There are eight files: big.jar is 3 MiB and the seven others are 1000 to 4000 bytes, 3,163,228
  // bytes in all, which truncates to 3MB. Every answer is held until released, so the number held
  // at once is the number of workers.
  const std::string big = content_of("big", 3 * 1024 * 1024);
  serve("mods/big.jar", big).before_answer = [&] { wait_until([&] { return released.load(); }); };
  for (int i = 0; i < 7; ++i) {
    const std::string p = i % 2 == 0 ? "mods/m" + std::to_string(i) + ".jar" : "config/c/" + std::to_string(i) + ".txt";
    serve(p, content_of(p, 1000 + 500 * i)).before_answer = [&] { wait_until([&] { return released.load(); }); };
  }
  m.keys = {{"key_zoom", "key.keyboard.c"}};
  // CRLF lines without a final line end; the saved file comes back with LF and a closing newline.
  write_file(game_dir() / "options.txt", "key_zoom:key.keyboard.z\r\nlang:ko_kr");
  site.start();

  Status result;
  std::thread job([&] { result = play(); });
  // Six requests are held at once, and the bar reports meanwhile.
  const bool held = wait_until([&] {
    if (site.in_flight.load() != 6) return false;
    for (const auto& e : h.events_named("status"))
      if (str(e.payload, "text") == "업데이트 0/8" && str(e.payload, "detail").starts_with("0MB / 3MB")) return true;
    return false;
  });
  EXPECT_TRUE(held);
  EXPECT_EQ(site.in_flight.load(), 6) << "a seventh request would mean a seventh worker";
  // Releasing lets all answers go; the last two files start only once a worker frees up.
  released = true;
  job.join();
  ASSERT_TRUE(result) << result.error();

  // Over the whole run the count never went past six.
  EXPECT_EQ(site.max_in_flight.load(), 6);
  for (const PackFile& f : m.files) {
    EXPECT_EQ(read_file(local(f.p)), site.entries[f.p].content) << f.p;
    // One request per file, so nothing was retried or fetched twice.
    EXPECT_EQ(site.entries[f.p].requests.load(), 1) << f.p;
  }
  const State state = saved();
  EXPECT_EQ(state.pack, "1.2.0");
  EXPECT_EQ(state.files.size(), 8u);
  EXPECT_EQ(state.keys_applied, std::vector<std::string>{"key_zoom=key.keyboard.c"});
  EXPECT_EQ(read_file(game_dir() / "options.txt"), "key_zoom:key.keyboard.c\nlang:ko_kr\n");
  // One log line for the update and one for the applied key.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"업데이트: 받기 8개, 삭제 0개, 3MB", "기본 키 적용 1"}));

  const auto events = h.events();
  // Apart from the reports, the events are exactly those of a successful job that updated.
  EXPECT_EQ(without_reports(events), job_events(true, pack_event("1.2.0", "최신", "", "ok")));

  const auto all = reports(events);
  ASSERT_GE(all.size(), 2u);
  // The speed part is optional because it appears only once a second has passed.
  const std::regex detail(R"((\d+)MB / 3MB(  \d+MB/s)?)");
  int last_done = 0;
  double last_value = 0;
  for (const auto& r : all) {
    std::smatch got;
    // A single digit is enough, since there are only 8 files.
    ASSERT_TRUE(std::regex_search(r.text, got, std::regex(R"(^업데이트 (\d)/8$)"))) << r.text;
    const int done = std::stoi(got[1]);
    // Neither the finished count nor the bar may move backward from one report to the next.
    EXPECT_GE(done, last_done) << r.text;
    EXPECT_GE(r.value, last_value);
    EXPECT_LE(r.value, 1.0);
    EXPECT_TRUE(std::regex_match(r.detail, detail)) << r.detail;
    last_done = done;
    last_value = r.value;
  }
  // The report after the workers join shows everything finished and a full bar.
  EXPECT_EQ(all.back().text, "업데이트 8/8");
  EXPECT_TRUE(all.back().detail.starts_with("3MB / 3MB")) << all.back().detail;
  EXPECT_EQ(all.back().value, 1.0);
}

TEST_F(Play, OnlyDeletionsStillRunTheUpdateAndReportItsEmptyEnd) {
  // keep.txt is on disk and recorded, so it is not fetched. The other three recorded paths are not
  // in the manifest and count as deletions.
  serve("keep.txt", "keep");
  site.start();
  write_file(local("keep.txt"), "keep");
  write_file(local("old/a.txt"), "a");
  write_file(local("old/b.jar"), "b");
  // A recorded path that climbs out of the game folder names no file of the pack.
  write_file(instance_dir() / "escape.txt", "not ours");
  State before;
  // remember_file records keep.txt as the manifest gives it, so the check finds it current and
  // never asks the site for it.
  remember_file(before, m.files[0]);
  before.files["old/a.txt"] = {testing::sha1_hex_of("a"), 1, 1};
  before.files["old/b.jar"] = {testing::sha1_hex_of("b"), 1, 1};
  before.files["../escape.txt"] = {testing::sha1_hex_of("x"), 1, 1};
  ASSERT_TRUE(save_state(before));

  ASSERT_TRUE(play());

  EXPECT_FALSE(fs::exists(local("old/a.txt")));
  EXPECT_FALSE(fs::exists(local("old/b.jar")));
  // The climbing path is logged and dropped from state, but its file stays.
  EXPECT_EQ(read_file(instance_dir() / "escape.txt"), "not ours");
  EXPECT_EQ(read_file(local("keep.txt")), "keep");
  EXPECT_EQ(site.entries["keep.txt"].requests.load(), 0);
  const State state = saved();
  ASSERT_EQ(state.files.size(), 1u);
  EXPECT_EQ(state.files.count("keep.txt"), 1u);
  // The header counts all three deletions; the deleted paths follow it in sorted order.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"업데이트: 받기 0개, 삭제 3개, 0MB", "삭제 ../escape.txt",
                                                   "삭제 old/a.txt", "삭제 old/b.jar"}));

  const auto events = h.events();
  // With nothing to fetch, every report reads 0/0 with a full bar, matching report_update_progress
  // giving 1.0 for a zero total.
  const auto all = reports(events);
  ASSERT_GE(all.size(), 1u);
  for (const auto& r : all) {
    EXPECT_EQ(r.text, "업데이트 0/0");
    EXPECT_TRUE(r.detail.starts_with("0MB / 0MB")) << r.detail;
    EXPECT_EQ(r.value, 1.0);
  }
  // The update still ran, so its two mode events appear.
  EXPECT_EQ(without_reports(events), job_events(true, pack_event("1.2.0", "최신", "", "ok")));
}

TEST_F(Play, ACancelKeepsTheFinishedFilesAndTheNextPlayFetchesTheRest) {
  // Taken largest first: two quick files, then six that are held until the cancel has stopped the
  // workers, then two that nobody takes.
  std::atomic<std::size_t> reports_at_cancel{std::numeric_limits<std::size_t>::max()};
  // The maximum means "cancel not yet set". Each held answer waits until the count is recorded and
  // at least two more status events have followed it.
  auto held = [&] {
    wait_until([&] {
      const std::size_t at = reports_at_cancel.load();
      return at != std::numeric_limits<std::size_t>::max() && h.events_named("status").size() >= at + 2;
    });
  };
  // Sizes set the order: q1 (9000) and q2 (8900) go first, s1 to s6 (4990 down to 4940) next, and
  // r1 (100) and r2 (90) last.
  serve("mods/q1.jar", content_of("q1", 9000));
  serve("mods/q2.jar", content_of("q2", 8900));
  for (int i = 1; i <= 6; ++i) {
    const std::string p = "mods/s" + std::to_string(i) + ".jar";
    serve(p, content_of(p, 5000 - 10 * i)).before_answer = held;
  }
  serve("config/r1.txt", content_of("r1", 100));
  serve("config/r2.txt", content_of("r2", 90));
  site.start();

  Status result;
  std::thread job([&] { result = play(); });
  // All six s files asked for, with six answers pending, means q1 and q2 are done and every worker
  // is held.
  ASSERT_TRUE(wait_until([&] {
    int asked = 0;
    for (int i = 1; i <= 6; ++i) asked += site.entries["mods/s" + std::to_string(i) + ".jar"].requests.load();
    return asked == 6 && site.in_flight.load() == 6;
  }));
  st.cancel = true;
  // Two reports after the cancel: the loop has seen it before the second, and set the workers' stop.
  reports_at_cancel = h.events_named("status").size();
  job.join();
  // The cancel turns the job into a failure carrying the cancel text.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "취소됨");

  State state = saved();
  EXPECT_EQ(state.files.size(), 8u) << "the files being fetched are finished and recorded";
  EXPECT_EQ(state.files.count("config/r1.txt") + state.files.count("config/r2.txt"), 0u);
  // The pack version is saved only when the update completes.
  EXPECT_EQ(state.pack, "");
  // Files no worker took are neither fetched nor recorded.
  EXPECT_FALSE(fs::exists(local("config/r1.txt")));
  const auto events = h.events();
  EXPECT_TRUE(is_report(events.back())) << "the final report is the job's last word";
  EXPECT_EQ(reports(events).back().text, "업데이트 8/10");
  // The mode stays on cancel: a stopped update never switches to wait.
  EXPECT_EQ(h.events_named("mode").back().text(), R"(mode {"busy":false,"mode":"cancel"})");

  // The next play, not cancelled, fetches only what the first one left.
  st.cancel = false;
  // Only events are cleared. Log lines pile up, so the second play's header follows the first.
  h.clear();
  ASSERT_TRUE(play());
  for (const PackFile& f : m.files) {
    // Exactly one request each over both plays: the eight finished files are not fetched again.
    EXPECT_EQ(site.entries[f.p].requests.load(), 1) << f.p;
    EXPECT_EQ(read_file(local(f.p)), site.entries[f.p].content) << f.p;
  }
  // Sizes under 1 MB show as 0MB; the ten files total 47,880 bytes.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"업데이트: 받기 10개, 삭제 0개, 0MB",
                                                   "업데이트: 받기 2개, 삭제 0개, 0MB"}));
  state = saved();
  EXPECT_EQ(state.files.size(), 10u);
  EXPECT_EQ(state.pack, "1.2.0");
}

TEST_F(Play, ACancelAfterTheLastFileStillCancels) {
  // The cancel is set while the only file is being answered. That file still finishes and is
  // recorded, yet the job reports the cancel.
  serve("only.txt", "only").before_answer = [&] { st.cancel = true; };
  site.start();
  Status result = play();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "취소됨");
  EXPECT_EQ(saved().files.count("only.txt"), 1u);
  EXPECT_EQ(reports(h.events()).back().text, "업데이트 1/1");
}

TEST_F(Play, TheFirstFinalFailureWinsOverALaterOneAndACancel) {
  // "b" is taken first (it is larger) but fails for good only after "a" has; the player cancels
  // meanwhile.
  auto& a = serve("a.jar", content_of("a", 2000));
  // Both files fail every attempt: a with 404, b with 500.
  a.status = 404;
  auto& b = serve("b.jar", content_of("b", 3000));
  b.status = 500;
  b.before_answer = [&] {
    // Three requests are a's last attempt, so a has failed for good before b gets its first
    // answer.
    wait_until([&] { return a.requests.load() == 3; });
    st.cancel = true;
  };
  serve("fine.txt", "fine");
  site.start();

  Status result = play();
  ASSERT_FALSE(result);
  // The error is a's, giving file path, URL and status; it is neither b's failure nor the cancel.
  EXPECT_EQ(result.error(), "a.jar: " + site.srv.url("files/a.jar") + ": status code 404");
  EXPECT_EQ(b.requests.load(), 3) << "a file being fetched is finished, to its last attempt";
  const State state = saved();
  ASSERT_EQ(state.files.size(), 1u);
  // Only the file that succeeded is recorded.
  EXPECT_EQ(state.files.count("fine.txt"), 1u);
  EXPECT_EQ(h.events_named("mode").back().text(), R"(mode {"busy":false,"mode":"cancel"})");
}

TEST_F(Play, ReportsEvery120MsOfTheJobsClockTheFirstAfterOnePause) {
  std::atomic<bool> released{false};
  serve("mods/a.jar", content_of("a", 4000)).before_answer = [&] { wait_until([&] { return released.load(); }); };
  site.start();
  // The fake clock records each pause and calls the hook for it. The only file is held until the
  // tenth pause, so there are at least ten pauses.
  testing::FakeClock fake;
  std::vector<std::size_t> reports_at_pause;
  fake.set_hook([&](int i, std::chrono::milliseconds) {
    reports_at_pause.push_back(reports(h.events()).size());
    // i counts pauses from zero, so 9 is the tenth.
    if (i == 9) released = true;
    std::this_thread::sleep_for(1ms);  // the fake pause takes no time: keep the loop from racing
  });
  clock = &fake;
  ASSERT_TRUE(play());

  const auto sleeps = fake.sleeps();
  ASSERT_GE(sleeps.size(), 10u);
  // Every pause is 120 ms of the job's clock.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 120ms), static_cast<std::ptrdiff_t>(sleeps.size()));
  // A report follows each pause, none comes before the first, and one more after the join.
  for (std::size_t i = 0; i < reports_at_pause.size(); ++i) EXPECT_EQ(reports_at_pause[i], i) << "pause " << i;
  const auto all = reports(h.events());
  // One report per pause, plus the final one after the workers join.
  ASSERT_EQ(all.size(), sleeps.size() + 1);
  // The speed shows once more than a second of the job's clock has passed: 8 pauses are 0.96 s, 9 are 1.08 s.
  EXPECT_EQ(all[7].detail, "0MB / 0MB");
  EXPECT_EQ(all[8].detail, "0MB / 0MB  0MB/s");
}

TEST_F(Play, AWorkerEndedWhileHoldingTheStateLockFailsTheJobWithoutItsSave) {
  serve("a.txt", "a");
  serve("b.txt", "bb");
  site.start();
  State before;
  before.pack = "1.1.0";
  // A saved pack version to compare against after the failure.
  ASSERT_TRUE(save_state(before));
  // while_recording runs while a finished file is recorded. Throwing there for b.txt makes the job
  // fail with the poisoned-lock text.
  tuning.while_recording = [](const PackFile& f) {
    if (f.p == "b.txt") throw std::runtime_error("out of memory");
  };
  Status result = play();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(saved(), before) << "the State the worker may have left half changed is not saved";
}

TEST_F(Play, AFailedSaveOfStateFailsTheJobWithItsText) {
  serve("mods/a.jar", "a");
  m.keys = {{"key_zoom", "key.keyboard.c"}};
  write_file(game_dir() / "options.txt", "lang:ko_kr\n");
  site.start();
  // A folder where save_state puts its temporary file.
  fs::create_directories(data_dir() / "state.tmp");
  // Calls save_state directly to learn the exact error text the job must pass on.
  const auto refused = save_state(State{});
  ASSERT_FALSE(refused);
  const std::string error = refused.error();

  // After the update: the job ends there, before the mode "wait" and the key bindings.
  Status result = play();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error);
  // The file fetched before the failed save stays on disk.
  EXPECT_EQ(read_file(local("mods/a.jar")), "a");
  EXPECT_EQ(h.events_named("mode").back().text(), R"(mode {"busy":false,"mode":"cancel"})");
  // Key bindings come after the save, so options.txt is untouched.
  EXPECT_EQ(read_file(game_dir() / "options.txt"), "lang:ko_kr\n");

  // With nothing to fetch, at the save before the launch: no pack state and no "실행".
  fs::remove(data_dir() / "state.tmp");
  // With the folder gone the save works and a.jar is recorded, leaving nothing to fetch next time.
  ASSERT_TRUE(play());
  fs::create_directories(data_dir() / "state.tmp");
  h.clear();
  result = play();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error);
  // The failing save comes before the pack state and the launch. With no update there are no mode
  // events either.
  EXPECT_TRUE(h.events_named("pack").empty());
  EXPECT_TRUE(h.events_named("mode").empty());
  EXPECT_EQ(without_reports(h.events()).size(), 2u) << "only the file check's status and bar";
}

TEST_F(Play, NothingToDoSavesStateOnceAndGoesStraightToTheLaunch) {
  // After a first full play no file changes, so the second play neither updates nor reapplies
  // keys; it only records the new pack version.
  serve("mods/a.jar", "a");
  serve("config/b.txt", "b");
  m.keys = {{"key_zoom", "key.keyboard.c"}};
  site.start();
  ASSERT_TRUE(play());
  const auto log_before = log_lines();

  h.clear();
  m.packVersion = "1.2.1";  // a new pack version without a changed file
  testing::RenameCounter saves(data_dir(), "state.json");  // how save_state writes it
  ASSERT_TRUE(play());

  // Exactly one rename onto state.json during the second play.
  EXPECT_EQ(saves.count(), 1);
  EXPECT_EQ(log_lines(), log_before) << "no update and no key line";
  EXPECT_EQ(saved().pack, "1.2.1");
  EXPECT_EQ(saved().keys_applied, std::vector<std::string>{"key_zoom=key.keyboard.c"});
  std::vector<std::string> got;
  for (const auto& e : h.events()) got.push_back(e.text());
  // There are no reports at all: the events match a job that did not update.
  EXPECT_EQ(got, job_events(false, pack_event("1.2.1", "최신", "", "ok")));
}

TEST_F(Play, APackWithoutFilesIsNotInstalled) {
  site.start();
  ASSERT_TRUE(play());
  // A manifest without files shows as needing install, with a 0MB size and a warn tone.
  EXPECT_EQ(h.events_named("pack").back().text(), pack_event("1.2.0", "설치 필요", "0MB", "warn"));
}

TEST_F(Play, PrismIsMadeCurrentAndConfiguredBeforeTheCheck) {
  site.start();
  // Without a kept manifest nothing is done.
  auto none = prepare_play(h, st);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "manifest 없음");
  EXPECT_TRUE(h.events().empty());

  // An install that fails ends the job with its text, before the check.
  write_file(prism_dir() / ".version", "9.8");
  m.prism.url = site.srv.url("files/prism.zip");
  Status install = play();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), site.srv.url("files/prism.zip") + ": status code 404");
  // The job's first event announces the Prism install.
  EXPECT_EQ(h.events().front().text(), R"(status {"detail":"","text":"Prism 설치","tone":""})");
  EXPECT_TRUE(h.events_named("mode").empty());
  for (const auto& e : h.events_named("status")) EXPECT_NE(str(e.payload, "text"), "파일 검사");

  // So does a configuration that cannot be written.
  write_file(prism_dir() / ".version", "9.9");
  h.clear();
  // A file at the instance folder's path makes configuration fail with the OS error for that case.
  write_file(instance_dir(), "a file where the instance folder belongs");
  Status configure = play();
  ASSERT_FALSE(configure);
  EXPECT_EQ(configure.error(), platform::os_error_text(testing::kOsErrors.folder_is_file));
  EXPECT_TRUE(h.events().empty());
  // prismlauncher.cfg is written before the instance folder, so it exists even though the job
  // failed.
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher.cfg").substr(0, 10), "[General]\n");

  // A running copy of Prism is ended first.
  fs::remove(instance_dir());
  {
    // A sleeper runs at Prism's path as a running Prism; play must end it.
    testing::RunningCopy running(testing::sleeper(), prism_exe_path(), {"600"});
    ASSERT_TRUE(play());
    EXPECT_TRUE(running.has_exited());
  }
  // With the copy ended, the instance config and the game folder are created.
  EXPECT_TRUE(fs::exists(instance_dir() / "instance.cfg"));
  EXPECT_TRUE(fs::is_directory(game_dir()));
}

// ---- progress reports --------------------------------------------------------------------------

TEST(ReportUpdateProgress, GivesTheFractionCountsSizesAndTheSpeedAfterASecond) {
  // value is bytes over total, not done over n: 3 MB of 12 MB gives 0.25, where 3 of 8 files would
  // give 0.375; a zero total gives 1.0. The speed shows only for a start more than a second back,
  // in whole MB per second truncated: 8 MB over 4 s gives 2MB/s, and over 3600 s gives 0MB/s.
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    std::chrono::steady_clock::duration ago;
    std::uint64_t done, n;
    std::int64_t bytes;
    std::uint64_t total;
    double value;
    std::string text, detail;
  } cases[] = {
      {0s, 0, 0, 0, 0, 1.0, "업데이트 0/0", "0MB / 0MB"},
      {0s, 3, 8, 3 * 1048576, 12 * 1048576, 0.25, "업데이트 3/8", "3MB / 12MB"},
      // More bytes than announced are not clamped.
      {0s, 1, 1, 3 * 1048576, 2 * 1048576, 1.5, "업데이트 1/1", "3MB / 2MB"},
      {4s, 2, 5, 8 * 1048576, 16 * 1048576, 0.5, "업데이트 2/5", "8MB / 16MB  2MB/s"},
      {3600s, 2, 5, 8 * 1048576, 16 * 1048576, 0.5, "업데이트 2/5", "8MB / 16MB  0MB/s"},
  };
  for (const auto& c : cases) {
    RecordingHandle h;
    // now minus ago is the moment the update started.
    report_update_progress(h, now - c.ago, c.done, c.n, c.bytes, c.total);
    const auto events = h.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text(), "progress " + json::write(json::Object{{"value", c.value}, {"indeterminate", false}}));
    EXPECT_EQ(events[1].text(),
              "status " + json::write(json::Object{{"text", c.text}, {"detail", c.detail}, {"tone", ""}}));
  }
}

// ---- default key bindings ----------------------------------------------------------------------

TEST(DefaultKeys, PendingBindingsSkipWhatWasApplied) {
  const KeyBindings keys = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // Applied entries match only as exact "key=value" text. b=2 is skipped; c=old names another
  // value and "a=1 " has a trailing space, so a and c are pending.
  const std::vector<std::string> applied = {"b=2", "c=old", "a=1 "};
  std::vector<std::string> pending;
  // Each search resumes after the last hit, so every pending key is visited once, in the bindings'
  // order.
  for (auto it = next_pending_key(keys, keys.begin(), applied); it != keys.end();
       it = next_pending_key(keys, std::next(it), applied))
    pending.push_back(it->first);
  EXPECT_EQ(pending, (std::vector<std::string>{"a", "c"}));
}

TEST(DefaultKeys, OptionsFileCases) {
  struct Case {
    const char* what;
    KeyBindings keys;
    std::vector<std::string> applied;
    std::optional<std::string> before;  // none: no options.txt
    std::optional<std::string> after;   // none: left as it was
    std::vector<std::string> applied_after;
    std::vector<std::string> log;
  };
  // Only a key's first line is replaced, and missing keys are appended; CRLF is rewritten as LF
  // with a final newline. An absent file, one that is not UTF-8, or one with nothing pending is
  // left alone; in the first two cases the bindings still count as applied, with no log line.
  const Case cases[] = {
      {"one of two already applied", {{"a", "1"}, {"b", "2"}}, {"a=1"}, "x:0\n", "x:0\nb:2\n", {"a=1", "b=2"},
       {"기본 키 적용 1"}},
      {"replaced in place, missing key appended",
       {{"key_jump", "key.keyboard.space"}, {"key_zoom", "key.keyboard.c"}},
       {},
       "version:3465\nkey_jump:key.keyboard.w\nlang:ko_kr\n",
       "version:3465\nkey_jump:key.keyboard.space\nlang:ko_kr\nkey_zoom:key.keyboard.c\n",
       {"key_jump=key.keyboard.space", "key_zoom=key.keyboard.c"},
       {"기본 키 적용 2"}},
      {"only the first of two lines", {{"k", "new"}}, {}, "k:old1\nk:old2\n", "k:new\nk:old2\n", {"k=new"},
       {"기본 키 적용 1"}},
      {"no options.txt", {{"k", "v"}}, {}, std::nullopt, std::nullopt, {"k=v"}, {}},
      {"CRLF without a final line end", {{"b", "9"}}, {}, "a:1\r\nb:2\r\nc:3", "a:1\nb:9\nc:3\n", {"b=9"},
       {"기본 키 적용 1"}},
      {"a line without a colon is its key's line", {{"k", "v"}}, {}, "k\nother:1\n", "k:v\nother:1\n", {"k=v"},
       {"기본 키 적용 1"}},
      {"a key with a colon never matches", {{"a:b", "v"}}, {}, "a:b\na:x\n", "a:b\na:x\na:b:v\n", {"a:b=v"},
       {"기본 키 적용 1"}},
      {"a changed value is a new pair", {{"k", "new"}}, {"k=old"}, "k:old\n", "k:new\n", {"k=old", "k=new"},
       {"기본 키 적용 1"}},
      {"nothing pending", {{"k", "v"}}, {"k=v"}, "k:user\n", std::nullopt, {"k=v"}, {}},
      {"not UTF-8", {{"k", "v"}}, {}, "k:\xFF\n", std::nullopt, {"k=v"}, {}},
      {"an empty file", {{"k", "v"}}, {}, "", "k:v\n", {"k=v"}, {"기본 키 적용 1"}},
      {"values and keys byte for byte", {{"K", "é"}}, {}, "k:x\nK :y\n", "k:x\nK :y\nK:é\n", {"K=é"},
       {"기본 키 적용 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh data folder per case keeps one case's files and log lines out of the next.
    TempDataDir data;
    const fs::path options = game_dir() / "options.txt";
    // game_dir is created up front, so only options.txt decides whether there is a file.
    fs::create_directories(game_dir());
    if (c.before) write_file(options, *c.before);
    State state;
    state.keys_applied = c.applied;

    apply_default_keys(state, c.keys);

    EXPECT_EQ(state.keys_applied, c.applied_after);
    EXPECT_EQ(log_lines(), c.log);
    if (!c.before) {
      EXPECT_FALSE(fs::exists(options));
    } else {
      // An absent after means the file must be exactly as before.
      EXPECT_EQ(read_file(options), c.after.value_or(*c.before));
    }
  }
}

TEST(DefaultKeys, AnUnreadableFileCountsTheBindingsAsHandled) {
  TempDataDir data;
  // A folder at options.txt's path cannot be read. The binding is still recorded as applied,
  // nothing is logged, and the folder stays.
  fs::create_directories(game_dir() / "options.txt");  // a folder where the file belongs
  State state;
  apply_default_keys(state, {{"k", "v"}});
  EXPECT_EQ(state.keys_applied, std::vector<std::string>{"k=v"});
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(fs::is_directory(game_dir() / "options.txt"));
}

}  // namespace
}  // namespace norvane
