/*
 * Tests the pack check job and the launcher's self-update against a loopback HTTP site built on
 * cpp-httplib. `Site` serves fixed bodies by path and counts the requests for each path.
 * `manifest_json` builds manifest text whose hashes and sizes are derived from each `TestFile`'s
 * content, so files written with the same content match it. The `CheckJob` fixture points every
 * request at the site, runs `run_check` and waits for the ping's "server" event. Expected event
 * sequences are compared as text with "server" events left out. `SwapInBuild` calls the rename
 * swap directly, and `SelfUpdate` runs copies of a probe program that report each run as lines in
 * a file.
 */
#include "main/check.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/path_text.h"
#include "core/build_info.h"
#include "core/events.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/state.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/syscall_trace.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::wait_until;
using testing::RecordingHandle;
using testing::TempDataDir;
using testing::TempDir;
using testing::read_file;
using testing::sha1_hex_of;
using testing::run_traced;
using testing::TracedRun;
using testing::write_file;
using namespace std::chrono_literals;

// Nothing listens on port 1 of the loopback address: connections are refused at once.
constexpr const char* kNowhere = "http://127.0.0.1:1/";

// A distribution site on the loopback interface, serving fixed bodies by path.
class Site {
 public:
  // The handler is registered for every path before binding, and it runs on the server's threads,
  // so it locks `mutex_` before touching `pages_` and `hits_`, which the test thread also reads
  // and writes.
  Site() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Every request is counted, even one that gets a 404, so `hits` can show that an update was
      // fetched exactly once or never.
      ++hits_[req.path];
      auto it = pages_.find(req.path);
      // A path never given to `put` answers 404 with an empty body; the "404" failure case relies
      // on this.
      if (it == pages_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/octet-stream");
    });
    // One request per connection, so that stopping never waits for an idle kept-alive one.
    server_.set_keep_alive_max_count(1);
    // Binding to any free port happens in the constructor, before the listening thread starts, so
    // `base()` is usable as soon as the object exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // `listen_after_bind` blocks until `stop`, so it gets its own thread, which the destructor
    // joins.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Site() {
    // `stop` must come before `join`; otherwise the join would wait forever on the blocking
    // listen.
    server_.stop();
    thread_.join();
  }
  // A later `put` for the same path replaces the page, and later requests get the new body and
  // status.
  void put(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    pages_[path] = {status, std::move(body)};
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    // `operator[]` inserts a zero count for a path never requested, so this returns 0 rather than
    // failing.
    return hits_[path];
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  // Request path mapped to the pair (HTTP status, body).
  std::map<std::string, std::pair<int, std::string>> pages_;
  std::map<std::string, int> hits_;
};

// A pack file as the tests see it: `p` is its pack-relative path, and its hash and size are always
// computed from `content`.
struct TestFile {
  std::string p;
  std::string content;
};

// A manifest for the files; `launcher` is a JSON object text or empty.
std::string manifest_json(const std::vector<TestFile>& files, const std::string& launcher = "",
                          const std::string& server_address = "127.0.0.1:1") {
  // Entries are joined with commas, and each one's download list holds the single relative URL
  // "files/<p>".
  std::string list;
  for (const auto& f : files) {
    if (!list.empty()) list += ",";
    // "h" is the SHA-1 hex of the content and "s" its byte count. For example, the config text of
    // 16 bytes gives "s":16.
    list += R"({"p":")" + f.p + R"(","h":")" + sha1_hex_of(f.content) + R"(","s":)" +
            std::to_string(f.content.size()) + R"(,"u":["files/)" + f.p + R"("]})";
  }
  // The header values ("2.3.1", "1.20.1", "0.15.7", the server name) are the ones the "meta" and
  // "pack" expectations repeat. The default server address is the refusing loopback port 1.
  std::string text = R"({"title":"Norvane II","packVersion":"2.3.1","minecraft":"1.20.1","fabricLoader":"0.15.7",)"
                     R"("server":{"name":"Norvane","address":")" + server_address + R"("},)"
                     R"("prism":{"version":"8.0","url":"https://example.invalid/prism.zip"},)";
  // The "launcher" key appears only when a record is given, which is how the "no launcher record"
  // case is built.
  if (!launcher.empty()) text += R"("launcher":)" + launcher + ",";
  return text + R"("files":[)" + list + "]}";
}

