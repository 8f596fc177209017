#include "core/pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/path_text.h"
#include "core/hashing.h"
#include "core/http.h"
#include "core/paths.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/http_server.h"
#include "support/pack_site.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::log_lines;
using testing::LoopbackServer;
using testing::pack_file;
using testing::PackSite;
using testing::read_file;
using testing::sha1_hex_of;
using testing::run_traced;
using testing::TempDataDir;
using testing::TracedRun;
using testing::wait_until;
using testing::write_file;

fs::path local(std::string_view p) { return *pack_file_path(p); }

FileRecord record_of(std::string_view p, std::string sha1) {
  FileStamp st = file_stamp(local(p));
  return FileRecord{std::move(sha1), st.size, st.mtime_ns};
}

// ---- check_pack_files --------------------------------------------------------------------------

enum class Rec { none, matches, matches_old_stamp, differs };
enum class Want { accept, fetch, renew };  // renew: accepted after hashing, with a fresh record

TEST(CheckPackFiles, DecidesEveryFileByTheTable) {
  TempDataDir data;
  struct Case {
    std::string p;
    bool once;
    bool exists;
    bool content_right;  // the file on disk has the manifest's SHA-1
    Rec rec;
    Want quick, full;
  } cases[] = {
      {"config/once.txt", true, true, false, Rec::none, Want::accept, Want::accept},
      {"config/once-missing.txt", true, false, true, Rec::matches, Want::fetch, Want::fetch},
      {"mods/same.jar", false, true, true, Rec::matches, Want::accept, Want::accept},
      {"mods/touched.jar", false, true, true, Rec::matches_old_stamp, Want::accept, Want::renew},
      {"mods/touched-bad.jar", false, true, false, Rec::matches_old_stamp, Want::accept, Want::fetch},
      {"mods/new-version.jar", false, true, true, Rec::differs, Want::fetch, Want::renew},
      {"mods/unrecorded.jar", false, true, true, Rec::none, Want::fetch, Want::renew},
      {"mods/unrecorded-bad.jar", false, true, false, Rec::none, Want::fetch, Want::fetch},
      {"mods/missing.jar", false, false, true, Rec::matches, Want::fetch, Want::fetch},
      {"config/edited.txt", false, true, false, Rec::matches, Want::accept, Want::accept},
      {"config/stale.txt", false, true, true, Rec::differs, Want::fetch, Want::fetch},
      {"config/unrecorded.txt", false, true, true, Rec::none, Want::fetch, Want::renew},
      {"config/unrecorded-bad.txt", false, true, false, Rec::none, Want::fetch, Want::fetch},
      // Upper-case JAR is any other path: an edited file with a matching record stays.
      {"mods/SHOUT.JAR", false, true, false, Rec::matches_old_stamp, Want::accept, Want::accept},
      {"../outside.jar", false, false, true, Rec::none, Want::fetch, Want::fetch},
  };

  for (bool quick : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.p + (quick ? " quick" : " full"));
      fs::remove_all(game_dir());
      const std::string content = "content of " + c.p;
      PackFile f = pack_file(c.p, content, c.once);
      State state;
      if (c.exists) write_file(local(c.p), c.content_right ? content : "something else");
      if (c.rec != Rec::none) {
        std::string sha1 = c.rec == Rec::differs ? sha1_hex_of("an older version") : f.h;
        FileRecord r = c.exists ? record_of(c.p, sha1) : FileRecord{sha1, f.s, 1};
        if (c.rec == Rec::matches_old_stamp) r.mtime_ns -= 1'000'000'000;
        state.files[c.p] = r;
      }
      const State before = state;

      UpdatePlan plan = check_pack_files({f}, state, quick);

      Want want = quick ? c.quick : c.full;
      if (want == Want::fetch) {
        ASSERT_EQ(plan.fetch.size(), 1u);
        EXPECT_EQ(plan.fetch[0], f);
        EXPECT_EQ(plan.total_bytes, f.s);
      } else {
        EXPECT_TRUE(plan.fetch.empty());
        EXPECT_EQ(plan.total_bytes, 0u);
      }
      if (want == Want::renew) {
        ASSERT_EQ(state.files.count(c.p), 1u);
        EXPECT_EQ(state.files.at(c.p), record_of(c.p, f.h));
      } else {
        EXPECT_EQ(state, before) << "only a hash that matches writes a record";
      }
      EXPECT_TRUE(plan.delete_.empty());
    }
  }
  EXPECT_FALSE(fs::exists(game_dir().parent_path() / "outside.jar"));
}

// A dropped record whose file is still a listed file under another spelling (another case where
// names ignore case, another separator) must not be deleted: only its record may go.
TEST(CheckPackFiles, NeverDeletesAListedFileUnderAnotherSpelling) {
  TempDataDir data;
  PackFile listed = pack_file("mods/a.jar", "listed");
  write_file(local(listed.p), "listed");
  // Where names ignore case (Windows), "mods/A.jar" already is the listed file; elsewhere a hard
  // link makes it so.
  std::error_code ec;
  fs::create_hard_link(local(listed.p), local("mods/A.jar"), ec);
  ASSERT_TRUE(fs::equivalent(local(listed.p), local("mods/A.jar")));
  const bool names_ignore_case = ec == std::errc::file_exists;
  PackFile other = pack_file("other.txt", "other");
  write_file(local(other.p), "other");
  if (!names_ignore_case) write_file(local("Other.txt"), "a file of its own");

  State state;
  state.files[listed.p] = record_of(listed.p, listed.h);
  state.files[other.p] = record_of(other.p, other.h);
  state.files["mods/A.jar"] = record_of(listed.p, listed.h);
  state.files["mods\\a.jar"] = record_of(listed.p, listed.h);
  state.files["Other.txt"] = {sha1_hex_of("x"), 1, 1};
  state.files["gone.txt"] = {sha1_hex_of("x"), 1, 1};

  for (bool quick : {true, false}) {
    SCOPED_TRACE(quick ? "quick" : "full");
    State st = state;
    UpdatePlan plan = check_pack_files({listed, other}, st, quick);
    if (names_ignore_case) {
      EXPECT_EQ(plan.forget, (std::vector<std::string>{"Other.txt", "mods/A.jar", "mods\\a.jar"}));
      EXPECT_EQ(plan.delete_, (std::vector<std::string>{"gone.txt"}));
    } else {
      EXPECT_EQ(plan.forget, (std::vector<std::string>{"mods/A.jar", "mods\\a.jar"}));
      EXPECT_EQ(plan.delete_, (std::vector<std::string>{"Other.txt", "gone.txt"})) << "Other.txt is a file of its own";
    }
    EXPECT_TRUE(plan.fetch.empty());
  }
}

