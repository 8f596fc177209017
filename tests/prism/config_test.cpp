/*
 * Checks the Prism settings writer. ini_set_general edits the [General] section of an INI file
 * line by line. java_path_line_filter and strip_foreign_java_path drop JavaPath lines that point
 * to a full path outside Prism's folder. mmc_pack_text builds the compact component list.
 * configure_prism ties these together: it writes the update settings, prismlauncher.cfg, the
 * instance folder with instance.cfg and mmc-pack.json, and then the game folder, in that order,
 * stopping at the first failure. The helpers build the exact texts each file is expected to hold.
 */
#include "prism/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/paths.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDataDir;
using testing::TempDir;
using testing::write_file;

// Returns "" when the log does not exist, so a test can check that nothing was logged by comparing
// with "".
std::string log_text() {
  std::error_code ec;
  return fs::exists(log_path(), ec) ? read_file(log_path()) : std::string();
}

// Only ASCII a-z are changed, so UTF-8 bytes pass through unchanged. This builds a JavaPath that
// differs from prism_dir() only in letter case and separators, which must still count as inside
// the folder.
std::string upper_backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The expected text when no prismlauncher.cfg existed. Its line order is the order of
// PRISM_SETTINGS, since the missing-file case below writes those pairs and expects this text.
const std::string PRISM_CFG =
    "[General]\nLanguage=ko\nApplicationTheme=bright\nIconTheme=pe_colored\nAutomaticJavaDownload=true\n"
    "AutomaticJavaSwitch=true\nCloseAfterLaunch=true\nShowConsole=false\nShowConsoleOnError=true\n"
    "ConfigVersion=1.3\n";

// The expected instance.cfg for a fresh folder. max_mem is inserted verbatim as MaxMemAlloc, while
// MinMemAlloc is fixed at 2048.
std::string instance_cfg(std::string_view title, std::string_view max_mem) {
  return "[General]\nConfigVersion=1.3\nInstanceType=OneSix\nname=" + std::string(title) +
         "\nOverrideMemory=true\nMaxMemAlloc=" + std::string(max_mem) +
         "\nMinMemAlloc=2048\nOverrideJavaArgs=true\nJvmArgs=" + std::string(JVM_ARGS) + "\n";
}

Manifest test_manifest() {
  Manifest m;
  // The " = " and the Hangul in the title check that values are written verbatim after the first
  // '='.
  m.title = "Norvane II = 노르베인";
  m.minecraft = "1.20.1";
  m.fabricLoader = "0.15.7";
  return m;
}

// The exact output for test_manifest(): keys are sorted, nothing is indented, and the intermediary
// component repeats the Minecraft version.
const std::string MMC_PACK_1_20_1 =
    R"({"components":[{"important":true,"uid":"net.minecraft","version":"1.20.1"},)"
    R"({"dependencyOnly":true,"uid":"net.fabricmc.intermediary","version":"1.20.1"},)"
    R"({"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}],"formatVersion":1})";