// A body of exactly `bytes` bytes; for example, 1'572'864 bytes is 1.5 MiB.
std::string mb(std::size_t bytes) { return std::string(bytes, 'x'); }

void put_files_on_disk(const std::vector<TestFile>& files) {
  // `pack_file_path` yields a wrapped path that is dereferenced unchecked, so the given paths must
  // be ones it accepts.
  for (const auto& f : files) write_file(*pack_file_path(f.p), f.content);
}

// Writes an accounts file with one active profile; the check's "account" event reports this name
// and id.
void sign_in(std::string_view name, std::string_view id) {
  write_file(prism_dir() / "accounts.json",
             R"({"accounts":[{"active":true,"profile":{"name":")" + std::string(name) + R"(","id":")" +
                 std::string(id) + R"("}}],"formatVersion":3})");
}

// The ping reports from its own thread at any point after "meta", so its events are dropped to
// keep the order of the rest fixed.
std::vector<std::string> texts_without_server(const RecordingHandle& h) {
  std::vector<std::string> out;
  for (const auto& e : h.events())
    if (e.name != "server") out.push_back(e.text());
  return out;
}

class CheckJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short connect and read limits are set so a test that hangs fails instead of blocking.
    set_http_timeouts({5'000ms, 30'000ms});
    // Every request of the check goes to this site; the failure test swaps the base per case.
    set_base_override(site.base());
  }
  // Runs the check and, when it started a ping, waits for the ping's "server" event: the probe
  // clears its flag before it emits, so only the event says it is done with `h`.
  Status check(bool full) {
    // Counts are taken before the run, so events left by an earlier check in the same test (the
    // full check after the quick one) do not satisfy the wait.
    const std::size_t servers = h.events_named("server").size();
    const std::size_t metas = h.events_named("meta").size();
    Status outcome = run_check(h, st, full);
    // The failure path and the self-update error emit no "meta", so no wait happens there and no
    // ping is expected.
    if (h.events_named("meta").size() > metas) {
      EXPECT_TRUE(wait_until([&] { return h.events_named("server").size() > servers; }));
    }
    return outcome;
  }

  // Fields are destroyed in reverse order: the app state and handle go first, then the site, and
  // the data folder is removed last.
  TempDataDir dir;
  Site site;
  RecordingHandle h;
  App st;
};

// A 1.5 MiB jar and a 16-byte config. Size texts such as "2MB" and "0MB" in the expectations come
// from these sizes.
const std::vector<TestFile> kPack = {
    {"mods/fabric-api.jar", mb(1'572'864)},
    {"config/norvane.toml", "colour = \"blue\"\n"},
};

TEST_F(CheckJob, AQuickCheckSendsItsEventsInOrderAndKeepsTheManifest) {
  // Trailing whitespace after the manifest's value is fine.
  site.put("/manifest.json", manifest_json(kPack) + " \n\t\r\n");
  put_files_on_disk(kPack);
  State recorded;
  for (const auto& f : kPack) {
    // The recorded hash and size match the files just written, which is what makes the pack state
    // read as current.
    remember_file(recorded, PackFile{f.p, sha1_hex_of(f.content), f.content.size(), false, {}});
  }
  ASSERT_TRUE(save_state(recorded));
  // The file is read before the check so the quick check can be shown to leave it byte for byte
  // unchanged.
  const std::string state_before = read_file(state_path());
  sign_in("Steve", "0123abcd");

  ASSERT_TRUE(check(false));

  // The order runs: status, indeterminate progress, meta, account, pack, progress reset to -1,
  // final status, and mode.
  EXPECT_EQ(texts_without_server(h),
            (std::vector<std::string>{
                R"(status {"detail":"","text":"확인 중","tone":""})",
                R"(progress {"indeterminate":true,"value":0.0})",
                R"(meta {"fabric":"0.15.7","minecraft":"1.20.1","pack":"2.3.1","server":"Norvane"})",
                R"(account {"id":"0123abcd","name":"Steve"})",
                R"(pack {"detail":"","state":"최신","tone":"ok","version":"2.3.1"})",
                R"(progress {"indeterminate":false,"value":-1.0})",
                R"(status {"detail":"","text":"준비","tone":"ok"})",
                R"(mode {"busy":false,"mode":"play"})",
            }));
  EXPECT_EQ(st.mode.get(), "play");
  EXPECT_EQ(st.account.get(), (Account{"Steve", "0123abcd"}));
  auto kept = st.manifest.get();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->packVersion, "2.3.1");
  EXPECT_EQ(kept->files.size(), 2u);
  // The quick check leaves state.json alone.
  EXPECT_EQ(read_file(state_path()), state_before);

  // The ping of the stored manifest's server reports on its own thread, after "meta".
  auto all = h.events();
  // `meta_at` ends at the last "meta" and `server_at` at the first "server". Index 0 is always the
  // "status" event, so a `server_at` of 0 means no server event and the check fails.
  std::size_t meta_at = 0, server_at = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "meta") meta_at = i;
    if (all[i].name == "server" && server_at == 0) server_at = i;
  }
  EXPECT_GT(server_at, meta_at);
}