// The same file listed under two spellings, case included, is fetched once: two workers must never
// write one ".dl" file, as they would where names ignore case.
TEST(DownloadQueue, HoldsEachFileOnceWhateverItsCase) {
  DownloadShared shared;
  fill_download_queue(shared, {pack_file("mods/A.jar", "a"), pack_file("mods\\a.jar", "a"), pack_file("mods/a.jar", "a"),
                               pack_file("mods/b.jar", "b"), pack_file("노르/파일.txt", "c"), pack_file("노르/파일.TXT", "c")});
  std::vector<std::string> queued;
  for (const PackFile& f : shared.queue) queued.push_back(f.p);
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{"mods/A.jar", "mods/b.jar", "노르/파일.txt"}));
}

TEST(CheckPackFiles, ListsRecordedPathsTheManifestDropped) {
  TempDataDir data;
  PackFile keep = pack_file("mods/keep.jar", "keep");
  PackFile big = pack_file("mods/new.jar", std::string(5000, 'n'));
  write_file(local(keep.p), "keep");
  State state;
  state.files["mods/keep.jar"] = record_of(keep.p, keep.h);
  state.files["z/b.txt"] = {sha1_hex_of("b"), 1, 1};
  state.files["a.txt"] = {sha1_hex_of("a"), 1, 1};
  state.files["Z.txt"] = {sha1_hex_of("Z"), 1, 1};

  UpdatePlan plan = check_pack_files({keep, big, pack_file("x", "xx")}, state, true);
  EXPECT_EQ(plan.delete_, (std::vector<std::string>{"Z.txt", "a.txt", "z/b.txt"}));
  ASSERT_EQ(plan.fetch.size(), 2u);
  EXPECT_EQ(plan.fetch[0].p, "mods/new.jar");
  EXPECT_EQ(plan.fetch[1].p, "x");
  EXPECT_EQ(plan.total_bytes, 5002u);
  EXPECT_EQ(state.files.size(), 4u) << "the check never removes records";
}

TEST(CheckPackFiles, WithoutStateTheFullCheckHashesWhatExists) {
  TempDataDir data;
  std::vector<PackFile> files = {pack_file("a.jar", "a"), pack_file("b.txt", "b"), pack_file("c.txt", "c", true),
                                 pack_file("d.jar", "d")};
  write_file(local("a.jar"), "a");
  write_file(local("b.txt"), "wrong");
  write_file(local("c.txt"), "anything");

  State quick_state;
  UpdatePlan quick = check_pack_files(files, quick_state, true);
  ASSERT_EQ(quick.fetch.size(), 3u);
  EXPECT_TRUE(quick_state.files.empty());

  State full_state;
  UpdatePlan full = check_pack_files(files, full_state, false);
  ASSERT_EQ(full.fetch.size(), 2u);
  EXPECT_EQ(full.fetch[0].p, "b.txt");
  EXPECT_EQ(full.fetch[1].p, "d.jar");
  EXPECT_EQ(full_state.files.size(), 1u);
  EXPECT_EQ(full_state.files.count("a.jar"), 1u);
}

TEST(CheckPackFiles, ManyFilesOnSeveralThreadsAreDecidedAsOneAfterAnother) {
  TempDataDir data;
  // Six kinds of file over more entries than one thread looks at; every hundredth spans read blocks.
  std::vector<PackFile> files;
  State initial;
  std::vector<std::string> quick_fetch, full_fetch, renewed;
  std::uint64_t quick_bytes = 0, full_bytes = 0;
  for (int i = 0; i < 700; ++i) {
    const int kind = i % 6;
    const bool jar = kind % 2 == 0;
    const std::string p = (jar ? "mods/m" : "config/c") + std::to_string(i) + (jar ? ".jar" : ".txt");
    std::string content = "content of " + p;
    if (i % 100 == 0) content.append(2'500'000, static_cast<char>('a' + i / 100));
    const PackFile f = pack_file(p, content);
    if (kind != 3) write_file(local(p), kind == 1 || kind == 4 || kind == 5 ? "edited " + p : content);
    switch (kind) {
      case 0:  // a jar without a record
        renewed.push_back(p);
        break;
      case 2:  // a jar as recorded
      case 5:  // an edited file that is no jar, recorded
        initial.files[p] = record_of(p, f.h);
        break;
      case 3:  // a missing file, recorded
        initial.files[p] = FileRecord{f.h, f.s, 1};
        break;
      case 4:  // an edited jar, recorded before the edit
        initial.files[p] = record_of(p, f.h);
        initial.files[p].mtime_ns -= 1'000'000'000;
        break;
    }
    if (kind == 0 || kind == 1 || kind == 3) {
      quick_fetch.push_back(p);
      quick_bytes += f.s;
    }
    if (kind == 1 || kind == 3 || kind == 4) {
      full_fetch.push_back(p);
      full_bytes += f.s;
    }
    files.push_back(f);
  }
  initial.files["gone/b"] = FileRecord{sha1_hex_of("b"), 1, 1};
  initial.files["gone/a"] = FileRecord{sha1_hex_of("a"), 1, 1};

  for (bool quick : {true, false}) {
    for (unsigned threads : {1u, 3u, 0u}) {
      SCOPED_TRACE(std::string(quick ? "quick" : "full") + " on " + std::to_string(threads) + " threads");
      State state = initial;
      UpdatePlan plan = check_pack_files(files, state, quick, threads);
      std::vector<std::string> fetched;
      for (const PackFile& f : plan.fetch) fetched.push_back(f.p);
      EXPECT_EQ(fetched, quick ? quick_fetch : full_fetch);
      EXPECT_EQ(plan.total_bytes, quick ? quick_bytes : full_bytes);
      EXPECT_EQ(plan.delete_, (std::vector<std::string>{"gone/a", "gone/b"}));
      State want = initial;
      if (!quick) {
        for (const std::string& p : renewed) want.files[p] = record_of(p, sha1_hex_of(read_file(local(p))));
      }
      EXPECT_EQ(state, want);
    }
  }
}

TEST(CheckPackFiles, APathListedTwiceIsDecidedForEachEntry) {
  TempDataDir data;
  for (const char* p : {"a.jar", "b.txt", "c.txt"}) write_file(local(p), "X");
  const std::string x = sha1_hex_of("X"), y = sha1_hex_of("Y");
  const std::vector<PackFile> files = {{"a.jar", x, 1, false, {}}, {"a.jar", y, 1, false, {}},
                                       {"b.txt", y, 1, false, {}}, {"b.txt", x, 1, false, {}},
                                       {"c.txt", x, 1, false, {}}, {"c.txt", x, 1, false, {}}};
  State state;
  UpdatePlan plan = check_pack_files(files, state, false);
  EXPECT_EQ(plan.fetch, (std::vector<PackFile>{files[1], files[2]}));
  for (const char* p : {"a.jar", "b.txt", "c.txt"}) EXPECT_EQ(state.files.at(p), record_of(p, x)) << p;
}

