/*
 * Checks the launcher's saved state and its memory setting. A State holds the pack name, one
 * record per game file (hash, size and modification time) and the keys_applied list. write_state
 * turns it into compact JSON with a fixed key and path order, and parse_state reads an object or a
 * positional array form, giving an empty State on any error. save_state and load_state move that
 * text through a temporary file in the data folder, and file_stamp gives the size and time that
 * remember_file stores beside a manifest hash. The last tests cover parse_settings,
 * default_memory_mb and the slot that keeps the memory setting once it is read.
 */
#include "core/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/app.h"
#include "core/paths.h"
#include "platform/system.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDataDir;
using testing::TempDir;
using testing::write_file;

// Forty hex digits, the length of a SHA-1 hex digest, to check that a full-length hash is written
// as is.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

// Files are inserted with b before a to show that output follows path order, the size is the
// largest 64-bit unsigned value, and the pack name holds quotes that must be escaped.
State sample_state() {
  State s;
  s.pack = "2.3 \"beta\"";
  s.files["mods/b.jar"] = FileRecord{kSha, 18446744073709551615u, 1500000000};
  s.files["mods/a.jar"] = FileRecord{"aa", 0, 0};
  s.keys_applied = {"key_key.jump=key.keyboard.space", "lang=ko_kr"};
  return s;
}

TEST(StateText, EmptyStateIsWrittenCompact) {
  EXPECT_EQ(write_state(State{}), R"({"pack":"","files":{},"keys_applied":[]})");
}

// Each file is written as a three-element array of hash, size and time rather than as an object.
TEST(StateText, WrittenFormHasFixedKeyOrderAndPathOrder) {
  EXPECT_EQ(write_state(sample_state()),
            R"({"pack":"2.3 \"beta\"","files":{"mods/a.jar":["aa",0,0],"mods/b.jar":[")" + kSha +
                R"(",18446744073709551615,1500000000]},"keys_applied":["key_key.jump=key.keyboard.space","lang=ko_kr"]})");
}

TEST(StateText, RoundTrips) {
  State s = sample_state();
  // A path with a non-ASCII letter, a newline and a control byte must survive escaping and
  // unescaping unchanged.
  s.files["odd/\u00e9\n\x01.txt"] = FileRecord{"x", 1, 2};
  EXPECT_EQ(parse_state(write_state(s)), s);
}

// Missing keys and missing trailing array elements take their defaults, and unknown object keys
// such as "comment" are skipped. A path given twice inside files is allowed, while a repeated
// top-level "pack" key is refused in the next test.
TEST(StateText, ReadsObjectAndArrayFormsWithDefaults) {
  EXPECT_EQ(parse_state("{}"), State{});
  EXPECT_EQ(parse_state("[]"), State{});
  State pack_only;
  pack_only.pack = "p";
  EXPECT_EQ(parse_state(R"(["p"])"), pack_only);
  EXPECT_EQ(parse_state(R"( {"comment":[1,2],"pack":"p"} )"), pack_only);

  State s = parse_state(R"(["v",{"a":["h",1,2],"a":["h2",3,4]},["k=v"]])");
  EXPECT_EQ(s.pack, "v");
  EXPECT_EQ(s.files, (std::map<std::string, FileRecord>{{"a", FileRecord{"h2", 3, 4}}}))
      << "a path given twice ends with its last record";
  EXPECT_EQ(s.keys_applied, std::vector<std::string>{"k=v"});
}

// Each document breaks one rule: a record of four or two elements or in object form, a negative
// size, a fractional time, a repeated key, a non-string key list entry, trailing text, an array
// with a fourth element, unclosed input, a bare string, or no input; none yields a partly filled
// State.
TEST(StateText, AnyErrorAnywhereGivesAnEmptyState) {
  const char* docs[] = {
      R"({"pack":"p","files":{"a":["h",1,2,3]},"keys_applied":["k"]})",
      R"({"pack":"p","files":{"a":{"sha1":"h","size":1,"mtime":2}},"keys_applied":["k"]})",
      R"({"pack":"p","files":{"a":["h",1]},"keys_applied":["k"]})",
      R"({"pack":"p","files":{"a":["h",-1,2]}})",
      R"({"pack":"p","files":{"a":["h",1,2.5]}})",
      R"({"pack":"p","pack":"q"})",
      R"({"pack":"p","keys_applied":[1]})",
      R"({"pack":"p"} x)",
      R"(["p",{},[],1])",
      R"({"pack":"p")",
      R"("p")",
      "",
  };
  for (const char* doc : docs) EXPECT_EQ(parse_state(doc), State{}) << doc;
}

