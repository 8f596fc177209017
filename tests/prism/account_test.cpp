/*
 * Checks read_prism_account, which reads Prism's accounts.json below prism_dir() and returns the
 * chosen account's name and id, or no value. Each test first sets up a temporary data folder
 * (TempDataDir or set_data_dir_for_tests) so that prism_dir() points into it. The read_with helper
 * writes a text and reads it back. The cases cover a missing file, a very deep path, how the
 * account is chosen, malformed files, and the fact that each call reads the file again.
 */
#include "prism/account.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;
using testing::TempDir;
using testing::write_file;

// Overwrites accounts.json with the given text and then reads it. The caller must hold a
// TempDataDir, so that the write lands inside a temporary folder.
std::optional<Account> read_with(std::string_view text) {
  write_file(prism_dir() / "accounts.json", text);
  return read_prism_account();
}

// Both absent states give no value: first the Prism folder itself does not exist, then the folder
// exists without the file.
TEST(PrismAccount, MissingFileGivesNone) {
  TempDataDir dir;
  EXPECT_EQ(read_prism_account(), std::nullopt);
  fs::create_directories(prism_dir());
  EXPECT_EQ(read_prism_account(), std::nullopt);
}

TEST(PrismAccount, AFolderInTheFilesPlaceGivesNone) {
  TempDataDir dir;
  // A folder at the file's path must give no value, not an error.
  fs::create_directories(prism_dir() / "accounts.json");
  EXPECT_EQ(read_prism_account(), std::nullopt);
}

// Prism's folder below a data folder deeper than Windows' 260 characters: the file is read all the
// same (through the long form of its path there).
TEST(PrismAccount, ReadsTheFileBelowADeepDataFolder) {
  TempDir top;
  fs::path deep = top.path();
  // Each level is "folder N " plus 40 x's, which is 49 characters plus a separator, so six levels
  // add about 300 characters.
  for (int i = 0; i < 6; ++i) deep /= "folder " + std::to_string(i) + " " + std::string(40, 'x');
  set_data_dir_for_tests(deep / "NorvaneData");
  const fs::path file = prism_dir() / "accounts.json";
  // Guards the test's own premise: without a path over 260 characters the deep-path branch would
  // not be exercised.
  ASSERT_GT(file.native().size(), 260u);
  ASSERT_TRUE(platform::create_folders(prism_dir()));
  // Written through the platform helpers, via accounts.tmp, because std::filesystem calls may not
  // reach so deep a path.
  const auto written = platform::replace_file(file, prism_dir() / "accounts.tmp",
                                              R"({"accounts":[{"active":true,"profile":{"name":"Deep","id":"d"}}]})");
  ASSERT_TRUE(written.status) << written.status.error();

  EXPECT_EQ(read_prism_account(), (Account{"Deep", "d"}));

  // Removed here, deepest first: the temporary folder's own clean-up cannot reach so deep on Windows.
  EXPECT_TRUE(platform::remove_file(file));
  // Climbs from prism_dir() up to, but not including, top, which its TempDir removes.
  for (fs::path p = prism_dir(); p != top.path(); p = p.parent_path()) EXPECT_TRUE(platform::remove_file(p));
}