// ---- the download workers ----------------------------------------------------------------------

void run_workers(DownloadShared& shared, int n) {
  std::vector<std::thread> workers;
  for (int i = 0; i < n; ++i) workers.emplace_back([&] { download_worker(shared); });
  for (auto& w : workers) w.join();
}

void shorten_pauses(DownloadShared& shared) { shared.retry_pauses = {1ms, 1ms}; }

TEST(DownloadWorker, FetchesEveryFileIntoPlace) {
  TempDataDir data;
  PackSite site;
  std::string big(700'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 11));
  site.add("big.jar", big);
  site.add("p1", "first half, ");
  site.add("p2", "second half");
  site.add("small.txt", "small");
  site.start();

  PackFile joined{"config/deep/joined.txt", sha1_hex_of("first half, second half"), 23, false,
                  {"files/p1", site.srv.url("files/p2")}};  // a relative and an absolute part
  PackFile empty{"config/empty.txt", sha1_hex_of(""), 0, false, {}};
  std::vector<PackFile> fetch = {pack_file("small.txt", "small"), joined, pack_file("mods/big.jar", big), empty};
  fetch[0].u = {"files/small.txt"};
  fetch[2].u = {"files/big.jar"};
  write_file(local("small.txt"), "an old version");

  DownloadShared shared;
  fill_download_queue(shared, fetch);
  run_workers(shared, 6);

  EXPECT_FALSE(shared.first_error) << *shared.first_error;
  EXPECT_EQ(shared.done.load(), 4u);
  EXPECT_EQ(shared.bytes.load(), static_cast<std::int64_t>(big.size() + 23 + 5));
  EXPECT_EQ(read_file(local("mods/big.jar")), big);
  EXPECT_EQ(read_file(local("config/deep/joined.txt")), "first half, second half");
  EXPECT_EQ(read_file(local("small.txt")), "small");
  EXPECT_EQ(read_file(local("config/empty.txt")), "");
  for (const PackFile& f : fetch) {
    EXPECT_FALSE(fs::exists((fs::path(local(f.p)) += ".dl"))) << f.p;
    ASSERT_EQ(shared.state.files.count(f.p), 1u) << f.p;
    EXPECT_EQ(shared.state.files.at(f.p), record_of(f.p, f.h));
  }
  EXPECT_TRUE(log_lines().empty());
}

// A data folder below a folder named in Hangul, and pack paths in Hangul: fetched, logged, recorded,
// saved, loaded and found again by both checks, under the names given.
TEST(KoreanDataFolder, WorksFromDownloadToTheNextCheck) {
  testing::TempDir root;
  const fs::path data = root / path_from_utf8("노르베인 런처") / "NorvaneData";
  set_data_dir_for_tests(data);
  PackSite site;
  site.add("a.jar", "한글 모드");
  site.add("b.txt", "bad");
  site.start();
  PackFile mod = pack_file("모드/가나다.jar", "한글 모드");
  mod.u = {"files/a.jar"};
  PackFile bad = pack_file("설정/나쁨.txt", "good");
  bad.u = {"files/b.txt"};

  DownloadShared shared;
  shorten_pauses(shared);
  fill_download_queue(shared, {mod, bad});
  run_workers(shared, 2);
  ASSERT_TRUE(shared.first_error);
  EXPECT_EQ(*shared.first_error, "설정/나쁨.txt: 해시 불일치");
  EXPECT_EQ(read_file(game_dir() / path_from_utf8("모드") / path_from_utf8("가나다.jar")), "한글 모드");
  EXPECT_EQ(game_dir(), data / "prism" / "instances" / "norvane" / "minecraft");
  EXPECT_EQ(log_lines().back(), "재시도 설정/나쁨.txt: 해시 불일치");
  ASSERT_TRUE(save_state(shared.state));

  State loaded = load_state();
  ASSERT_EQ(loaded.files.count(mod.p), 1u);
  for (bool quick : {true, false}) {
    State st = loaded;
    UpdatePlan plan = check_pack_files({mod, bad}, st, quick);
    ASSERT_EQ(plan.fetch.size(), 1u);
    EXPECT_EQ(plan.fetch[0].p, bad.p);
  }
  const std::string resolved = path_to_utf8(canonical_path_text(game_dir() / path_from_utf8("모드")));
  EXPECT_NE(resolved.find("노르베인 런처"), std::string::npos) << resolved;
  EXPECT_TRUE(resolved.ends_with("모드")) << resolved;
}

TEST(DownloadWorker, RetriesAFailedAttemptAndCountsOnlyTheGoodOne) {
  TempDataDir data;
  PackSite site;
  std::string content(300'000, 'r');
  site.add("flaky.jar", content).cut_first = 1;
  site.start();
  PackFile f = pack_file("mods/flaky.jar", content);
  f.u = {"files/flaky.jar"};

  DownloadShared shared;  // the real pauses
  fill_download_queue(shared, {f});
  auto start = std::chrono::steady_clock::now();
  download_worker(shared);
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(shared.first_error) << *shared.first_error;
  EXPECT_EQ(shared.done.load(), 1u);
  EXPECT_EQ(shared.bytes.load(), static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(read_file(local(f.p)), content);
  EXPECT_EQ(log_lines(),
            std::vector<std::string>{"재시도 mods/flaky.jar: response body closed before all bytes were read"});
  EXPECT_GE(took, 1s);
  EXPECT_EQ(site.entries["flaky.jar"].requests.load(), 2);
}

TEST(DownloadWorker, AWrongHashFailsAfterThreeAttempts) {
  TempDataDir data;
  PackSite site;
  site.add("w.jar", "not what the manifest says");
  site.start();
  PackFile f{"mods/w.jar", sha1_hex_of("the real thing"), 14, false, {"files/w.jar"}};

  DownloadShared shared;
  shorten_pauses(shared);
  fill_download_queue(shared, {f});
  download_worker(shared);

  ASSERT_TRUE(shared.first_error);
  EXPECT_EQ(*shared.first_error, "mods/w.jar: 해시 불일치");
  EXPECT_TRUE(shared.stop.load());
  EXPECT_EQ(shared.done.load(), 0u);
  EXPECT_EQ(shared.bytes.load(), 0);
  EXPECT_EQ(site.entries["w.jar"].requests.load(), 3);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"재시도 mods/w.jar: 해시 불일치", "재시도 mods/w.jar: 해시 불일치"}));
  EXPECT_FALSE(fs::exists(local(f.p)));
  EXPECT_FALSE(fs::exists((fs::path(local(f.p)) += ".dl")));
  EXPECT_TRUE(shared.state.files.empty());
}

