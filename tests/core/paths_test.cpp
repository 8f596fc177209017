/*
 * Tests the path helpers of the launcher. It covers where the data folder sits relative to the
 * executable and the fixed file paths built beneath it. It checks how pack_file_path joins a
 * manifest path onto the game folder or refuses it with an error naming the input. It covers how
 * canonical_path_text resolves existing folders and keeps missing ones unchanged. It checks the
 * timestamped log writer, including lines from many threads and exceptions escaping spawned
 * threads.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/path_text.h"
#include "platform/thread.h"
#include "support/path_hazards.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;

TEST(DataDir, FollowsTheExecutable) {
  fs::path exe = "/games/launcher";
  // The data folder is NorvaneData beside the executable: /games/launcher gives
  // /games/NorvaneData. A bare name, or no executable path at all, leaves the folder relative to
  // the working directory.
  EXPECT_EQ(data_dir_for_executable(&exe), fs::path("/games/NorvaneData"));
  fs::path root_exe = "/launcher";
  EXPECT_EQ(data_dir_for_executable(&root_exe), fs::path("/NorvaneData"));
  fs::path bare = "launcher";
  EXPECT_EQ(data_dir_for_executable(&bare), fs::path("NorvaneData"));
  EXPECT_EQ(data_dir_for_executable(nullptr), fs::path("NorvaneData"));
}

TEST(DataDir, PathsAreBuiltFromTheDataFolder) {
  TempDataDir dir;
  fs::path d = data_dir();
  EXPECT_EQ(state_path(), d / "state.json");
  EXPECT_EQ(launcher_json_path(), d / "launcher.json");
  EXPECT_EQ(log_path(), d / "launcher.log");
  EXPECT_EQ(prism_exe_path(), d / "prism" / "prismlauncher.exe");
  EXPECT_EQ(game_dir(), d / "prism" / "instances" / "norvane" / "minecraft");
  EXPECT_FALSE(fs::exists(d)) << "path functions must not touch the disk";
}

TEST(PackFilePath, JoinsSafePathsInsideTheGameFolder) {
  TempDataDir dir;
  struct Case {
    const char* manifest_path;
    const char* expected;  // relative to the game folder
  };
  // Separators are normalised to '/', empty and "." parts are dropped, and only a part equal to
  // ".." counts as leaving. That is why "..a/b..c" is kept as an ordinary name.
  const Case cases[] = {
      {"mods/a.jar", "mods/a.jar"},
      {"mods\\a.jar", "mods/a.jar"},
      {"config//x.toml", "config/x.toml"},
      {"./options.txt", "options.txt"},
      {"a/./b", "a/b"},
      {"..a/b..c", "..a/b..c"},
  };
  for (const auto& c : cases) {
    auto p = pack_file_path(c.manifest_path);
    ASSERT_TRUE(p.has_value()) << c.manifest_path;
    EXPECT_EQ(*p, game_dir() / c.expected) << c.manifest_path;
  }
}

TEST(PackFilePath, RefusesPathsThatLeaveTheGameFolder) {
  TempDataDir dir;
  // Each input either climbs out of the game folder or is not a relative path: parent steps,
  // rooted or drive forms, a colon inside a part, a double-slash prefix, and the empty or "."
  // path, which name no file.
  for (const char* bad : {"../x", "mods/../../x", "a/..", "/etc/passwd", "\\x", "C:/x", "C:x", "a/b:c", "", ".",
                          "//server/share/x"}) {
    auto p = pack_file_path(bad);
    ASSERT_FALSE(p.has_value()) << bad;
    // The error is a fixed prefix followed by the exact manifest text, so a log shows what the
    // pack asked for.
    EXPECT_EQ(p.error(), std::string("잘못된 파일 경로: ") + bad);
  }
}

// What Windows would write elsewhere or under another name is refused on both systems.
TEST(PackFilePath, RefusesWindowsPathHazards) {
  TempDataDir dir;
  for (std::string_view hazard : testing::kWindowsPathHazards) {
    // The same below a folder, unless it then becomes a plain path ("mods/" + "\\x.dll").
    const bool leading_separator = hazard.front() == '/' || hazard.front() == '\\';
    for (const std::string& bad : {std::string(hazard), leading_separator ? std::string(hazard) : "mods/" + std::string(hazard)}) {
      auto p = pack_file_path(bad);
      // The streamed text is evaluated only when the assertion fails, which is the case where p
      // holds a value, so *p is never read from an error.
      ASSERT_FALSE(p.has_value()) << bad << " -> " << path_to_utf8(*p);
      EXPECT_EQ(p.error(), "잘못된 파일 경로: " + bad);
    }
  }
  // Control characters, which an archive cannot name.
  for (const std::string bad : {"mods/a\x01.jar", "mods/a\tb.jar", "a\x1f"}) EXPECT_FALSE(pack_file_path(bad)) << bad;
  // Every name in kPlainLookalikes must be accepted and joined to the game folder unchanged.
  for (std::string_view plain : testing::kPlainLookalikes) {
    auto p = pack_file_path(plain);
    ASSERT_TRUE(p.has_value()) << plain;
    EXPECT_EQ(*p, game_dir() / path_from_utf8(plain)) << plain;
  }
}

TEST(CanonicalPath, ResolvesExistingPathsAndKeepsOthers) {
  testing::TempDir dir;
  fs::create_directories(dir / "real" / path_from_utf8("노르베인 런처"));
  fs::path missing = dir / "missing" / "x";
  // A path that does not exist comes back exactly as given rather than producing an error.
  EXPECT_EQ(canonical_path_text(missing), missing);
  // Through another spelling of the same folder: "." parts, and a Korean name.
  const fs::path korean = dir / "real" / "." / path_from_utf8("노르베인 런처");
  // Comparing UTF-8 text checks that the Korean part survives the round trip and that the "." part
  // is removed as fs::canonical would remove it.
  EXPECT_EQ(path_to_utf8(canonical_path_text(korean)), path_to_utf8(fs::canonical(korean)));
  std::error_code ec;
  fs::create_directory_symlink(dir / "real", dir / "link", ec);
  // Creating symbolic links can need extra rights on some systems, so the test skips the link
  // check rather than failing.
  if (ec) GTEST_SKIP() << "this system cannot make a symbolic link: " << ec.message();
  EXPECT_EQ(canonical_path_text(dir / "link"), fs::canonical(dir / "real"));
}

TEST(LogLine, LineFormat) {
  EXPECT_EQ(format_log_line(60, "hello"), "60 hello\n");
  // Negative seconds are clamped to 0. The message is written as is, so an embedded newline is not
  // escaped and exactly one newline is appended.
  EXPECT_EQ(format_log_line(-5, "before"), "0 before\n");
  EXPECT_EQ(format_log_line(7, ""), "7 \n");
  EXPECT_EQ(format_log_line(7, "a\nb"), "7 a\nb\n");
}

TEST(LogLine, AppendsAndRecreatesTheDataFolder) {
  TempDataDir dir;
  log_line("첫 줄");
  log_line("second");
  std::string text = testing::read_file(log_path());
  auto first_nl = text.find('\n');
  ASSERT_NE(first_nl, std::string::npos);
  EXPECT_TRUE(text.substr(0, first_nl).ends_with(" 첫 줄"));
  EXPECT_TRUE(text.ends_with(" second\n"));
  // A leading 0 could only come from the clamp above, that is, from a clock reading before the
  // epoch.
  EXPECT_EQ(text[0] == '0', false) << "the clock reads after 1970";

  // Deleting the whole data folder checks that log_line creates it again before appending. The
  // fresh file then holds only the one new line.
  fs::remove_all(data_dir());
  log_line("again");
  std::string fresh = testing::read_file(log_path());
  EXPECT_TRUE(fresh.ends_with(" again\n"));
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 1);
}

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
  TempDataDir dir;
  std::vector<std::thread> threads;
  const std::string payload(200, 'x');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) log_line(payload);
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream in(testing::read_file(log_path()));
  std::string line;
  int count = 0;
  // Eight threads writing fifty lines each gives 400. A line broken by another thread's text would
  // change the count or fail the suffix check.
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(line.ends_with(" " + payload));
  }
  EXPECT_EQ(count, 400);
}

// Every thread the program starts runs through the seam: what escapes one is logged, and the
// program goes on.
TEST(LogLine, KeepsWhatEscapedAThread) {
  // A std::exception is logged with its what() text, and anything else, such as the int here, with
  // a fixed unknown-error text. The log is polled because each detached thread finishes on its own
  // schedule.
  TempDataDir dir;
  ASSERT_TRUE(platform::spawn_detached(platform::kJobStack, [] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(platform::spawn_detached(platform::kJobStack, [] { throw 7; }));
  auto logged = [](std::string_view text) {
    std::error_code ec;
    // exists is checked first with an error_code, so polling before the first write simply reads
    // as not yet logged.
    return fs::exists(log_path(), ec) && testing::read_file(log_path()).find(text) != std::string::npos;
  };
  EXPECT_TRUE(testing::wait_until([&] { return logged(" 스레드 오류: boom\n"); }));
  EXPECT_TRUE(testing::wait_until([&] { return logged(" 스레드 오류: 알 수 없는 오류\n"); }));
}

}  // namespace
}  // namespace norvane