// A key matches only when the line begins with exactly the key followed by '='. Keys are never
// trimmed or case-folded, so "Language = en", " Language" and "language" stay and a new line is
// appended. Headers match after Unicode white space is trimmed, but letter case still counts. New
// keys go at the end of the section, after any blank lines and before the next header. With no
// header at all, one is added at the top and any earlier lines join it.
TEST(IniSetGeneral, EditsTheGeneralSectionLineByLine) {
  struct Case {
    const char* what;
    std::optional<std::string> input;  // none: no file
    std::vector<IniPair> pairs;
    std::string output;
  };
  // PRISM_SETTINGS is copied into a vector so that it fits the Case field.
  const std::vector<IniPair> prism(PRISM_SETTINGS.begin(), PRISM_SETTINGS.end());
  const Case cases[] = {
      {"missing file", std::nullopt, prism, PRISM_CFG},
      {"empty file", "", {{"A", "1"}}, "[General]\nA=1\n"},
      {"only a line end", "\n", {{"A", "1"}}, "[General]\n\nA=1\n"},
      {"no header: settings join the section", "Language=en\nOther=1\n", {{"Language", "ko"}, {"New", "x"}},
       "[General]\nLanguage=ko\nOther=1\nNew=x\n"},
      {"between two sections", "[A]\nx=1\n[General]\nLanguage=en\nKeep=1\n\n[B]\ny=2\n",
       {{"Language", "ko"}, {"Theme", "dark"}, {"Icon", "pe"}},
       "[A]\nx=1\n[General]\nLanguage=ko\nKeep=1\n\nTheme=dark\nIcon=pe\n[B]\ny=2\n"},
      {"indented headers", "  [General]\na=1\n  [Other]\nb=2\n", {{"b", "3"}, {"c", "4"}},
       "  [General]\na=1\n  [Other]\nb=3\nc=4\n"},
      {"Unicode white space around the header", "\xE3\x80\x80[General]\xC2\xA0\nA=1\n", {{"A", "2"}},
       "\xE3\x80\x80[General]\xC2\xA0\nA=2\n"},
      {"spaces around the equals sign", "[General]\nLanguage = en\n", {{"Language", "ko"}},
       "[General]\nLanguage = en\nLanguage=ko\n"},
      {"indented key", "[General]\n Language=en\n", {{"Language", "ko"}}, "[General]\n Language=en\nLanguage=ko\n"},
      {"key case counts", "[General]\nlanguage=en\n", {{"Language", "ko"}}, "[General]\nlanguage=en\nLanguage=ko\n"},
      {"longer key is another key", "[General]\nLanguageX=1\n", {{"Language", "ko"}},
       "[General]\nLanguageX=1\nLanguage=ko\n"},
      {"first of two equal keys", "[General]\nLanguage=en\nLanguage=en\n", {{"Language", "ko"}},
       "[General]\nLanguage=ko\nLanguage=en\n"},
      {"same key in another section stays", "[General]\n[Other]\nLanguage=en\n", {{"Language", "ko"}},
       "[General]\nLanguage=ko\n[Other]\nLanguage=en\n"},
      {"only the first header counts", "[General]\nA=1\n[General]\nB=1\n", {{"B", "2"}},
       "[General]\nA=1\nB=2\n[General]\nB=1\n"},
      {"other letter case is no header", "[general]\nA=1\n", {{"B", "2"}}, "[General]\nB=2\n[general]\nA=1\n"},
      {"CRLF becomes LF", "[General]\r\nA=1\r\nB=1\r\n", {{"A", "2"}}, "[General]\nA=2\nB=1\n"},
      {"lone CR stays in the line", "[General]\nA=1\rB\n", {{"C", "3"}}, "[General]\nA=1\rB\nC=3\n"},
      {"last line without line end", "[General]\nA=1", {{"B", "2"}}, "[General]\nA=1\nB=2\n"},
      {"value verbatim", "", {{"name", "a=b \"c\" 한글\\n"}}, "[General]\nname=a=b \"c\" 한글\\n\n"},
      {"section end found afresh", "[General]\n[Next]\n", {{"A", "1"}, {"B", "2"}, {"A", "3"}},
       "[General]\nA=3\nB=2\n[Next]\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The sub folder does not exist, so ini_set_general must create the parent folder before it
    // writes.
    const fs::path file = dir / "sub" / "settings.cfg";
    if (c.input) write_file(file, *c.input);
    auto r = ini_set_general(file, c.pairs);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(read_file(file), c.output) << c.what;
  }
}

TEST(IniSetGeneral, LeavesAFileItCannotReadAlone) {
  TempDir dir;
  const std::vector<IniPair> pairs{{"A", "1"}};

  // Not UTF-8: rewriting it would drop every line outside the General section.
  const std::string latin1 = "[General]\nname=Caf\xE9\n[Other]\nkeep=1\n";
  write_file(dir / "latin1.cfg", latin1);
  auto r = ini_set_general(dir / "latin1.cfg", pairs);
  ASSERT_FALSE(r);
  // Error texts are Korean and end with the file's path. The file must remain byte-for-byte
  // unchanged.
  EXPECT_EQ(r.error(), "설정 파일이 UTF-8 텍스트가 아님: " + (dir / "latin1.cfg").string());
  EXPECT_EQ(read_file(dir / "latin1.cfg"), latin1);

  // Unreadable: a folder stands where the file should be.
  fs::create_directories(dir / "folder.cfg" / "inner");
  r = ini_set_general(dir / "folder.cfg", pairs);
  ASSERT_FALSE(r);
  // A read failure gives the "cannot read" prefix, the path, ": " and an OS error code, and leaves
  // the folder as it was.
  EXPECT_TRUE(r.error().starts_with("설정 파일을 읽을 수 없음: " + (dir / "folder.cfg").string() + ": "))
      << r.error();
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(dir / "folder.cfg" / "inner"));
}