TEST(DownloadWorker, AFinalFailureStopsTheOthersAfterTheirCurrentFile) {
  TempDataDir data;
  PackSite site;
  DownloadShared shared;
  shorten_pauses(shared);
  // The failing file fails once the other worker has taken its file, which in turn is answered only
  // after the failure has stopped the workers.
  auto& slow = site.add("slow.jar", std::string(2000, 's'));
  slow.before_answer = [&] {
    for (int i = 0; i < 6000 && !shared.stop.load(); ++i) std::this_thread::sleep_for(10ms);
  };
  auto& bad = site.add("bad.jar", "");
  bad.status = 404;
  bad.before_answer = [&] {
    for (int i = 0; i < 6000 && slow.requests.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  };
  for (std::string name : {"x", "y", "z"}) site.add(name, name);
  site.start();

  std::vector<PackFile> fetch = {pack_file("bad.jar", std::string(3000, 'b')),
                                 pack_file("slow.jar", std::string(2000, 's'))};
  for (std::string name : {"x", "y", "z"}) fetch.push_back(pack_file(name, name));
  for (PackFile& f : fetch) f.u = {"files/" + f.p};
  fill_download_queue(shared, fetch);
  run_workers(shared, 2);

  ASSERT_TRUE(shared.first_error);
  EXPECT_EQ(*shared.first_error, "bad.jar: " + site.srv.url("files/bad.jar") + ": status code 404");
  EXPECT_TRUE(shared.stop.load());
  EXPECT_EQ(read_file(local("slow.jar")), std::string(2000, 's')) << "the file being fetched is finished";
  EXPECT_EQ(shared.done.load(), 1u);
  EXPECT_EQ(shared.queue.size(), 3u) << "nobody takes a file after the stop";
  for (std::string name : {"x", "y", "z"}) EXPECT_FALSE(fs::exists(local(name)));
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST(DownloadWorker, KeepsTheFirstFinalErrorAndHonoursStop) {
  TempDataDir data;
  PackSite site;
  site.start();
  DownloadShared shared;
  shorten_pauses(shared);
  fill_download_queue(shared, {PackFile{"gone.jar", sha1_hex_of(""), 0, false, {"files/gone.jar"}}});
  shared.first_error = "an earlier failure";
  download_worker(shared);
  EXPECT_EQ(*shared.first_error, "an earlier failure");
  EXPECT_TRUE(shared.stop.load());

  // With stop already set a worker takes nothing.
  DownloadShared stopped;
  fill_download_queue(stopped, {pack_file("a", "a")});
  stopped.stop = true;
  download_worker(stopped);
  EXPECT_EQ(stopped.queue.size(), 1u);
  EXPECT_FALSE(stopped.first_error);
}

TEST(DownloadWorker, RefusesPathsOutsideTheGameFolderAndUnmakeableFolders) {
  TempDataDir data;
  PackSite site;
  site.add("evil", "evil");
  site.add("c", "c");
  site.start();
  write_file(local("mods"), "a file where a folder belongs");

  struct Case {
    std::string p, error;
  } cases[] = {
      {"../../escape.txt", "잘못된 파일 경로: ../../escape.txt"},
      {"/etc/escape.txt", "잘못된 파일 경로: /etc/escape.txt"},
      {"mods/c.jar", platform::os_error_text(testing::kOsErrors.folder_is_file)},
  };
  for (const auto& c : cases) {
    DownloadShared shared;
    shorten_pauses(shared);
    PackFile f = pack_file(c.p, "evil");
    f.u = {"files/evil"};
    fill_download_queue(shared, {f});
    download_worker(shared);
    ASSERT_TRUE(shared.first_error) << c.p;
    EXPECT_EQ(*shared.first_error, c.error);
    EXPECT_EQ(shared.bytes.load(), 0);
  }
  EXPECT_EQ(site.entries["evil"].requests.load(), 0) << "failed for good before any download";
  EXPECT_FALSE(fs::exists(game_dir().parent_path().parent_path() / "escape.txt"));
  EXPECT_TRUE(log_lines().empty());
}

TEST(DownloadWorker, SavesStateWhenThreeSecondsHavePassed) {
  TempDataDir data;
  PackSite site;
  site.add("slow", "slow, and larger so it goes first").before_answer = [] { std::this_thread::sleep_for(3200ms); };
  site.add("quick", "quick");
  site.start();
  PackFile slow = pack_file("slow.txt", "slow, and larger so it goes first");
  slow.u = {"files/slow"};
  PackFile quick = pack_file("quick.txt", "quick");
  quick.u = {"files/quick"};
  DownloadShared shared;
  fill_download_queue(shared, {quick, slow});
  download_worker(shared);
  ASSERT_FALSE(shared.first_error) << *shared.first_error;
  EXPECT_EQ(shared.state.files.size(), 2u);
  // Saved after the slow file; the quick one came less than 3 s after that save.
  ASSERT_TRUE(fs::exists(state_path()));
  const std::string saved = read_file(state_path());
  EXPECT_NE(saved.find("slow.txt"), std::string::npos);
  EXPECT_EQ(saved.find("quick.txt"), std::string::npos);
}

// ---- the pack update in a process of its own: flushed, killed, resumed -------------------------

// A distribution site for the file probe's pack update: manifest.json and `count` files of a few
// KiB each, every file answered after `pause` and sent in four pieces, so that kills land before,
// inside and between files.
class ProbeSite {
 public:
  ProbeSite(int count, std::chrono::milliseconds pause) {
    std::minstd_rand bytes(7);
    std::string list;
    for (int i = 0; i < count; ++i) {
      const std::string p = (i % 3 == 0 ? "config/c" : "mods/m") + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".jar");
      std::string content(2048 + bytes() % 30000, '\0');
      for (char& c : content) c = static_cast<char>(bytes());
      files.push_back(pack_file(p, content));
      files.back().u = {"files/" + p};
      contents[p] = std::move(content);
      list += (list.empty() ? "" : ",") + (R"({"p":")" + p + R"(","h":")" + files.back().h + R"(","s":)" +
                                           std::to_string(files.back().s) + R"(,"u":["files/)" + p + R"("]})");
    }
    const std::string manifest =
        R"({"title":"Norvane II","packVersion":"1","minecraft":"1.20.1","fabricLoader":"0.15.7",)"
        R"("server":{"name":"Norvane","address":"127.0.0.1:1"},"prism":{"version":"8.0","url":"p.zip"},)"
        R"("files":[)" + list + "]}";
    srv.server().Get("/manifest.json", [manifest](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest, "application/json");
    });
    srv.server().Get(R"(/files/(.+))", [this, pause](const httplib::Request& req, httplib::Response& res) {
      const std::string p = req.matches[1];
      {
        std::lock_guard lock(mutex);
        requested.push_back(p);
      }
      auto it = contents.find(p);
      if (it == contents.end()) {
        res.status = 404;
        return;
      }
      std::this_thread::sleep_for(pause);
      const std::string* content = &it->second;
      res.set_content_provider(content->size(), "application/octet-stream",
                               [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(5ms);
                                 const std::size_t piece = std::min(content->size() - offset, content->size() / 4 + 1);
                                 sink.write(content->data() + offset, piece);
                                 return true;
                               });
    });
    // The tests kill updates in the middle of downloads.
    srv.reset_on_close();
    srv.start();
  }

  // The files asked for since the last call, each path once.
  std::set<std::string> take_requests() {
    std::lock_guard lock(mutex);
    std::set<std::string> out(requested.begin(), requested.end());
    requested.clear();
    return out;
  }

  std::vector<PackFile> files;
  std::map<std::string, std::string> contents;
  std::mutex mutex;
  std::vector<std::string> requested;
  LoopbackServer srv;  // last: stopped before what its handlers use goes away
};