// Each way of failing gives the same seven events; only the final status detail differs, so it is
// read from the events and then checked in the log.
TEST_F(CheckJob, AManifestThatCannotBeHadTakesTheFailurePath) {
  struct Case {
    const char* what;
    std::string base;
    const char* body;  // null: no manifest.json on the site
    int status;
  };
  // Order matters: "unreachable site" and "404" run before any case puts a manifest page, and each
  // later `put` replaces the previous page. The status is ignored when no body is put.
  const Case cases[] = {
      {"unreachable site", kNowhere, nullptr, 0},
      {"404", site.base(), nullptr, 0},
      {"server error", site.base(), "{}", 500},
      {"malformed JSON", site.base(), R"({"title":)", 200},
      {"trailing text", site.base(), nullptr, 200},
      {"missing field", site.base(), R"({"title":"x"})", 200},
  };
  // An account with an empty id shows the account is still read and reported when the manifest
  // fails.
  sign_in("Alex", "");
  Manifest previous;
  previous.packVersion = "1.0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A known manifest is stored before each case so the check can be shown to keep it on failure.
    st.manifest.set(previous);
    h.clear();
    // The log is removed so the search below finds only this case's line.
    fs::remove(log_path());
    set_base_override(c.base);
    if (std::string(c.what) == "trailing text") site.put("/manifest.json", manifest_json(kPack) + " x");
    else if (c.body != nullptr) site.put("/manifest.json", c.body, c.status);

    ASSERT_TRUE(check(false));

    auto events = h.events();
    // Seven events in all: no "meta" and no ping, so no "server" event either.
    ASSERT_EQ(events.size(), 7u);
    // Event 5 is the final status; its detail must be a non-empty string, and it is reused in the
    // expected text and the log line.
    const std::string* detail = events[5].payload.find("detail")->as_string();
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(detail->empty());
    EXPECT_EQ(texts_without_server(h),
              (std::vector<std::string>{
                  R"(status {"detail":"","text":"확인 중","tone":""})",
                  R"(progress {"indeterminate":true,"value":0.0})",
                  R"(pack {"detail":"","state":"연결 실패","tone":"bad","version":""})",
                  R"(account {"id":"","name":"Alex"})",
                  R"(progress {"indeterminate":false,"value":-1.0})",
                  "status " + json::write(json::Object{{"text", "연결 실패"}, {"detail", *detail}, {"tone", "bad"}}),
                  R"(mode {"busy":false,"mode":"retry"})",
              }));
    EXPECT_NE(read_file(log_path()).find(" manifest 실패: " + *detail + "\n"), std::string::npos);
    EXPECT_EQ(st.manifest.get(), previous);  // the last good manifest stays
    EXPECT_EQ(st.account.get(), (Account{"Alex", ""}));
    EXPECT_FALSE(st.ping_in_flight.load());  // no ping
    EXPECT_EQ(st.mode.get(), "retry");
  }
}

