/*
 * Tests where the WebView2 loader DLL is placed under the data folder, and when
 * place_web_view_loader writes the given image there. Each case starts from its own temporary
 * folder and checks the return value, the resulting bytes and that no ".tmp" sibling remains.
 */
#include "main/web_view_loader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Binary mode and reading to the end let images with zero and 0xff bytes compare exactly.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WebViewLoader, LivesInTheBinFolderOfTheDataFolder) {
  EXPECT_EQ(web_view_loader_path(fs::path("data")), fs::path("data") / "bin" / "WebView2Loader.dll");
}

// The write decision rests on size alone. A file of the image's size is kept even when its bytes
// differ, while a missing, shorter or longer file is rewritten, with any missing folders created.
TEST(WebViewLoader, IsWrittenWhenMissingOrOfAnotherSizeOnly) {
  const std::vector<std::uint8_t> image{'M', 'Z', 0, 1, 2, 3, 0xff, 7};
  const std::string bytes(image.begin(), image.end());
  struct Case {
    const char* name;
    std::optional<std::string> existing;  // none: nothing there, not even the folders
    bool written;
  } cases[] = {
      {"missing data folder", std::nullopt, true},
      {"empty file", "", true},
      {"truncated", "MZ", true},
      {"longer", bytes + "!", true},
      {"same size, other bytes", "12345678", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path target = web_view_loader_path(dir / "NorvaneData");
    if (c.existing) {
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << *c.existing;
    }
    EXPECT_EQ(place_web_view_loader(target, image), c.written);
    if (c.written) {
      EXPECT_EQ(read_all(target), bytes);
    } else {
      EXPECT_EQ(read_all(target), *c.existing);
    }
    // No temporary sibling may be left behind, whether the image was written or not.
    EXPECT_FALSE(fs::exists(fs::path(target) += ".tmp"));
  }
}

// A plain file named "bin" blocks the folder the DLL needs. The call returns false and leaves that
// file's contents as they were.
TEST(WebViewLoader, AFailedWriteIsLeftForTheWindowToReport) {
  testing::TempDir dir;
  // A file where the "bin" folder belongs: nothing can be written below it.
  std::ofstream(dir / "bin").put('x');
  const std::vector<std::uint8_t> image{1, 2, 3};
  EXPECT_FALSE(place_web_view_loader(web_view_loader_path(dir.path()), image));
  EXPECT_EQ(read_all(dir / "bin"), "x");
}

}  // namespace
}  // namespace norvane