Result<platform::Child> start_probe_update(const ProbeSite& site) {
  return testing::spawn_program({NORVANE_FILE_PROBE, {"pack", data_dir().string(), site.srv.base()}, data_dir()});
}

std::set<std::string> missing_files(const std::vector<PackFile>& files) {
  std::set<std::string> out;
  for (const PackFile& f : files) {
    if (!fs::exists(local(f.p))) out.insert(f.p);
  }
  return out;
}

// What must hold whenever the update stopped, however it stopped: state.json is whole, each file it
// records has the manifest's hash, no part of a download lies under a final name, and a new update
// would fetch exactly the files that are missing.
void expect_recoverable(const std::vector<PackFile>& files) {
  if (fs::exists(state_path())) {
    const std::string text = read_file(state_path());
    EXPECT_EQ(write_state(parse_state(text)), text) << "state.json is whole";
  }
  State state = load_state();
  std::map<std::string, const PackFile*> by_path;
  for (const PackFile& f : files) by_path[f.p] = &f;
  for (const auto& [p, record] : state.files) {
    ASSERT_TRUE(by_path.contains(p)) << p;
    EXPECT_EQ(record.sha1, by_path[p]->h) << p;
    EXPECT_EQ(sha1_file_hex(local(p)).value_or("unreadable"), by_path[p]->h) << "recorded " << p;
  }
  for (const PackFile& f : files) {
    if (fs::exists(local(f.p))) {
      EXPECT_EQ(sha1_file_hex(local(f.p)).value_or("unreadable"), f.h) << "a part under the final name " << f.p;
    }
  }
  UpdatePlan next = check_pack_files(files, state, false);
  std::set<std::string> fetch;
  for (const PackFile& f : next.fetch) fetch.insert(f.p);
  EXPECT_EQ(fetch, missing_files(files)) << "the next update fetches what is missing, and only that";
}

TEST(PackUpdate, KilledAtAnyPointItLosesNothingAndResumesWithWhatIsMissing) {
  TempDataDir data;
  fs::create_directories(data_dir());
  ProbeSite site(300, 150ms);
  // Read while the update replaces the file: on Windows a read in the middle of the replace fails,
  // which counts as not saved yet.
  auto state_text = [] {
    try {
      return fs::exists(state_path()) ? read_file(state_path()) : std::string();
    } catch (const std::exception&) {
      return std::string();
    }
  };
  auto final_files = [&] { return site.files.size() - missing_files(site.files).size(); };
  auto any_partial = [&] {
    return std::any_of(site.files.begin(), site.files.end(),
                       [](const PackFile& f) { return fs::exists((fs::path(local(f.p)) += ".dl")); });
  };

  struct Round {
    const char* kill_when;
    std::function<std::function<bool()>()> arm;  // taken at the start of the round
  } rounds[] = {
      {"the first download is under way", [&] { return any_partial; }},
      {"state.json was first saved", [&] { return [&] { return fs::exists(state_path()); }; }},
      {"state.json was saved again",
       [&] { return [&, before = state_text()] { std::string now = state_text(); return !now.empty() && now != before; }; }},
      {"a dozen more files are in place", [&] { return [&, before = final_files()] { return final_files() >= before + 12; }; }},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(std::string("killed when ") + round.kill_when);
    const std::set<std::string> missing = missing_files(site.files);
    auto kill_now = round.arm();
    auto child = start_probe_update(site);
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(wait_until([&] { return kill_now() || child->has_exited(); }));
    ASSERT_FALSE(child->has_exited()) << "the update ended before the kill";
    ASSERT_TRUE(child->kill());
    child->wait();

    for (const std::string& p : site.take_requests()) EXPECT_TRUE(missing.contains(p)) << "fetched again: " << p;
    expect_recoverable(site.files);
  }

  // The last run goes to the end: it fetches each missing file once and nothing else.
  const std::set<std::string> missing = missing_files(site.files);
  EXPECT_FALSE(missing.empty());
  auto child = start_probe_update(site);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(child->wait(), 0);
  EXPECT_EQ(site.take_requests(), missing);
  expect_recoverable(site.files);
  const State state = load_state();
  EXPECT_EQ(state.files.size(), site.files.size());
  for (const PackFile& f : site.files) EXPECT_EQ(read_file(local(f.p)), site.contents[f.p]) << f.p;
}

// A file is on the disk before its rename and so before state.json can record it; state.json itself
// is on the disk before it replaces the old one.
TEST(PackUpdate, FlushesEachFileBeforeItsRename) {
  NORVANE_LINUX_ONLY("system calls are traced with strace");
  TempDataDir data;
  fs::create_directories(data_dir());
  ProbeSite site(8, 0ms);
  TracedRun run =
      run_traced(NORVANE_FILE_PROBE, {"pack", data_dir().string(), site.srv.base()}, data.path(), /*closes=*/true);
  ASSERT_EQ(run.exit_code, 0);
  for (const PackFile& f : site.files) {
    EXPECT_TRUE(run.flushed_then_renamed((fs::path(local(f.p)) += ".dl"), local(f.p))) << f.p;
  }
  EXPECT_TRUE(run.flushed_then_renamed(data_dir() / "state.tmp", state_path()));
  EXPECT_EQ(load_state().files.size(), site.files.size());
}