// `sign_in` is never called here, so there is no accounts file; the stale account set before each
// run shows the check clears it.
TEST_F(CheckJob, WithoutAnAccountTheCheckAsksForLoginWhateverThePackState) {
  site.put("/manifest.json", manifest_json(kPack));
  // Three pack states: nothing recorded, all recorded, one file changed on disk.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* pack;
  };
  // The cases build on each other: the state saved in "all recorded" is still there when "one file
  // gone" removes the config from disk. That leaves one file of 16 bytes to fetch, shown as "1개
  // 0MB".
  const Case cases[] = {
      {"nothing recorded", [] {},
       R"(pack {"detail":"2MB","state":"설치 필요","tone":"warn","version":"2.3.1"})"},
      {"all recorded",
       [] {
         State s;
         for (const auto& f : kPack) remember_file(s, PackFile{f.p, sha1_hex_of(f.content), f.content.size(), false, {}});
         // This ASSERT only returns from the lambda; a failed save still lets the case go on and
         // fail later.
         ASSERT_TRUE(save_state(s));
       },
       R"(pack {"detail":"","state":"최신","tone":"ok","version":"2.3.1"})"},
      {"one file gone", [] { fs::remove(*pack_file_path(kPack[1].p)); },
       R"(pack {"detail":"1개  0MB","state":"업데이트","tone":"warn","version":"2.3.1"})"},
  };
  // Both files are on disk before the first case, so "nothing recorded" needs an install only
  // because no state records them, with the whole 1.5 MiB shown as "2MB".
  put_files_on_disk(kPack);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    h.clear();
    st.account.set(Account{"stale", "x"});
    ASSERT_TRUE(check(false));
    auto t = texts_without_server(h);
    // With no account, "account null" is at index 3, the pack at 4, the status at 6 and the mode
    // at 7.
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[3], "account null");
    EXPECT_EQ(t[4], c.pack);
    EXPECT_EQ(t[6], R"(status {"detail":"","text":"로그인 필요","tone":"warn"})");
    EXPECT_EQ(t[7], R"(mode {"busy":false,"mode":"login"})");
    EXPECT_EQ(st.account.get(), std::nullopt);
  }
}

TEST_F(CheckJob, QuickCheckWithoutStateNeedsAnInstallAndTheFullCheckRecordsTheFiles) {
  site.put("/manifest.json", manifest_json(kPack));
  put_files_on_disk(kPack);
  sign_in("Steve", "0123abcd");
  // The expected size text is computed with `format_size` rather than written out, so the test
  // follows its rounding.
  const std::string whole_pack = format_size(kPack[0].content.size() + kPack[1].content.size());

  ASSERT_TRUE(check(false));
  auto quick = texts_without_server(h);
  ASSERT_EQ(quick.size(), 8u);
  EXPECT_EQ(quick[4], R"(pack {"detail":")" + whole_pack + R"(","state":"설치 필요","tone":"warn","version":"2.3.1"})");
  EXPECT_EQ(quick[6], R"(status {"detail":")" + whole_pack + R"(","text":"설치 필요","tone":"warn"})");
  EXPECT_EQ(quick[7], R"(mode {"busy":false,"mode":"play"})");
  EXPECT_FALSE(fs::exists(state_path()));  // only the full check saves

  h.clear();
  // The full check hashes the files on disk, finds them equal to the manifest and records both in
  // the state.
  ASSERT_TRUE(check(true));
  auto full = texts_without_server(h);
  ASSERT_EQ(full.size(), 8u);
  EXPECT_EQ(full[0], R"(status {"detail":"","text":"파일 검사","tone":""})");
  EXPECT_EQ(full[4], R"(pack {"detail":"","state":"최신","tone":"ok","version":"2.3.1"})");
  EXPECT_EQ(full[6], R"(status {"detail":"","text":"준비","tone":"ok"})");
  EXPECT_EQ(full[7], R"(mode {"busy":false,"mode":"play"})");
  State saved = load_state();
  ASSERT_EQ(saved.files.size(), 2u);
  for (const auto& f : kPack) {
    ASSERT_TRUE(saved.files.contains(f.p)) << f.p;
    EXPECT_EQ(saved.files[f.p].sha1, sha1_hex_of(f.content));
    EXPECT_EQ(saved.files[f.p].size, f.content.size());
  }
}