// The parent path is a file, so creating the folder fails. The error carries an OS code but not
// the settings-file prefix, which only read failures use, and the blocking file stays unchanged.
TEST(IniSetGeneral, ReportsAFolderItCannotCreate) {
  TempDir dir;
  write_file(dir / "blocker", "a file");
  const std::vector<IniPair> pairs{{"A", "1"}};
  auto r = ini_set_general(dir / "blocker" / "x.cfg", pairs);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("설정 파일"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(dir / "blocker"), "a file");
}

// The filter returns true to keep a line, and sets dropped only when it drops one. Only lines
// beginning exactly with "JavaPath=" are examined. Quotes, even doubled ones, are removed,
// backslashes count as slashes, and the value is lower-cased before being compared with prefix. A
// value counts as full when it has a drive colon, so "D:java.exe" is dropped, while relative and
// empty values stay.
TEST(JavaPathLineFilter, DropsOnlyPathsWithADriveOutsideThePrismFolder) {
  struct Case {
    std::string line;
    bool keep;
  };
  // The prefix is given already lower-cased and with forward slashes, which is the form the value
  // is brought to before comparison.
  const std::string prefix = "c:/games/norvanedata/prism";
  const Case cases[] = {
      {"JavaPath=C:/Program Files/Java/bin/javaw.exe", false},
      {"JavaPath=C:\\Program Files\\Java\\bin\\javaw.exe", false},
      {"JavaPath=\"D:\\jdk\\bin\\javaw.exe\"", false},
      {"JavaPath=\"\"C:/x\"\"", false},
      {"JavaPath=D:java.exe", false},
      {"JavaPath=\"C:\\GAMES\\NorvaneData\\PRISM\\java\\bin\\javaw.exe\"", true},
      {"JavaPath=C:/Games/NorvaneData/prism", true},
      {"JavaPath=C:/Games/NorvaneData/prism2/java/bin/javaw.exe", true},  // text prefix only
      {"JavaPath=javaw", true},
      {"JavaPath=", true},
      {"JavaPath=java/bin/javaw.exe", true},
      {"javapath=C:/x/javaw.exe", true},
      {" JavaPath=C:/x/javaw.exe", true},
      {"JavaPath =C:/x/javaw.exe", true},
      {"Language=C:/x", true},
      {"", true},
  };
  for (const auto& c : cases) {
    bool dropped = false;
    EXPECT_EQ(java_path_line_filter(c.line, prefix, dropped), c.keep) << c.line;
    EXPECT_EQ(dropped, !c.keep) << c.line;
  }
  // The mark stays set once a line was dropped.
  bool dropped = true;
  EXPECT_TRUE(java_path_line_filter("JavaPath=javaw", prefix, dropped));
  EXPECT_TRUE(dropped);
  // Lower-casing is Unicode: the folder's capitals match their lower-case form.
  dropped = false;
  EXPECT_TRUE(java_path_line_filter("JavaPath=C:\\SPIELE\\ÄRGER\\PRISM\\java.exe", "c:/spiele/ärger/prism", dropped));
  // Here the final capital Σ must lower-case to the final-form ς, because the test expects "ΣΑΣ"
  // to match "σας".
  EXPECT_TRUE(java_path_line_filter("JavaPath=C:\\ΣΑΣ\\prism\\java.exe", "c:/σας/prism", dropped));
  EXPECT_FALSE(dropped);
}