TEST(StateFile, SavesThroughATemporaryFileAndLoadsBack) {
  TempDataDir dir;
  fs::create_directories(data_dir());
  State s = sample_state();
  ASSERT_TRUE(save_state(s).has_value());
  EXPECT_EQ(read_file(state_path()), write_state(s));
  EXPECT_FALSE(fs::exists(data_dir() / "state.tmp")) << "the temporary file is renamed onto state.json";
  EXPECT_EQ(load_state(), s);

  // A second save replaces the file whole.
  ASSERT_TRUE(save_state(State{}).has_value());
  EXPECT_EQ(read_file(state_path()), R"({"pack":"","files":{},"keys_applied":[]})");
}

// Both a missing file and one that fails to parse load as an empty State, with no error to tell
// them apart.
TEST(StateFile, MissingOrBrokenFileLoadsEmpty) {
  TempDataDir dir;
  EXPECT_EQ(load_state(), State{});
  fs::create_directories(data_dir());
  write_file(state_path(), R"({"pack":"p","files":{"a":["h",1,2,3]}})");
  EXPECT_EQ(load_state(), State{});
}

TEST(StateFile, FailedSaveGivesTheSystemsText) {
  TempDataDir dir;
  // The data folder is not created by a save.
  auto missing = save_state(State{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), platform::os_error_text(testing::kOsCodes.no_such_folder));

  // A folder named state.tmp stops the temporary file from being created.
  fs::create_directories(data_dir() / "state.tmp");
  auto tmp_blocked = save_state(State{});
  ASSERT_FALSE(tmp_blocked.has_value());
  EXPECT_EQ(tmp_blocked.error(), platform::os_error_text(testing::kOsCodes.folder_as_file));
  fs::remove(data_dir() / "state.tmp");

  // A non-empty folder at the state path makes the rename fail, and the temporary file written
  // before it must then be removed.
  fs::create_directories(state_path() / "inside");
  auto rename_blocked = save_state(State{});
  ASSERT_FALSE(rename_blocked.has_value());
  EXPECT_EQ(rename_blocked.error(), platform::os_error_text(testing::kOsCodes.folder_as_file));
  EXPECT_FALSE(fs::exists(data_dir() / "state.tmp")) << "a failed save leaves no temporary file behind";
}

// The time is truncated, not rounded, to a multiple of 100 ns, so 1700000000123456789 becomes
// 1700000000123456700 and 1.5 s gives 1500000000; a time before 1970 keeps the size.
TEST(FileStamp, GivesSizeAndTimeSince1970InWholeHundredsOfNanoseconds) {
  TempDir dir;
  fs::path p = dir / "f.bin";
  write_file(p, "12345");
  using namespace std::chrono;

  testing::set_write_time(p, milliseconds(1500));
  EXPECT_EQ(file_stamp(p), (FileStamp{5, 1500000000}));

  testing::set_write_time(p, nanoseconds(1700000000123456789));
  EXPECT_EQ(file_stamp(p), (FileStamp{5, 1700000000123456700}));

  testing::set_write_time(p, -hours(24 * 100));
  EXPECT_EQ(file_stamp(p), (FileStamp{5, 0})) << "a time in 1969 counts as 0";

  // A missing file gives both size and time as 0.
  EXPECT_EQ(file_stamp(dir / "missing"), (FileStamp{0, 0}));
}

