#include "platform/system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/wide_windows.h"
#include "platform/windows_test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_bytes;
using testing::ScratchFolder;
using testing::text;

TEST(WideWindows, ConvertsBothWays) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"게임 폴더", L"\uAC8C\uC784 \uD3F4\uB354"},
      {"\xF0\x9F\x8E\xAE", L"\xD83C\xDFAE"},  // outside the first plane: a surrogate pair
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(to_utf8(c.wide), c.utf8) << c.utf8;
  }
  // Ill-formed input on either side becomes U+FFFD rather than being dropped.
  EXPECT_EQ(to_wide("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(to_utf8(std::wstring(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");
}

TEST(SystemWindows, FinalPathHasTheDriveFormAndTheCaseOnDisk) {
  ScratchFolder dir;
  const fs::path folder = dir / "Game 폴더";
  fs::create_directories(folder);
  std::ofstream(folder / "Launcher.LOG").put('x');

  struct Case {
    fs::path asked;
    fs::path on_disk;
  } cases[] = {
      {dir / "game 폴더", folder},
      {dir / "GAME 폴더" / "launcher.log", folder / "Launcher.LOG"},
      {fs::path(L"\\\\?\\" + (dir / "game 폴더").native()), folder},
  };
  for (const auto& c : cases) {
    auto got = final_path(c.asked);
    ASSERT_TRUE(got.has_value()) << text(c.asked);
    const std::string t = text(*got);
    EXPECT_FALSE(t.starts_with("\\\\?\\")) << t;
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t.substr(1, 2), ":\\") << t;
    EXPECT_TRUE(t.ends_with(text(c.on_disk.filename()))) << t;
    EXPECT_TRUE(fs::equivalent(*got, c.on_disk));
  }
  EXPECT_FALSE(final_path(dir / "missing").has_value());
}

TEST(SystemWindows, MemoryExecutableAndErrorTexts) {
  auto memory = total_memory_bytes();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(*memory, 64u * 1024 * 1024);

  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(fs::exists(*exe));
  EXPECT_EQ(exe->extension(), ".exe");

  const std::string missing = os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(missing.ends_with(" (os error 2)")) << missing;
  EXPECT_GT(missing.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(missing.find('\n'), std::string::npos);
  EXPECT_TRUE(os_error_text(0x7FFFFFF0).ends_with(" (os error 2147483632)"));
}

// A folder goes to Explorer, a file to Notepad, each found by the system's program search, which
// looks in the program's own folder first: copies of the probe stand in for both there.
TEST(SystemWindows, OpensFoldersInExplorerAndFilesInNotepad) {
  ScratchFolder dir;
  const fs::path here = executable_path()->parent_path();
  struct Case {
    const wchar_t* viewer;
    fs::path target;
  } cases[] = {
      {L"explorer.exe", dir / "게임"},
      {L"notepad.exe", dir / "launcher.log"},
  };
  fs::create_directories(dir / "게임");
  std::ofstream(dir / "launcher.log").put('x');
  for (const auto& c : cases) {
    const fs::path viewer = here / c.viewer;
    const fs::path report = here / (std::wstring(c.viewer) + L".args");
    fs::remove(report);
    fs::copy_file(testing::win_probe(), viewer, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(open_in_viewer(c.target));
    EXPECT_TRUE(eventually([&] { return !read_bytes(report).empty(); })) << text(viewer);
    EXPECT_EQ(read_bytes(report), text(c.target) + '\0');
    eventually([&] {
      std::error_code ec;
      return fs::remove(viewer, ec) && fs::remove(report, ec);
    });
  }
}

}  // namespace
}  // namespace norvane::platform