// On systems using '/', a value starting with '/' counts as a full path. So another folder's Prism
// path (OldData) is dropped, while an upper-case spelling of the data folder itself is kept.
TEST(JavaPathLineFilter, TreatsAPathFromTheRootAsFullWhereSlashIsTheSeparator) {
  if (fs::path::preferred_separator != fs::path::value_type('/')) GTEST_SKIP() << "drive paths only";
  struct Case {
    std::string line;
    bool keep;
  };
  const std::string prefix = "/home/ana/norvanedata/prism";
  const Case cases[] = {
      {"JavaPath=/usr/lib/jvm/java-17-openjdk-amd64/bin/java", false},
      {"JavaPath=\"/opt/jdk/bin/java\"", false},
      {"JavaPath=/home/ana/OldData/prism/java/bin/java", false},
      {"JavaPath=/home/ana/NorvaneData/prism/java/bin/java", true},
      {"JavaPath=\"/HOME/ANA/NORVANEDATA/PRISM/java/bin/java\"", true},
      {"JavaPath=/home/ana/NorvaneData/prism2/bin/java", true},  // text prefix only
      {"JavaPath=java", true},
      {"JavaPath=jre/bin/java", true},
      {"JavaPath=", true},
  };
  for (const auto& c : cases) {
    bool dropped = false;
    EXPECT_EQ(java_path_line_filter(c.line, prefix, dropped), c.keep) << c.line;
    EXPECT_EQ(dropped, !c.keep) << c.line;
  }
}

TEST(StripForeignJavaPath, DropsAJavaOutsideAPlainDataFolder) {
  if (fs::path::preferred_separator != fs::path::value_type('/')) GTEST_SKIP() << "drive paths only";
  TempDataDir data;
  const fs::path cfg = instance_dir() / "instance.cfg";
  // The own path is built from prism_dir(), so it starts with the temporary data folder and must
  // be kept.
  const std::string own = "JavaPath=" + (prism_dir() / "java" / "bin" / "java").string();
  write_file(cfg, "[General]\nJavaPath=/usr/lib/jvm/java-17-openjdk-amd64/bin/java\n" + own + "\nname=x\n");
  // The foreign line is removed from the real file, and a log line naming the settings file is
  // written.
  strip_foreign_java_path(cfg);
  EXPECT_EQ(read_file(cfg), "[General]\n" + own + "\nname=x\n");
  EXPECT_NE(log_text().find("예전 Java 경로 지움: " + cfg.string()), std::string::npos) << log_text();
}

// A data folder whose path holds a drive-like "C:" component, so that Java paths inside it carry
// the ":" that marks a full path.
class JavaPathFile : public ::testing::Test {
 protected:
  // root_ is constructed before the constructor body runs, so its path is ready to use here.
  JavaPathFile() { set_data_dir_for_tests(root_ / "C:" / "Games" / "NorvaneData"); }
  TempDir root_;
};

TEST_F(JavaPathFile, RemovesForeignLinesAndLogsTheSettingsFile) {
  const fs::path cfg = prism_dir() / "prismlauncher.cfg";
  // The folder's own path, quoted, upper-cased and backslashed, must still count as inside.
  const std::string own = "JavaPath=\"" + upper_backslashed(prism_dir().string()) + "\\java\\bin\\javaw.exe\"";
  const std::string sibling = "JavaPath=" + prism_dir().string() + "2/java/bin/javaw.exe";
  // The file mixes CRLF and LF and its last line has no line end. Lines in every section are
  // filtered, not only those under [General].
  write_file(cfg, "[General]\r\nJavaPath=C:/Program Files/Java/bin/javaw.exe\r\nLanguage=en\r\n[Other]\n" + own +
                      "\n" + sibling + "\nJavaPath=javaw\nJavaPath=\nJavaPath=D:\\jdk\\javaw.exe");
  strip_foreign_java_path(cfg);
  // The output uses LF throughout, and the final foreign line disappears along with its missing
  // line end.
  EXPECT_EQ(read_file(cfg), "[General]\nLanguage=en\n[Other]\n" + own + "\n" + sibling + "\nJavaPath=javaw\nJavaPath=\n");
  const std::string log = log_text();
  EXPECT_NE(log.find(" 예전 Java 경로 지움: " + cfg.string() + "\n"), std::string::npos) << log;
  // The log names the settings file but never the dropped path's value.
  EXPECT_EQ(log.find("Program Files"), std::string::npos);
}