TEST(PrismAccount, ChoosesTheActiveAccountElseTheFirst) {
  TempDataDir dir;
  struct Case {
    const char* what;
    const char* text;
    std::optional<Account> expected;
  };
  const Case cases[] = {
      {"second active",
       R"({"accounts":[{"profile":{"name":"First","id":"1"}},{"active":true,"profile":{"name":"Second","id":"2"}}]})",
       Account{"Second", "2"}},
      {"neither active",
       R"({"accounts":[{"profile":{"name":"First","id":"1"}},{"active":false,"profile":{"name":"Second","id":"2"}}]})",
       Account{"First", "1"}},
      {"only a boolean true marks the active one",
       R"({"accounts":[{"active":"true","profile":{"name":"A","id":"a"}},{"active":1,"profile":{"name":"B"}},
                      {"active":null,"profile":{"name":"C"}},{"active":true,"profile":{"name":"D","id":"d"}}]})",
       Account{"D", "d"}},
      {"non-object elements are passed over in the search",
       R"({"accounts":[{"profile":{"name":"First"}},7,"x",{"active":true,"profile":{"name":"Third","id":"3"}}]})",
       Account{"Third", "3"}},
      {"first of two active accounts",
       R"({"accounts":[{"active":true,"profile":{"name":"One"}},{"active":true,"profile":{"name":"Two"}}]})",
       Account{"One", ""}},
      {"texts copied as stored",
       R"({"accounts":[{"profile":{"name":" Stéve\u00e9 ","id":"0a1B-2c3D"}}],"formatVersion":3})",
       Account{" Stéveé ", "0a1B-2c3D"}},
      {"id missing gives an empty id", R"({"accounts":[{"profile":{"name":"N"}}]})", Account{"N", ""}},
      {"numeric id gives an empty id", R"({"accounts":[{"profile":{"name":"N","id":42}}]})", Account{"N", ""}},
      {"trailing whitespace is fine", "{\"accounts\":[{\"profile\":{\"name\":\"N\"}}]} \r\n\t", Account{"N", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_with(c.text), c.expected) << c.what;
}

// No fall-back: once the active account, or the first one when none is active, is chosen, any flaw
// in it gives no value. No other account is tried, even a complete one.
TEST(PrismAccount, NoFallBackAndEveryMalformedFileGivesNone) {
  TempDataDir dir;
  struct Case {
    const char* what;
    std::string text;
  };
  // Beyond the structure, the text must be exactly one JSON document in UTF-8. A byte-order mark,
  // invalid or overlong UTF-8 sequences, trailing text, a truncated document and an empty file are
  // all rejected.
  const Case cases[] = {
      {"empty accounts", R"({"accounts": []})"},
      {"no accounts key", R"({"formatVersion":3})"},
      {"accounts not an array", R"({"accounts":{"profile":{"name":"N"}}})"},
      {"top level is an array", R"([{"accounts":[{"profile":{"name":"N"}}]}])"},
      {"active account without a name, complete first account",
       R"({"accounts":[{"profile":{"name":"First","id":"1"}},{"active":true,"profile":{"id":"2"}}]})"},
      {"first account with an empty profile, complete second, none active",
       R"({"accounts":[{"profile":{}},{"profile":{"name":"Second","id":"2"}}]})"},
      {"first element not an object", R"({"accounts":[5,{"profile":{"name":"Second"}}]})"},
      {"no profile", R"({"accounts":[{"active":true}]})"},
      {"profile not an object", R"({"accounts":[{"profile":"N"}]})"},
      {"empty name", R"({"accounts":[{"profile":{"name":"","id":"1"}}]})"},
      {"name not a string", R"({"accounts":[{"profile":{"name":7}}]})"},
      {"trailing text", R"({"accounts":[{"profile":{"name":"N"}}]} x)"},
      {"two documents", R"({"accounts":[{"profile":{"name":"N"}}]}{})"},
      {"cut off while written", R"({"accounts":[{"profile":{"name":"N"}})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"accounts\":[{\"profile\":{\"name\":\"N\"}}]}"},
      {"not UTF-8", "{\"accounts\":[{\"profile\":{\"name\":\"N\xFF\"}}]}"},
      {"overlong UTF-8", "{\"accounts\":[{\"profile\":{\"name\":\"N\xC0\xAF\"}}]}"},
      {"empty file", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_with(c.text), std::nullopt) << c.what;
}

TEST(PrismAccount, EachCallReadsTheFileAfresh) {
  TempDataDir dir;
  // A truncated document is read first. The valid text written next must still be returned, which
  // shows that no earlier result is cached.
  EXPECT_EQ(read_with(R"({"accounts":[{"profile":{"name":"N")"), std::nullopt);
  EXPECT_EQ(read_with(R"({"accounts":[{"profile":{"name":"N","id":"i"}}]})"), (Account{"N", "i"}));
  // After the file is removed, the next call gives no value again.
  fs::remove(prism_dir() / "accounts.json");
  EXPECT_EQ(read_prism_account(), std::nullopt);
}

}  // namespace
}  // namespace norvane