// The trace check above tells a flush that covers the file from one that does not, in the thread
// that renames or in another one.
TEST(PackUpdate, TheTraceCheckWantsAFlushAfterTheLastCloseAndBeforeTheRename) {
  const fs::path game = "/d/game", file = game / "mods/a.jar.dl", to = game / "mods/a.jar";
  const std::string closed = testing::close_line(file), renamed = testing::rename_line(file, to),
                    flushed = testing::flush_line(file), whole = testing::file_system_flush_line(game);
  // A call in the renaming thread (0) or in another one (1), each taking 10 ns, 10 ns after the one
  // before; `overlap` makes a call begin 5 ns before the one before it ends.
  struct Call {
    int thread;
    std::string text;
    bool overlap = false;
  };
  struct Case {
    const char* what;
    std::vector<Call> calls;
    bool covered;
  } cases[] = {
      {"the file's own flush", {{0, flushed}, {0, closed}, {0, renamed}}, true},
      {"the file system's flush after the close", {{0, closed}, {0, whole}, {0, renamed}}, true},
      {"through the file's own folder", {{0, closed}, {0, testing::file_system_flush_line(game / "mods")}, {0, renamed}}, true},
      {"another thread's flush between the close and the rename", {{0, closed}, {1, whole}, {0, renamed}}, true},
      {"the file system's flush before the last close", {{0, whole}, {0, closed}, {0, renamed}}, false},
      {"an earlier close only", {{0, closed}, {0, whole}, {0, closed}, {0, renamed}}, false},
      {"the flush after the rename", {{0, closed}, {0, renamed}, {0, whole}}, false},
      {"another thread's flush that began before the close ended", {{0, closed}, {1, whole, true}, {0, renamed}}, false},
      {"another thread's flush that ended after the rename began", {{0, closed}, {1, whole}, {0, renamed, true}}, false},
      {"another thread's own flush of the file", {{0, closed}, {1, flushed}, {0, renamed}}, false},
      {"another folder's file system", {{0, closed}, {0, testing::file_system_flush_line("/elsewhere")}, {0, renamed}}, false},
      {"no flush at all", {{0, closed}, {0, renamed}}, false},
  };
  for (const Case& c : cases) {
    TracedRun run;
    run.exit_code = 0;
    run.threads.resize(2);
    std::int64_t at = 1000;
    for (const Call& call : c.calls) {
      if (call.overlap) at -= 15;
      run.threads[static_cast<std::size_t>(call.thread)].push_back({call.text, at, at + 10});
      at += 20;
    }
    EXPECT_EQ(run.flushed_then_renamed(file, to), c.covered) << c.what;
  }
}

// The cases of the shared flush need a system that can flush a whole file system for a user; where
// it cannot (Windows), the workers flush each file on its own and these cases do not apply.
#define NORVANE_NEEDS_SHARED_FLUSH(folder)                                              \
  if (auto shared_flush = platform::FileSystemFlush::open(folder); !shared_flush) \
  GTEST_SKIP() << "no flush of a whole file system here: " << shared_flush.error()

// The workers go on downloading while a flush runs, and one flush covers what all of them finished.
TEST(DownloadWorker, WorkersGoOnDuringAFlushAndOneFlushServesThemAll) {
  NORVANE_NEEDS_SHARED_FLUSH(testing::TempDir().path());
  // The first flush begins after the first file and is held until every file has asked for its
  // flush: the next one then serves all the rest.
  for (const int workers : {1, 6}) {
    SCOPED_TRACE(workers);
    TempDataDir data;
    PackSite site;
    std::vector<PackFile> fetch;
    std::atomic<int> answers{0};
    std::atomic<bool> flushing{false};
    for (int i = 0; i < 24; ++i) {
      const std::string name = "f" + std::to_string(i), content(1000 + i, static_cast<char>('a' + i % 26));
      site.add(name, content).before_answer = [&] {
        if (answers++ > 0) wait_until([&] { return flushing.load(); });
      };
      fetch.push_back(pack_file("mods/" + name + ".jar", content));
      fetch.back().u = {"files/" + name};
    }
    site.start();

    DownloadShared shared;
    std::atomic<int> flushes{0};
    bool all_downloaded_meanwhile = false;
    shared.before_flush = [&]() -> Status {
      if (++flushes == 1) {
        flushing = true;
        // Held until every download is complete: no worker may wait for this flush.
        all_downloaded_meanwhile = wait_until([&] {
          return shared.flush.requested() == fetch.size() &&
                 std::all_of(fetch.begin(), fetch.end(), [&](const PackFile& f) {
                   std::error_code ec;
                   return fs::file_size((fs::path(local(f.p)) += ".dl"), ec) == f.s && !ec;
                 });
        });
      }
      return {};
    };
    fill_download_queue(shared, fetch);
    run_workers(shared, workers);

    ASSERT_FALSE(shared.first_error) << *shared.first_error;
    EXPECT_TRUE(all_downloaded_meanwhile);
    EXPECT_EQ(flushes.load(), 2);
    for (const PackFile& f : fetch) {
      EXPECT_EQ(shared.state.files.at(f.p), record_of(f.p, f.h));
      EXPECT_FALSE(fs::exists((fs::path(local(f.p)) += ".dl"))) << f.p;
    }
  }
}

// While a flush is slow, a worker holds only so many finished files; it goes on once the flush ends.
TEST(DownloadWorker, AWorkerStopsAtABoundWhileItsFilesWaitForAFlush) {
  NORVANE_NEEDS_SHARED_FLUSH(testing::TempDir().path());
  TempDataDir data;
  PackSite site;
  std::vector<PackFile> fetch;
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "f" + std::to_string(i);
    site.add(name, name);
    fetch.push_back(pack_file("config/" + name + ".txt", name));
    fetch.back().u = {"files/" + name};
  }
  site.start();

  auto downloaded = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(local("config"), ec)) n += entry.path().extension() == ".dl";
    return n;
  };
  DownloadShared shared;
  std::atomic<int> flushes{0};
  std::size_t held_at_most = 0;
  shared.before_flush = [&]() -> Status {
    if (++flushes == 1) {
      // Held until the worker has stopped taking files.
      std::size_t before = 0;
      wait_until([&] {
        const std::size_t now = downloaded();
        const bool still = now == before && now > 0;
        before = now;
        if (!still) std::this_thread::sleep_for(200ms);
        return still;
      });
      held_at_most = before;
    }
    return {};
  };
  fill_download_queue(shared, fetch);
  run_workers(shared, 1);

  ASSERT_FALSE(shared.first_error) << *shared.first_error;
  EXPECT_GT(held_at_most, 0u);
  EXPECT_LT(held_at_most, fetch.size());
  EXPECT_EQ(shared.state.files.size(), fetch.size());
  EXPECT_EQ(downloaded(), 0u);
}