TEST_F(JavaPathFile, WritesNothingWhenNothingIsDropped) {
  const fs::path cfg = prism_dir() / "prismlauncher.cfg";
  const std::string text = "[General]\r\nJavaPath=javaw\r\nJavaPath=" + prism_dir().string() + "/java\r\n";
  write_file(cfg, text);
  const auto before = fs::last_write_time(cfg);
  strip_foreign_java_path(cfg);
  EXPECT_EQ(read_file(cfg), text);
  // The unchanged modification time shows the file was not rewritten. This is also why its CRLF
  // line ends survive, unlike in the rewriting case.
  EXPECT_EQ(fs::last_write_time(cfg), before);
  EXPECT_EQ(log_text(), "");

  // Missing, or not UTF-8: left as it is.
  strip_foreign_java_path(prism_dir() / "missing.cfg");
  EXPECT_FALSE(fs::exists(prism_dir() / "missing.cfg"));
  const std::string latin1 = "JavaPath=C:/Program Files/Caf\xE9/javaw.exe\n";
  write_file(prism_dir() / "latin1.cfg", latin1);
  // A file that is not UTF-8 is left alone even though it holds a foreign path, and nothing is
  // logged.
  strip_foreign_java_path(prism_dir() / "latin1.cfg");
  EXPECT_EQ(read_file(prism_dir() / "latin1.cfg"), latin1);
  EXPECT_EQ(log_text(), "");
}

TEST_F(JavaPathFile, AFileOfOnlyForeignPathsBecomesOneLineEnd) {
  const fs::path cfg = instance_dir() / "instance.cfg";
  write_file(cfg, "JavaPath=C:/a/javaw.exe\nJavaPath=E:/b/javaw.exe");
  strip_foreign_java_path(cfg);
  // With every line dropped, the rewritten file holds a single line end.
  EXPECT_EQ(read_file(cfg), "\n");
}

TEST(MmcPack, IsCompactWithSortedKeys) {
  EXPECT_EQ(mmc_pack_text(test_manifest()), MMC_PACK_1_20_1);
  Manifest odd = test_manifest();
  // JSON escaping: the quote and backslash are escaped, β stays as raw UTF-8, and the newline
  // becomes \n.
  odd.minecraft = "1.20\"β\\";
  odd.fabricLoader = "0.1\n";
  EXPECT_EQ(mmc_pack_text(odd),
            R"({"components":[{"important":true,"uid":"net.minecraft","version":"1.20\"β\\"},)"
            R"({"dependencyOnly":true,"uid":"net.fabricmc.intermediary","version":"1.20\"β\\"},)"
            R"({"uid":"net.fabricmc.fabric-loader","version":"0.1\n"}],"formatVersion":1})");
}