// The setup has the jar missing from disk, the config recorded with size 0 while 16 bytes are on
// disk, and a recorded path the manifest no longer lists. The expected "2개  2MB" follows from
// these three.
TEST_F(CheckJob, AnUpdateCountsFilesToFetchAndPathsToDelete) {
  site.put("/manifest.json", manifest_json(kPack));
  put_files_on_disk({kPack[1]});  // the jar is missing
  State s;
  remember_file(s, PackFile{kPack[1].p, sha1_hex_of(kPack[1].content), 0, false, {}});
  s.files["mods/retired.jar"] = FileRecord{std::string(40, 'a'), 1, 1};
  ASSERT_TRUE(save_state(s));
  sign_in("Steve", "");

  ASSERT_TRUE(check(false));
  auto t = texts_without_server(h);
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[4], R"(pack {"detail":"2개  2MB","state":"업데이트","tone":"warn","version":"2.3.1"})");
  EXPECT_EQ(t[6], R"(status {"detail":"2개  2MB","text":"업데이트","tone":"warn"})");
  EXPECT_EQ(t[7], R"(mode {"busy":false,"mode":"play"})");
}

TEST_F(CheckJob, AFailedSelfUpdateEndsTheJobWithItsErrorAndNothingMore) {
  // The download is checked before anything is renamed: the test executable itself stays put.
  const std::string update = "not the launcher";
  site.put("/update.bin", update);
  site.put("/manifest.json",
           manifest_json(kPack, R"({"version":)" + std::to_string(std::stoull(BUILD) + 1) +
                                    R"(,"url":"update.bin","sha1":")" + sha1_hex_of("something else") + R"("})"));
  // The running test executable is hashed before the check to prove the failed update left it
  // unchanged.
  auto exe = *platform::executable_path();
  const std::string exe_hash = sha1_hex_of(read_file(exe));

  auto outcome = check(false);
  // A hash mismatch ends the job with its error: only the two opening events are sent, and no
  // manifest is stored.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "런처 업데이트 해시 불일치");
  EXPECT_EQ(site.hits("/update.bin"), 1);
  // The rejected download leaves no ".new" file next to the executable.
  EXPECT_FALSE(fs::exists((fs::path(exe) += ".new")));
  EXPECT_EQ(sha1_hex_of(read_file(exe)), exe_hash);
  EXPECT_EQ(texts_without_server(h), (std::vector<std::string>{
                                         R"(status {"detail":"","text":"확인 중","tone":""})",
                                         R"(progress {"indeterminate":true,"value":0.0})",
                                     }));
  EXPECT_EQ(st.manifest.get(), std::nullopt);
}

// The swap of the builds: the new one in, the running one aside; and the running one back in its
// place when the new one cannot be moved in.
TEST(SwapInBuild, MovesTheRunningBuildBackWhenTheNewOneCannotGoIn) {
  // The expected error when a rename source is absent is the platform's own text for a missing
  // file.
  const std::string missing = platform::os_error_text(testing::kOsCodes.no_such_file);
  struct Case {
    const char* what;
    bool running, fresh;  // which builds are there at the start
    std::string error;
    std::optional<std::string> exe, old, new_;  // what each name holds afterwards
  } cases[] = {
      {"both builds there", true, true, "", "new build", "running build", std::nullopt},
      // The first rename is done, the second fails: the running build goes back.
      {"the new build gone", true, false, missing, "running build", std::nullopt, std::nullopt},
      {"the running build gone", false, true, missing, std::nullopt, std::nullopt, "new build"},
  };
  // Each case gets its own folder, so leftovers from one case never reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path exe = dir / "launcher.exe", fresh = dir / "launcher.exe.new", old = dir / "launcher.exe.old";
    if (c.running) write_file(exe, "running build");
    if (c.fresh) write_file(fresh, "new build");

    Status swapped = swap_in_build(exe, fresh, old);
    EXPECT_EQ(swapped ? "" : swapped.error(), c.error);
    // Each name is paired with the content it should hold afterwards; `std::nullopt` means the
    // name must not exist.
    const std::pair<fs::path, std::optional<std::string>> after[] = {{exe, c.exe}, {old, c.old}, {fresh, c.new_}};
    for (const auto& [p, want] : after) {
      EXPECT_EQ(fs::exists(p) ? std::optional(read_file(p)) : std::nullopt, want) << p;
    }
  }
}