TEST(DownloadWorker, RenamesAndRecordsAFileOnlyAfterAFlushThatCoversIt) {
  NORVANE_NEEDS_SHARED_FLUSH(testing::TempDir().path());
  TempDataDir data;
  PackSite site;
  std::vector<PackFile> fetch;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i), content(100 + i * 37, static_cast<char>('a' + i % 26));
    site.add(name, content);
    fetch.push_back(pack_file("mods/" + name + ".jar", content));
    fetch.back().u = {"files/" + name};
  }
  site.start();

  DownloadShared shared;
  std::mutex mutex;
  std::set<std::string> covered;
  // A flush covers the downloads complete when it starts. Each flush first checks that what is in
  // place or recorded by then was covered by an earlier one, then notes what it covers itself.
  shared.before_flush = [&]() -> Status {
    std::lock_guard lock(mutex);
    for (const PackFile& f : fetch) {
      bool recorded = false;
      {
        std::lock_guard state_lock(shared.state_lock);
        recorded = shared.state.files.contains(f.p);
      }
      if (recorded || fs::exists(local(f.p))) {
        EXPECT_TRUE(covered.contains(f.p)) << "in place or recorded before its flush: " << f.p;
      }
    }
    for (const PackFile& f : fetch) {
      std::error_code ec;
      if (fs::file_size((fs::path(local(f.p)) += ".dl"), ec) == f.s && !ec) covered.insert(f.p);
    }
    return {};
  };
  fill_download_queue(shared, fetch);
  run_workers(shared, 6);

  ASSERT_FALSE(shared.first_error) << *shared.first_error;
  EXPECT_EQ(shared.done.load(), fetch.size());
  for (const PackFile& f : fetch) {
    EXPECT_TRUE(covered.contains(f.p)) << "never flushed: " << f.p;
    EXPECT_EQ(shared.state.files.at(f.p), record_of(f.p, f.h));
  }
}

// When the flush of the whole file system fails, each file is flushed on its own; a file that cannot
// be flushed so has failed its attempt and is fetched again by the retry rules.
TEST(DownloadWorker, AFailedFlushFallsBackToEachFileAndRetriesOneThatCannotBeFlushed) {
  NORVANE_NEEDS_SHARED_FLUSH(testing::TempDir().path());
  const std::string lost_error = "No such file or directory (os error 2)";
  struct Case {
    int failing_flushes;  // flushes that fail, each losing lost.txt's finished download
    std::vector<std::string> log;
    std::optional<std::string> error;
    int lost_requests;
  } cases[] = {
      {1, {"재시도 lost.txt: " + lost_error}, std::nullopt, 2},
      {3, {"재시도 lost.txt: " + lost_error, "재시도 lost.txt: " + lost_error}, "lost.txt: " + lost_error, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_flushes);
    TempDataDir data;
    PackSite site;
    for (std::string name : {"lost", "kept", "also"}) site.add(name, name + " content");
    site.start();
    std::vector<PackFile> fetch;
    for (std::string name : {"lost", "kept", "also"}) {
      fetch.push_back(pack_file(name + ".txt", name + " content"));
      fetch.back().u = {"files/" + name};
    }

    DownloadShared shared;
    shorten_pauses(shared);
    // A flush fails only while it finds lost.txt's download whole, and loses it: one such flush per
    // attempt, whichever other files the flushes cover on the way.
    int flushes = 0;
    shared.before_flush = [&]() -> Status {
      const fs::path lost = fs::path(local("lost.txt")) += ".dl";
      std::error_code ec;
      if (flushes == c.failing_flushes || fs::file_size(lost, ec) != std::string("lost content").size() || ec) {
        return {};
      }
      ++flushes;
      fs::remove(lost, ec);
      return fail("Input/output error (os error 5)");
    };
    fill_download_queue(shared, fetch);
    download_worker(shared);

    EXPECT_EQ(shared.first_error, c.error);
    EXPECT_EQ(log_lines(), c.log);
    EXPECT_EQ(site.entries["lost"].requests.load(), c.lost_requests);
    for (std::string name : {"kept", "also"}) {
      EXPECT_EQ(read_file(local(name + ".txt")), name + " content");
      EXPECT_EQ(shared.state.files.at(name + ".txt"), record_of(name + ".txt", sha1_hex_of(name + " content")));
    }
    const bool got_lost = !c.error;
    EXPECT_EQ(fs::exists(local("lost.txt")), got_lost);
    EXPECT_EQ(shared.state.files.count("lost.txt"), got_lost ? 1u : 0u);
    EXPECT_EQ(shared.done.load(), got_lost ? 3u : 2u);
    EXPECT_EQ(shared.bytes.load(), static_cast<std::int64_t>(std::string("kept content").size() +
                                                             std::string("also content").size() +
                                                             (got_lost ? std::string("lost content").size() : 0)));
    for (const PackFile& f : fetch) EXPECT_FALSE(fs::exists((fs::path(local(f.p)) += ".dl"))) << f.p;
  }
}

// A worker places every file up to the run's end on one look: each ticket in that run must have
// the outcome of the first, across flushes that succeed and fail in turn.
TEST(SharedFlush, ARunOfTicketsSharesTheOutcomeOfItsFirst) {
  NORVANE_NEEDS_SHARED_FLUSH(testing::TempDir().path());
  TempDataDir data;
  fs::create_directories(game_dir());
  std::atomic<int> flushes{0};
  const std::function<Status()> before = [&]() -> Status {
    if (++flushes % 2 == 0) return fail("flush failed");
    return {};
  };
  SharedFlush flush(before);
  flush.prepare();
  // Each wait ends a flush, so the tickets fall into several flushes, failed and not.
  for (const int last : {2, 3, 5, 6, 7, 9}) {
    while (flush.requested() < static_cast<std::uint64_t>(last)) flush.request();
    flush.wait(static_cast<std::uint64_t>(last));
  }
  ASSERT_GE(flushes.load(), 6);
  bool saw_failed = false, saw_flushed = false;
  for (std::uint64_t ticket = 1; ticket <= 9; ++ticket) {
    std::uint64_t through = 0;
    const auto outcome = flush.outcome(ticket, through);
    EXPECT_EQ(outcome, flush.outcome(ticket)) << ticket;
    EXPECT_NE(outcome, SharedFlush::Outcome::waiting) << ticket;
    EXPECT_GE(through, ticket);
    for (std::uint64_t t = ticket; t <= std::min<std::uint64_t>(through, 9); ++t) {
      EXPECT_EQ(flush.outcome(t), outcome) << ticket << " through " << through << " at " << t;
    }
    saw_failed |= outcome == SharedFlush::Outcome::failed;
    saw_flushed |= outcome == SharedFlush::Outcome::flushed;
  }
  EXPECT_TRUE(saw_failed && saw_flushed);
  // A ticket not yet flushed is in no run.
  const std::uint64_t next = flush.request();
  std::uint64_t through = 0;
  if (flush.outcome(next, through) == SharedFlush::Outcome::waiting) {
    EXPECT_EQ(through, next);
  }
  flush.wait(next);
}