TEST(ConfigurePrism, WritesEverySettingIntoAFreshFolder) {
  TempDataDir data;
  // The second argument ends up as the MaxMemAlloc value in instance.cfg.
  auto r = configure_prism(test_manifest(), 1024);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher_update.cfg"), "[General]\nauto_check=false\n");
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher.cfg"), PRISM_CFG);
  EXPECT_EQ(read_file(instance_dir() / "instance.cfg"), instance_cfg("Norvane II = 노르베인", "1024"));
  EXPECT_EQ(read_file(instance_dir() / "mmc-pack.json"), MMC_PACK_1_20_1);
  EXPECT_TRUE(fs::is_directory(game_dir()));
  // Pins the length of the fixed JVM argument text, so any change to it shows up here.
  EXPECT_EQ(JVM_ARGS.size(), 164u);

  // Again: the same files.
  ASSERT_TRUE(configure_prism(test_manifest(), 1024));
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher.cfg"), PRISM_CFG);
  EXPECT_EQ(read_file(instance_dir() / "instance.cfg"), instance_cfg("Norvane II = 노르베인", "1024"));
}

// Existing files keep their other lines in place. Managed keys are replaced on their own lines,
// missing ones are appended, and keys the step does not set (MaxMemAlloc in prismlauncher.cfg)
// stay. An instance.cfg without a header gains [General] at the top. JavaPath lines to foreign
// full paths are removed and each file is logged.
TEST(ConfigurePrism, KeepsPrismsOwnLinesAndRemovesForeignJava) {
  TempDataDir data;
  write_file(prism_dir() / "prismlauncher_update.cfg", "[General]\nauto_check=true\nchannel=stable\n");
  write_file(prism_dir() / "prismlauncher.cfg",
             "[General]\nJavaPath=C:/Program Files/Java/bin/javaw.exe\nLanguage=en\nMaxMemAlloc=4096\n");
  write_file(instance_dir() / "instance.cfg",
             "InstanceType=OneSix\nJavaPath=D:/jdk/javaw.exe\nlastLaunchTime=1700000000\nMaxMemAlloc=4096\n");
  ASSERT_TRUE(configure_prism(test_manifest(), 16384));
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher_update.cfg"), "[General]\nauto_check=false\nchannel=stable\n");
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher.cfg"),
            "[General]\nLanguage=ko\nMaxMemAlloc=4096\nApplicationTheme=bright\nIconTheme=pe_colored\n"
            "AutomaticJavaDownload=true\nAutomaticJavaSwitch=true\nCloseAfterLaunch=true\nShowConsole=false\n"
            "ShowConsoleOnError=true\nConfigVersion=1.3\n");
  EXPECT_EQ(read_file(instance_dir() / "instance.cfg"),
            "[General]\nInstanceType=OneSix\nlastLaunchTime=1700000000\nMaxMemAlloc=16384\nConfigVersion=1.3\n"
            "name=Norvane II = 노르베인\nOverrideMemory=true\nMinMemAlloc=2048\nOverrideJavaArgs=true\nJvmArgs=" +
                std::string(JVM_ARGS) + "\n");
  const std::string log = log_text();
  EXPECT_NE(log.find("예전 Java 경로 지움: " + (prism_dir() / "prismlauncher.cfg").string()), std::string::npos);
  EXPECT_NE(log.find("예전 Java 경로 지움: " + (instance_dir() / "instance.cfg").string()), std::string::npos);
}

// The file is kept byte-for-byte when it names net.minecraft 1.20.1 and net.fabricmc.fabric-loader
// 0.15.7. Its layout, extra members, the intermediary's 1.19 version and formatVersion 2 do not
// matter.
TEST(ConfigurePrism, LeavesAComponentListNamingBothVersions) {
  TempDataDir data;
  // Prism's own layout: indented, more members, other components, any order.
  const std::string prism_layout = R"({
    "components": [
        {
            "cachedName": "Fabric Loader",
            "uid": "net.fabricmc.fabric-loader",
            "version": "0.15.7"
        },
        {
            "cachedName": "Intermediary Mappings",
            "dependencyOnly": true,
            "uid": "net.fabricmc.intermediary",
            "version": "1.19"
        },
        {
            "cachedName": "Minecraft",
            "important": true,
            "uid": "net.minecraft",
            "version": "1.20.1"
        }
    ],
    "formatVersion": 2
}
)";
  write_file(instance_dir() / "mmc-pack.json", prism_layout);
  ASSERT_TRUE(configure_prism(test_manifest(), 8192));
  EXPECT_EQ(read_file(instance_dir() / "mmc-pack.json"), prism_layout);
}