// The self-update for real: a copy of the probe program replaces itself from a loopback site.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Below a Hangul-named folder: the update, the restart and its arguments keep the name whole.
    exe = folder / path_from_utf8("노르베인 런처") / "launcher.exe";
    fs::create_directories(exe.parent_path());
    // The probe program is copied, never run in place, so each test replaces only its own copy.
    fs::copy_file(NORVANE_UPDATE_PROBE, exe);
    original = read_file(exe);
    out = folder / "probe.txt";
    // "두 낱말" holds a space and non-ASCII text, so a restart that splits or mangles arguments
    // changes the reported "args=" line.
    args = {"--base", site.base(), "--out", path_to_utf8(out), "--extra", "두 낱말"};
  }

  // Builds the launcher record text; an empty `url` or `sha1` is written as an empty string, not
  // left out.
  std::string launcher_json(std::uint64_t version, const std::string& url, const std::string& sha1) {
    return R"({"version":)" + std::to_string(version) + R"(,"url":")" + url + R"(","sha1":")" + sha1 + R"("})";
  }

  int run_probe() {
    auto child = testing::spawn_program({exe, args, folder.path()});
    EXPECT_TRUE(child) << child.error();
    // A spawn failure is reported by the EXPECT above and gives -1, which no expected exit code
    // matches.
    return child ? child->wait() : -1;
  }

  std::vector<std::string> lines() {
    std::vector<std::string> result;
    // With no output file yet, there are no lines; the waits below poll this until the runs have
    // written.
    if (!fs::exists(out)) return result;
    std::string text = read_file(out);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }

  std::string args_text() const {
    std::string joined;
    // Joined with "|", the form the probe writes after "args=".
    for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? "|" : "") + args[i];
    return joined;
  }

  TempDir folder;
  Site site;
  fs::path exe;
  fs::path out;
  std::string original;
  std::vector<std::string> args;
  // The running build number, which the launcher records are made older, equal or newer than.
  const std::uint64_t build = std::stoull(BUILD);
};

TEST_F(SelfUpdate, ANewerVerifiedBuildReplacesTheExecutableAndRunsWithTheSameArguments) {
  // The "new build" is the probe with bytes appended: it runs the same, and its hash differs.
  const std::string update = original + "\nnewer build\n";
  const std::string update_hash = sha1_hex_of(update);
  site.put("/update.bin", update);
  site.put("/manifest.json", manifest_json({}, launcher_json(build + 1, "update.bin", update_hash)));

  EXPECT_EQ(run_probe(), 0);
  // The restarted build checks again, finds itself current and deletes the ".old" file.
  ASSERT_TRUE(wait_until([&] { return lines().size() >= 5; })) << ::testing::PrintToString(lines());

  // Each run writes its lines at its end; the two runs may end in either order.
  const std::vector<std::string> old_run = {"run " + sha1_hex_of(original) + " old=0 args=" + args_text(),
                                            "exit 0", "result updated"};
  const std::vector<std::string> new_run = {"run " + update_hash + " old=1 args=" + args_text(), "result none"};
  auto l = lines();
  ASSERT_EQ(l.size(), 5u) << ::testing::PrintToString(l);
  // The first block is 3 lines long if the old run wrote first, else 2.
  std::vector<std::string> first(l.begin(), l.begin() + (l[0] == old_run[0] ? 3 : 2));
  // The cast gives the iterator offset a signed type.
  std::vector<std::string> second(l.begin() + static_cast<long>(first.size()), l.end());
  if (l[0] == old_run[0]) {
    EXPECT_EQ(first, old_run);
    EXPECT_EQ(second, new_run);
  } else {
    EXPECT_EQ(first, new_run);
    EXPECT_EQ(second, old_run);
  }
  EXPECT_EQ(read_file(exe), update);
  EXPECT_FALSE(fs::exists((fs::path(exe) += ".new")));
  // The restarted build removes ".old" on its own schedule, so the test waits for it rather than
  // checking once.
  ASSERT_TRUE(wait_until([&] { return !fs::exists((fs::path(exe) += ".old")); }));
  EXPECT_EQ(site.hits("/update.bin"), 1);
  // The log records the move from the running build to the new one, after a space, as " 런처 <old>
  // -> <new>".
  std::string log = read_file(exe.parent_path() / "NorvaneData" / "launcher.log");
  EXPECT_NE(log.find(" 런처 " + std::string(BUILD) + " -> " + std::to_string(build + 1) + "\n"), std::string::npos)
      << log;
}