TEST(FileStamp, FromTheSystemsInformation) {
  using platform::FileInfo;
  // FileInfo gives a flag that is false for folders and devices, the size, and whole seconds plus
  // nanoseconds. The stamp is seconds times 10^9 plus nanoseconds, cut down to a multiple of 100,
  // so 1 s and 500000000 ns give 1500000000. Past the second limit below, the size is zeroed too,
  // unlike a time before 1970.
  struct Case {
    FileInfo info;
    FileStamp want;
  } cases[] = {
      {FileInfo{true, 5, 1, 500'000'000}, FileStamp{5, 1'500'000'000}},
      {FileInfo{true, 5, 1'700'000'000, 123'456'789}, FileStamp{5, 1'700'000'000'123'456'700}},
      {FileInfo{true, 5, -1, 999'999'999}, FileStamp{5, 0}},  // before 1970
      {FileInfo{true, 5, 0, 0}, FileStamp{5, 0}},
      // The last second that nanoseconds since 1970 can count in 64 bits, and the first they cannot.
      {FileInfo{true, 5, 9'223'372'035, 999'999'999}, FileStamp{5, 9'223'372'035'999'999'900}},
      {FileInfo{true, 5, 9'223'372'036, 0}, FileStamp{0, 0}},
      // A folder or device has no size to give.
      {FileInfo{false, 4096, 1, 0}, FileStamp{0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stamp(c.info), c.want) << c.info.mtime_s << "." << c.info.mtime_ns;
  }
  TempDir dir;
  // A real folder on disk gives {0,0} the same way.
  EXPECT_EQ(file_stamp(dir.path()), (FileStamp{0, 0}));
}

TEST(FileStamp, FollowsLinks) {
  TempDir dir;
  write_file(dir / "target", "abc");
  NORVANE_SYMLINK(dir / "target", dir / "link", false);
  // The size is the target's three bytes, not the link's own size.
  EXPECT_EQ(file_stamp(dir / "link").size, 3u);
}

TEST(RememberFile, RecordsTheManifestHashAndTheLocalStamp) {
  TempDataDir dir;
  fs::create_directories(game_dir() / "mods");
  write_file(game_dir() / "mods" / "b.jar", "bbbb");
  write_file(game_dir() / "mods" / "a.jar", "a");
  State s;
  s.files["mods/a.jar"] = FileRecord{"old", 9, 9};
  // The manifest size 999 is never stored. Size and time come from file_stamp of the file under
  // game_dir, so a missing file records zeros next to its hash.
  remember_file(s, PackFile{"mods/b.jar", kSha, 999, false, {}});
  remember_file(s, PackFile{"mods/a.jar", "aa", 999, false, {}});
  remember_file(s, PackFile{"mods/missing.jar", "mm", 999, false, {}});
  remember_file(s, PackFile{"../outside.jar", "oo", 1, false, {}});

  FileStamp b = file_stamp(game_dir() / "mods" / "b.jar");
  EXPECT_EQ(s.files.at("mods/b.jar"), (FileRecord{kSha, 4, b.mtime_ns})) << "the manifest's size is not used";
  EXPECT_EQ(s.files.at("mods/a.jar").sha1, "aa") << "an earlier record is replaced";
  EXPECT_EQ(s.files.at("mods/a.jar").size, 1u);
  EXPECT_EQ(s.files.at("mods/missing.jar"), (FileRecord{"mm", 0, 0}));
  EXPECT_EQ(s.files.count("../outside.jar"), 0u) << "a path outside the game folder is not recorded";

  fs::create_directories(data_dir());
  ASSERT_TRUE(save_state(s).has_value());
  std::string text = read_file(state_path());
  EXPECT_LT(text.find("mods/a.jar"), text.find("mods/b.jar")) << "records are written in path order";
}

// parse_settings accepts an object with memoryMb, ignoring other keys, or a one-element array, and
// limits the value to 0..4294967295. Each error text ends with the line and column of the last
// character read: column 22 is the last digit of 4294967296, and column 15 is the closing brace
// when the field is missing.
TEST(Settings, ReadsTheMemorySetting) {
  EXPECT_EQ(parse_settings(R"({"memoryMb":3000})")->memoryMb, 3000u);
  EXPECT_EQ(parse_settings(" [12288] ")->memoryMb, 12288u);
  EXPECT_EQ(parse_settings(R"({"other":1,"memoryMb":4294967295})")->memoryMb, 4294967295u);
  EXPECT_EQ(parse_settings(R"({"memory":8192})").error(), "missing field `memoryMb` at line 1 column 15");
  EXPECT_EQ(parse_settings("[]").error(), "invalid length 0, expected struct Settings with 1 element at line 1 column 2");
  EXPECT_EQ(parse_settings(R"({"memoryMb":-1})").error(), "invalid value: integer `-1`, expected u32 at line 1 column 14");
  EXPECT_EQ(parse_settings(R"({"memoryMb":4294967296})").error(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 22");
  EXPECT_EQ(parse_settings(R"({"memoryMb":1.5})").error(),
            "invalid type: floating point `1.5`, expected u32 at line 1 column 15");
}

// Among the values tested, under 15000 MiB gives 6144, 15000 to 29999 gives 8192, and 30000 or
// more gives 10240.
TEST(MemoryDefault, FollowsTheMachinesMemory) {
  EXPECT_EQ(default_memory_mb(8100), 6144u);
  EXPECT_EQ(default_memory_mb(14999), 6144u);
  EXPECT_EQ(default_memory_mb(15000), 8192u);
  EXPECT_EQ(default_memory_mb(16301), 8192u);
  EXPECT_EQ(default_memory_mb(29999), 8192u);
  EXPECT_EQ(default_memory_mb(30000), 10240u);
  EXPECT_EQ(default_memory_mb(32500), 10240u);
  EXPECT_EQ(default_memory_mb(std::nullopt), 8192u) << "a failed query assumes 16384 MiB";
}

// Shifting by 20 turns bytes into whole MiB, so 17179869184 bytes give 16384; a failed query
// passes no value.
std::uint32_t machine_default() {
  auto total = platform::total_memory_bytes();
  return default_memory_mb(total ? std::optional<std::uint64_t>(*total >> 20) : std::nullopt);
}

// Any file that cannot be read as settings, and a memoryMb of 0, fall back to the machine's
// default, and the slot is filled either way.
TEST(MemorySetting, LaunchersFileOrTheDefault) {
  struct Case {
    const char* content;  // null: no file
    std::uint32_t expected;  // 0: the machine's default
  };
  const Case cases[] = {
      {nullptr, 0},
      {"", 0},
      {R"({"memoryMb":0})", 0},
      {R"({"memoryMb":-1})", 0},
      {R"({"memoryMb":4294967296})", 0},
      {R"({"memoryMb":1.5})", 0},
      {R"({"memory":8192})", 0},
      {R"({"memoryMb":3000} x)", 0},
      {R"({"memoryMb":3000})", 3000},
      {"[12288]", 12288},
  };
  for (const auto& c : cases) {
    // A fresh data folder for each case, so one case's file cannot leak into the next.
    TempDataDir dir;
    if (c.content != nullptr) {
      fs::create_directories(data_dir());
      write_file(launcher_json_path(), c.content);
    }
    std::optional<std::uint32_t> slot;
    EXPECT_EQ(load_memory_mb(slot), c.expected != 0 ? c.expected : machine_default())
        << (c.content ? c.content : "(no file)");
    EXPECT_TRUE(slot.has_value());
  }
}

TEST(MemorySetting, IsReadOnceAndKeptInTheSlot) {
  TempDataDir dir;
  fs::create_directories(data_dir());
  write_file(launcher_json_path(), R"({"memoryMb":7000})");
  // memory_mb reads the file into app.memory on first use and answers later calls from that slot.
  App app;
  EXPECT_EQ(memory_mb(app), 7000u);
  write_file(launcher_json_path(), R"({"memoryMb":9000})");
  EXPECT_EQ(memory_mb(app), 7000u) << "an edit by hand takes effect at the next start";
  EXPECT_EQ(app.memory.get(), std::optional<std::uint32_t>(7000));

  // A slot that already holds a value is returned as is, even though the file now says 9000.
  std::optional<std::uint32_t> filled = 4096;
  EXPECT_EQ(load_memory_mb(filled), 4096u);
}

}  // namespace
}  // namespace norvane