// Any of these is rewritten: text that is not JSON or not UTF-8, a BOM, trailing text, components
// missing, not an array or holding non-objects, either component missing, or a version differing
// in any way. Uid and version must match as exact strings.
TEST(ConfigurePrism, RewritesAComponentListThatDoesNotNameBothVersions) {
  const std::string cases[] = {
      "",
      "not json",
      "\xEF\xBB\xBF" R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]} x)",
      R"([{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}])",
      R"({"components":[]})",
      R"({"components":{"uid":"net.minecraft","version":"1.20.1"}})",
      R"({"components":[{"uid":"net.minecraft","version":"1.20.1"}]})",
      R"({"components":[{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      R"({"components":[{"uid":"net.minecraft","version":"1.20.1"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.6"}]})",
      R"({"components":[{"uid":"net.minecraft","version":"1.20.1-PRE"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      R"({"components":[{"uid":"Net.Minecraft","version":"1.20.1"},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      R"({"components":[{"uid":"net.minecraft","version":1.2},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      R"({"components":[{"uid":"net.minecraft","version":"1.20.1 "},{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      R"({"components":[["net.minecraft","1.20.1"],{"uid":"net.fabricmc.fabric-loader","version":"0.15.7"}]})",
      "{\"components\":[{\"uid\":\"net.minecraft\",\"version\":\"1.20.1\"},{\"uid\":\"net.fabricmc.fabric-loader\","
      "\"version\":\"0.15.7\"}],\"name\":\"Caf\xE9\"}",
  };
  for (const auto& existing : cases) {
    TempDataDir data;
    write_file(instance_dir() / "mmc-pack.json", existing);
    ASSERT_TRUE(configure_prism(test_manifest(), 8192));
    EXPECT_EQ(read_file(instance_dir() / "mmc-pack.json"), MMC_PACK_1_20_1) << existing;
  }
  Manifest upper = test_manifest();
  // When the manifest's version changes, a list that matched the old version is rewritten.
  upper.minecraft = "1.20.1-pre1";
  TempDataDir data;
  write_file(instance_dir() / "mmc-pack.json", MMC_PACK_1_20_1);
  ASSERT_TRUE(configure_prism(upper, 8192));
  EXPECT_NE(read_file(instance_dir() / "mmc-pack.json"), MMC_PACK_1_20_1);
}

// prismlauncher_update.cfg is written before prismlauncher.cfg fails, and the instance folder is
// never created, which shows the order of the steps.
TEST(ConfigurePrism, StopsAtTheFirstFileItCannotWrite) {
  TempDataDir data;
  // A folder where the settings file should be.
  fs::create_directories(prism_dir() / "prismlauncher.cfg");
  auto r = configure_prism(test_manifest(), 8192);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("prismlauncher.cfg"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher_update.cfg"), "[General]\nauto_check=false\n");
  EXPECT_FALSE(fs::exists(instance_dir()));

  // The instance folder blocked by a file: Prism's settings are written, the rest is not.
  TempDataDir other;
  write_file(instance_dir(), "a file");
  r = configure_prism(test_manifest(), 8192);
  ASSERT_FALSE(r);
  // The folder cannot be made: no file was there to read.
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("설정 파일"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(prism_dir() / "prismlauncher.cfg"), PRISM_CFG);
  // The game folder comes after the instance files, so it is not created either.
  EXPECT_FALSE(fs::exists(game_dir()));

  // A folder where the component list should be.
  TempDataDir third;
  fs::create_directories(instance_dir() / "mmc-pack.json");
  r = configure_prism(test_manifest(), 8192);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
  // instance.cfg is complete before mmc-pack.json fails, and the game folder is still not made.
  EXPECT_EQ(read_file(instance_dir() / "instance.cfg"), instance_cfg("Norvane II = 노르베인", "8192"));
  EXPECT_FALSE(fs::exists(game_dir()));
}

}  // namespace
}  // namespace norvane