// Without the flush thread every file is flushed on its own, however far the run goes.
TEST(SharedFlush, WithoutItsThreadEveryTicketHasFailed) {
  const std::function<Status()> before;
  SharedFlush flush(before);
  const std::uint64_t first = flush.request();
  flush.request();
  std::uint64_t through = 0;
  EXPECT_EQ(flush.outcome(first, through), SharedFlush::Outcome::failed);
  EXPECT_GE(through, first + 1);
}

TEST(DownloadWorker, EverySaveIsAWholeStateAndTheLastHoldsEveryRecord) {
  TempDataDir data;
  fs::create_directories(data_dir());
  PackSite site;
  std::vector<PackFile> fetch;
  for (int i = 0; i < 80; ++i) {
    const std::string name = "f" + std::to_string(i);
    site.add(name, "content " + name);
    PackFile f = pack_file("new/" + name, "content " + name);
    f.u = {"files/" + name};
    fetch.push_back(f);
  }
  site.start();

  DownloadShared shared;
  shared.save_every = 0ms;  // every file makes a save fall due
  // Records of an earlier install: more than a save writes per hold of the state lock.
  State earlier;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(100'000 + i);
    earlier.files["old/" + n] = FileRecord{sha1_hex_of(n), static_cast<std::uint64_t>(i), 100};
  }
  const std::size_t old_records = earlier.files.size();
  start_download(shared, std::move(earlier), fetch);
  // Sized for the records on file and those to come, the saves' text never grows under the lock.
  const std::size_t text_capacity = shared.save_text.capacity();

  // Read state.json over and over while the workers record files and save, and once after.
  int reads = 0;
  auto read_once = [&] {
    // Opened as the launcher opens its files. Windows refuses an open in the moment a rename
    // replaces the file: a refused open shows no torn state, so the reader just tries again.
    std::FILE* f = platform::open_file(state_path(), "rb");
    if (f == nullptr) return;
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    const State saved = parse_state(text);
    ++reads;
    // Paths in order, each once: the text is what writing the state it holds gives.
    ASSERT_EQ(write_state(saved), text);
    ASSERT_GE(saved.files.size(), old_records);
    for (const PackFile& f : fetch) {
      if (auto it = saved.files.find(f.p); it != saved.files.end()) {
        ASSERT_EQ(it->second, record_of(f.p, f.h));
      }
    }
  };
  // The reader stops before the last file is recorded: a save that carries it then meets no open
  // reader, which without POSIX renames (Wine) would make the save fail and leave an older state.
  std::atomic<bool> stop_reading{false}, reader_stopped{false};
  std::atomic<std::size_t> recorded{0};
  shared.while_recording = [&](const PackFile&) {
    if (++recorded == fetch.size()) {
      stop_reading = true;
      reader_stopped.wait(false);
    }
  };
  std::thread reader([&] {
    while (!stop_reading.load() && !::testing::Test::HasFatalFailure()) read_once();
    reader_stopped = true;
    reader_stopped.notify_all();
  });
  run_workers(shared, 6);
  stop_reading = true;
  reader.join();
  read_once();

  ASSERT_FALSE(shared.first_error) << *shared.first_error;
  EXPECT_GT(reads, 0);
  EXPECT_EQ(shared.state.files.size(), old_records + fetch.size());
  EXPECT_FALSE(shared.saving || shared.save_again) << "no save is left pending";
  EXPECT_EQ(load_state(), shared.state) << "a save that fell due while another was written is not lost";
  ASSERT_TRUE(save_shared_state(shared));
  EXPECT_EQ(read_file(state_path()), write_state(shared.state));
  EXPECT_EQ(shared.save_text.capacity(), text_capacity);
}

TEST(DownloadWorker, AnExceptionWhileRecordingMarksTheStateUntrusted) {
  TempDataDir data;
  PackSite site;
  site.add("a", "a");
  site.start();
  PackFile f = pack_file("a.txt", "a");
  f.u = {"files/a"};
  DownloadShared shared;
  shared.while_recording = [](const PackFile&) { throw std::runtime_error("out of memory"); };
  fill_download_queue(shared, {f});
  EXPECT_THROW(download_worker(shared), std::runtime_error);
  std::lock_guard lock(shared.state_lock);  // not left held
  EXPECT_TRUE(shared.state_poisoned);
}

TEST(FillDownloadQueue, OrdersLargestFirstAndFetchesEachFileOnce) {
  TempDataDir data;
  DownloadShared shared;
  PackFile a{"m/a", "1", 10, false, {}}, b{"b", "2", 30, false, {}}, c{"c", "3", 10, false, {}},
      a_again{"m/a", "4", 50, false, {}}, d{"d", "5", 20, false, {}}, a_backslash{"m\\a", "6", 60, false, {}},
      a_dotted{"./m//a", "7", 70, false, {}}, outside{"../x", "8", 5, false, {}};
  fill_download_queue(shared, {a, b, c, a_again, d, a_backslash, a_dotted, outside, outside});
  std::vector<std::string> order;
  for (const PackFile& f : shared.queue) order.push_back(f.p + f.h);
  EXPECT_EQ(order, (std::vector<std::string>{"b2", "d5", "m/a1", "c3", "../x8"}));
}

TEST(CountBytes, AddsToTheAttemptAndTheSharedCounter) {
  std::uint64_t attempt = 0;
  std::atomic<std::int64_t> bytes{-5};
  count_bytes(attempt, bytes, 65'536);
  count_bytes(attempt, bytes, 10);
  EXPECT_EQ(attempt, 65'546u);
  EXPECT_EQ(bytes.load(), 65'541);
}

}  // namespace
}  // namespace norvane
