#include "base/path_text.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;

struct TextCase {
  std::string utf8;
  std::u8string expected;
};

// The path must hold the same characters as the UTF-8 text, whatever the system's narrow code page.
TEST(PathText, RoundTripsUtf8Text) {
  const TextCase cases[] = {
      {"", u8""},
      {"plain/file.txt", u8"plain/file.txt"},
      {"\xEB\x85\xB8\xEB\xA5\xB4\xEB\xB2\xA0\xEC\x9D\xB8 \xEB\x9F\xB0\xEC\xB2\x98", u8"노르베인 런처"},
      {"\xEB\x85\xB8\xEB\xA5\xB4/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.png", u8"노르/été/😀.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const fs::path p = path_from_utf8(c.utf8);
    EXPECT_EQ(p, fs::path(c.expected));
    EXPECT_EQ(path_to_utf8(fs::path(c.expected)), c.utf8);
    EXPECT_EQ(path_to_utf8(p), c.utf8);
  }
}

TEST(PathText, KeepsPartsOfKoreanPath) {
  const fs::path p = path_from_utf8("\xEB\x85\xB8\xEB\xA5\xB4\xEB\xB2\xA0\xEC\x9D\xB8/\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0.json");
  EXPECT_EQ(path_to_utf8(p.filename()), "\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0.json");
  EXPECT_EQ(path_to_utf8(p.parent_path()), "\xEB\x85\xB8\xEB\xA5\xB4\xEB\xB2\xA0\xEC\x9D\xB8");
  EXPECT_EQ(path_to_utf8(p.extension()), ".json");
}

// A file made under a Hangul folder through the helper is found again under the same name.
TEST(PathText, NamesRealFilesUnderKoreanFolder) {
  testing::TempDir root;
  const fs::path dir = root / path_from_utf8("노르베인 런처");
  fs::create_directories(dir);
  { std::ofstream(dir / path_from_utf8("상태.json")) << "{}"; }
  std::string listed;
  for (const auto& entry : fs::directory_iterator(dir)) listed = path_to_utf8(entry.path().filename());
  EXPECT_EQ(listed, "상태.json");
}

}  // namespace
}  // namespace norvane