// The new build is on the disk before the renames put it in place: a power cut just after them
// never leaves an empty launcher.
TEST_F(SelfUpdate, FlushesTheNewBuildBeforeTheRenames) {
  // The trace needs strace, so the test runs only on Linux.
  NORVANE_LINUX_ONLY("system calls are traced with strace");
  // The trace shows names outside ASCII escaped: this run's folder has a plain name.
  const fs::path plain = folder / "bin" / "launcher.exe";
  fs::create_directories(plain.parent_path());
  // The executable is moved into the plain-named folder, and `exe` follows it so the probe runs
  // from there.
  fs::rename(exe, plain);
  exe = plain;
  const std::string update = original + "\nnewer build\n";
  site.put("/update.bin", update);
  site.put("/manifest.json", manifest_json({}, launcher_json(build + 1, "update.bin", sha1_hex_of(update))));

  TracedRun run = run_traced(exe, args, folder.path());
  ASSERT_EQ(run.exit_code, 0);
  ASSERT_TRUE(wait_until([&] { return lines().size() >= 5; })) << ::testing::PrintToString(lines());
  EXPECT_EQ(read_file(exe), update);
  // The trace must show the ".new" file flushed before it is renamed onto the executable.
  EXPECT_TRUE(run.flushed_then_renamed((fs::path(exe) += ".new"), exe));
}

TEST_F(SelfUpdate, ADownloadWithTheWrongHashIsDeletedAndTheExecutableUntouched) {
  site.put("/update.bin", original + "tampered");
  site.put("/manifest.json", manifest_json({}, launcher_json(build + 1, "update.bin", sha1_hex_of("expected"))));

  // Exit code 2 comes with an "error" line carrying the hash-mismatch message.
  EXPECT_EQ(run_probe(), 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "run " + sha1_hex_of(original) + " old=0 args=" + args_text(),
                         "error 런처 업데이트 해시 불일치",
                     }));
  EXPECT_EQ(site.hits("/update.bin"), 1);
  EXPECT_EQ(read_file(exe), original);
  EXPECT_FALSE(fs::exists((fs::path(exe) += ".new")));
  // Neither the rejected download nor a ".old" file is left behind.
  EXPECT_FALSE(fs::exists((fs::path(exe) += ".old")));
}

TEST_F(SelfUpdate, NothingHappensWithoutANewerVerifiableBuild) {
  const std::string update = original + "\nnewer build\n";
  site.put("/update.bin", update);
  struct Case {
    const char* what;
    std::string launcher;
  };
  const Case cases[] = {
      {"no launcher record", ""},
      {"equal version", launcher_json(build, "update.bin", sha1_hex_of(update))},
      {"older version", launcher_json(build - 1, "update.bin", sha1_hex_of(update))},
      {"empty url", launcher_json(build + 1, "", sha1_hex_of(update))},
      {"running build already matches", launcher_json(build + 1, "update.bin", sha1_hex_of(original))},
      // Unverifiable: a build without a SHA-1 is never installed.
      {"empty sha1", launcher_json(build + 1, "update.bin", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    // A ".old" file is left before each run to show every check removes it, even when nothing is
    // installed.
    write_file((fs::path(exe) += ".old"), "left by the last update");
    site.put("/manifest.json", manifest_json({}, c.launcher));

    EXPECT_EQ(run_probe(), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"run " + sha1_hex_of(original) + " old=1 args=" + args_text(),
                                                 "result none"}));
    EXPECT_EQ(read_file(exe), original);
    EXPECT_FALSE(fs::exists((fs::path(exe) += ".new")));
    EXPECT_FALSE(fs::exists((fs::path(exe) += ".old")));  // removed at every check
  }
  // Across all six cases the update is never downloaded: version, url, matching hash and empty
  // hash are all decided before any fetch.
  EXPECT_EQ(site.hits("/update.bin"), 0);
  std::string log = read_file(exe.parent_path() / "NorvaneData" / "launcher.log");
  // The log names the skip for a record without a SHA-1.
  EXPECT_NE(log.find("런처 업데이트 건너뜀: SHA-1 없음"), std::string::npos) << log;
}

}  // namespace
}  // namespace norvane
