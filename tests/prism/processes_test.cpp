/*
 * Tests how the launcher finds and ends its own Prism process and recognises the running game in
 * the system's process list. same_path_ci compares paths by lower-cased text, and same_executable
 * also compares final paths through a resolver it is given, here a table. The process tests start
 * a sleeper program under chosen paths with RunningCopy, then check prism_process_ids,
 * kill_prism_processes, process_snapshot and process_running against those processes.
 * is_game_process and game_running are checked against hand-built ProcessInfo values and real
 * processes, including data folders reached through a symbolic link.
 */
#include "prism/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "core/paths.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using platform::ProcessInfo;
using testing::RunningCopy;
using testing::TempDataDir;
using testing::TempDir;

bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t pid) {
  return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

// Paths match only when their lower-cased text is equal. Lower-casing is full Unicode: İ becomes i
// plus a combining dot, a final Σ becomes ς, and invalid UTF-8 becomes U+FFFD. Nothing else is
// normalised, so separators, prefixes, trailing slashes or spaces and relative paths all make a
// difference, and ß is not folded to ss.
TEST(SamePathCi, ComparesLowerCasedTextOnly) {
  struct Case {
    const char* a;  // UTF-8
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\Games\\NorvaneData\\prism\\prismlauncher.exe", "c:\\games\\norvanedata\\PRISM\\PrismLauncher.EXE", true},
      {"/data/Prism/prismlauncher.exe", "/data/prism/PRISMLAUNCHER.exe", true},
      {"/Spiele/ÄRGER/prism.exe", "/spiele/ärger/prism.exe", true},
      {"/İ/x", "/i\xCC\x87/x", true},          // full mapping, not one character for one
      {"/ΣΑΣ", "/σας", true},
      {"/bad\xFF/x", "/bad\xEF\xBF\xBD/x", true},  // invalid text becomes the replacement character
      {"/straße", "/STRASSE", false},           // lower-casing only, no case folding
      {"C:/Games/prism.exe", "C:\\Games\\prism.exe", false},
      {"\\\\?\\C:\\Games\\prism.exe", "C:\\Games\\prism.exe", false},
      {"/data/prism/", "/data/prism", false},
      {"prism/prismlauncher.exe", "/data/prism/prismlauncher.exe", false},
      {"/data/prism/prismlauncher.exe ", "/data/prism/prismlauncher.exe", false},
  };
  for (const auto& c : cases) {
    // A Windows path is UTF-16: an ill-formed name cannot even be made there.
    if (testing::kOnWindows && std::string_view(c.a).starts_with("/bad")) continue;
    EXPECT_EQ(same_path_ci(path_from_utf8(c.a), path_from_utf8(c.b)), c.same) << c.a << " vs " << c.b;
  }
}

// The system reports a process's path resolved; the launcher builds Prism's path from wherever it
// was started. Final paths, from a table standing in for the system's, decide.
TEST(SameExecutable, ComparesFinalPathsOfPrismsFileName) {
  // Maps each path to its final form: junction, subst, short-name and mapped-drive paths lead to
  // the paths behind them, and already final paths map to themselves.
  const std::map<std::string, std::string> finals = {
      // A junction: Downloads\Games leads to D:\Games.
      {"C:\\Users\\p\\Downloads\\Games\\NorvaneData\\prism\\prismlauncher.exe", "D:\\Games\\NorvaneData\\prism\\prismlauncher.exe"},
      {"D:\\Games\\NorvaneData\\prism\\prismlauncher.exe", "D:\\Games\\NorvaneData\\prism\\prismlauncher.exe"},
      // A subst drive, a short (8.3) name, a mapped drive.
      {"X:\\NorvaneData\\prism\\prismlauncher.exe", "C:\\Games\\Norvane\\NorvaneData\\prism\\prismlauncher.exe"},
      {"C:\\Games\\Norvane\\NorvaneData\\prism\\prismlauncher.exe", "C:\\Games\\Norvane\\NorvaneData\\prism\\prismlauncher.exe"},
      {"C:\\PROGRA~1\\NORVAN~1\\NORVAN~1\\prism\\prismlauncher.exe", "C:\\Program Files\\Norvane Launcher\\NorvaneData\\prism\\prismlauncher.exe"},
      {"C:\\Program Files\\Norvane Launcher\\NorvaneData\\prism\\prismlauncher.exe", "C:\\Program Files\\Norvane Launcher\\NorvaneData\\prism\\prismlauncher.exe"},
      {"Z:\\NorvaneData\\prism\\prismlauncher.exe", "\\\\srv\\games\\NorvaneData\\prism\\prismlauncher.exe"},
      {"\\\\srv\\games\\NorvaneData\\prism\\prismlauncher.exe", "\\\\srv\\games\\NorvaneData\\prism\\prismlauncher.exe"},
      // Another copy of Prism elsewhere.
      {"E:\\Other\\prism\\prismlauncher.exe", "E:\\Other\\prism\\prismlauncher.exe"},
  };
  std::vector<std::string> resolved;
  // Records every path it is asked for, then returns the table's final path, or the input when the
  // table lacks it.
  auto resolve = [&](const fs::path& p) {
    resolved.push_back(path_to_utf8(p));
    auto it = finals.find(path_to_utf8(p));
    return it == finals.end() ? p : path_from_utf8(it->second);  // unresolvable: the path as given
  };
  struct Case {
    const char* exe;     // as the system reports the process's executable
    const char* target;  // prism_exe_path() as the launcher built it
    bool same;
  };
  const Case cases[] = {
      {"D:\\Games\\NorvaneData\\prism\\prismlauncher.exe", "C:\\Users\\p\\Downloads\\Games\\NorvaneData\\prism\\prismlauncher.exe", true},
      {"c:\\games\\norvane\\norvanedata\\PRISM\\PrismLauncher.exe", "X:\\NorvaneData\\prism\\prismlauncher.exe", true},
      {"C:\\Program Files\\Norvane Launcher\\NorvaneData\\prism\\prismlauncher.exe", "C:\\PROGRA~1\\NORVAN~1\\NORVAN~1\\prism\\prismlauncher.exe", true},
      {"\\\\srv\\games\\NorvaneData\\prism\\prismlauncher.exe", "Z:\\NorvaneData\\prism\\prismlauncher.exe", true},
      {"E:\\Other\\prism\\prismlauncher.exe", "C:\\Users\\p\\Downloads\\Games\\NorvaneData\\prism\\prismlauncher.exe", false},
      {"D:\\Games\\NorvaneData\\prism\\java.exe", "C:\\Users\\p\\Downloads\\Games\\NorvaneData\\prism\\prismlauncher.exe", false},
      {"Y:\\unknown\\prismlauncher.exe", "C:\\Users\\p\\Downloads\\Games\\NorvaneData\\prism\\prismlauncher.exe", false},
      // The same text needs nothing resolved.
      {"C:\\GAMES\\prism\\prismlauncher.exe", "c:\\games\\prism\\PRISMLAUNCHER.EXE", true},
  };
  for (const auto& c : cases) {
    const fs::path target = path_from_utf8(c.target);
    // The target is passed both as built and resolved; the resolver is left for the reported
    // executable.
    EXPECT_EQ(same_executable(path_from_utf8(c.exe), target, resolve(target), resolve), c.same) << c.exe << " vs " << c.target;
  }
  // Only executables of Prism's file name whose text differs are resolved.
  resolved.clear();
  for (const auto& c : cases) {
    const fs::path target = path_from_utf8(c.target);
    (void)same_executable(path_from_utf8(c.exe), target, target, resolve);
  }
  // Eight cases, minus the java.exe one whose file name differs and the last one whose text
  // already matches, leave six resolutions.
  EXPECT_EQ(resolved.size(), 6u);
  EXPECT_EQ(std::count(resolved.begin(), resolved.end(), "D:\\Games\\NorvaneData\\prism\\java.exe"), 0);
}

// A launcher started through a link to its folder: the process list names Prism by its resolved
// path, and it is still found and ended.
TEST(PrismProcesses, FindsPrismWhenTheDataFolderIsReachedThroughALink) {
  TempDir real;
  TempDir links;
  fs::create_directories(real / "launcher" / "NorvaneData" / "prism");
  // The data folder is reached through links/via, a symbolic link to real/launcher. prism_exe_path
  // is therefore built through the link, while the process list reports the real path.
  NORVANE_SYMLINK(real / "launcher", links / "via", true);
  set_data_dir_for_tests(links / "via" / "NorvaneData");
  RunningCopy managed(testing::sleeper(), prism_exe_path(), {"600"});
  const auto ids = prism_process_ids();
  EXPECT_TRUE(contains(ids, managed.pid())) << path_to_utf8(prism_exe_path());
  // The kill must reach the same process that was found through its resolved path.
  kill_prism_processes();
  EXPECT_TRUE(managed.ended_within(std::chrono::seconds(30)));
}

TEST(PrismProcesses, FindsAndEndsOnlyTheManagedPrism) {
  TempDataDir data;
  TempDir elsewhere;
  RunningCopy managed(testing::sleeper(), prism_exe_path(), {"600"});
  // A different file on Linux (on Windows the same file, started again), but the same path as the
  // launcher compares paths.
  RunningCopy other_case(testing::sleeper(), data_dir() / "PRISM" / "PrismLauncher.EXE", {"600"});
  // Same file name under another folder, so it is not the managed Prism.
  RunningCopy foreign(testing::sleeper(), elsewhere / "prism" / "prismlauncher.exe", {"600"});

  auto ids = prism_process_ids();
  EXPECT_TRUE(contains(ids, managed.pid()));
  EXPECT_TRUE(contains(ids, other_case.pid()));
  EXPECT_FALSE(contains(ids, foreign.pid()));

  const auto start = std::chrono::steady_clock::now();
  kill_prism_processes();
  // kill_prism_processes takes at least 800 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));

  EXPECT_TRUE(managed.ended_within(std::chrono::seconds(30)));
  EXPECT_TRUE(other_case.ended_within(std::chrono::seconds(30)));
  // The foreign copy is neither found nor ended.
  EXPECT_FALSE(foreign.has_exited());
  EXPECT_TRUE(process_running(foreign.pid()));
  // After the kill, no managed Prism remains.
  EXPECT_TRUE(prism_process_ids().empty());
}

TEST(PrismProcesses, NoneRunningStillPauses) {
  TempDataDir data;
  EXPECT_TRUE(prism_process_ids().empty());
  const auto start = std::chrono::steady_clock::now();
  kill_prism_processes();
  // The pause happens even with nothing to end.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
}

TEST(ProcessLookup, SeesAProcessUntilItEnds) {
  // The sleeper is started directly, so its command line is its own path plus the argument.
  platform::Child child = testing::start_program({testing::sleeper(), {"600"}, {}});
  EXPECT_TRUE(process_running(child.pid()));

  ProcessTable table = process_snapshot();
  const ProcessInfo* entry = table.find(child.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->pid, child.pid());
  // The command line joins the program path and its argument with a space.
  EXPECT_EQ(entry->command_line, path_to_utf8(testing::sleeper()) + " 600");
  // pid 0 is never in the table.
  EXPECT_EQ(table.find(0), nullptr);

  ASSERT_TRUE(child.kill());
  child.wait();
  EXPECT_FALSE(process_running(child.pid()));
  // Once the child is killed and waited for, neither lookup sees it.
  EXPECT_EQ(process_snapshot().find(child.pid()), nullptr);
}

// The process name must be java or javaw, with or without .exe, in any case. The command line must
// contain the instance folder's text, compared case-insensitively and with either slash. A prefix
// is enough, so a sibling whose name starts the same counts; a command naming JavaCheck in any
// case does not.
TEST(IsGameProcess, NeedsAJavaNameAndTheInstanceFolder) {
  TempDataDir data;
  const std::string inst = instance_dir().string();
  std::string upper_back = inst;
  // Rewrites the instance path with backslashes and ASCII upper case, to show that neither
  // separators nor case matter.
  for (char& c : upper_back) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  struct Case {
    std::string name;
    std::string command;
    bool game;
  };
  const Case cases[] = {
      {"java", "/usr/bin/java -Djava.library.path=" + inst + "/natives -cp a.jar Main", true},
      {"javaw.exe", "javaw.exe -jar " + inst + "/minecraft/x.jar", true},
      {"JAVA.EXE", "java " + upper_back + "\\MINECRAFT", true},
      {"Java", "java --gameDir " + inst + "/minecraft", true},
      {"java", "java " + inst, true},
      {"java", "java " + inst + "2/minecraft", true},  // a sibling whose name begins the same
      {"java", "java -cp " + inst + "/JavaCheck.jar JavaCheck", false},
      {"java", "java -cp " + inst + "/x.jar javacheck", false},
      {"java", "java -jar /somewhere/else/server.jar", false},
      {"java", "", false},
      {"prismlauncher.exe", "prismlauncher.exe -l norvane " + inst, false},
      {"notjava", "notjava " + inst, false},
      {"sh", "sh -c java " + inst, false},
  };
  for (const auto& c : cases) {
    ProcessInfo p;
    p.pid = 4242;
    p.name = c.name;
    p.command_line = c.command;
    EXPECT_EQ(is_game_process(p), c.game) << c.name << " | " << c.command;
  }
}

TEST(IsGameProcess, KnowsTheInstanceFolderResolvedAndAsBuilt) {
  TempDir root;
  fs::create_directories(root / "real");
  NORVANE_SYMLINK(root / "real", root / "link", true);
  // The data folder is set through a symbolic link. A command line naming the instance in either
  // the link form or the resolved form counts; a path elsewhere in the data folder does not.
  set_data_dir_for_tests(root / "link" / "NorvaneData");
  fs::create_directories(instance_dir());
  const fs::path real_instance = root / "real" / "NorvaneData" / "prism" / "instances" / "norvane";

  ProcessInfo p;
  p.name = "java";
  p.command_line = "java -jar " + (real_instance / "minecraft" / "x.jar").string();
  EXPECT_TRUE(is_game_process(p)) << "resolved form";
  p.command_line = "java -jar " + (instance_dir() / "minecraft" / "x.jar").string();
  EXPECT_TRUE(is_game_process(p)) << "form as built";
  p.command_line = "java -jar " + (root / "real" / "NorvaneData" / "x.jar").string();
  EXPECT_FALSE(is_game_process(p));
}

TEST(GameRunning, FollowsARealJavaProcessInTheInstance) {
  TempDataDir data;
  TempDir elsewhere;
  EXPECT_FALSE(game_running());
  {
    // Not the game: a java outside the instance, and the instance's Java check.
    RunningCopy outside(testing::sleeper(), elsewhere / "bin" / "java", {"600"});
    RunningCopy check(testing::sleeper(), instance_dir() / "javacheck" / "java", {"600"});
    EXPECT_FALSE(game_running());
  }
  {
    // A java under the instance counts as the game, and the snapshot entry agrees with
    // is_game_process.
    RunningCopy game(testing::sleeper(), instance_dir() / "runtime" / "bin" / "java", {"600"});
    EXPECT_TRUE(game_running());
    ProcessTable table = process_snapshot();
    const ProcessInfo* entry = table.find(game.pid());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(is_game_process(*entry));
  }
  // Leaving the scope ends the copy, and the game is no longer seen.
  EXPECT_FALSE(game_running());
}

}  // namespace
}  // namespace norvane
