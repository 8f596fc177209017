// Paths past MAX_PATH: the extended-length form that every file call of the Windows side is given,
// and the launcher's own file operations on a folder deeper than 248 and a file deeper than 260
// characters.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/path_text.h"
#include "platform/beneath.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/wide_windows.h"
#include "platform/windows_test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

TEST(LongPath, MakesAnAbsoluteExtendedLengthPath) {
  struct Case {
    std::wstring path;
    std::wstring current;
    std::wstring expected;
  } cases[] = {
      // Drives, any separator, "." and ".." resolved (the long form turns the system's own
      // clean-up off), ".." stopping at the root.
      {L"C:\\Games\\NorvaneData\\state.json", L"", L"\\\\?\\C:\\Games\\NorvaneData\\state.json"},
      {L"c:/Games/./mods/../모드/a.jar", L"", L"\\\\?\\C:\\Games\\모드\\a.jar"},
      {L"C:\\a\\\\b\\", L"", L"\\\\?\\C:\\a\\b"},
      {L"C:\\..\\..\\x", L"", L"\\\\?\\C:\\x"},
      {L"D:\\", L"", L"\\\\?\\D:\\"},
      // Shares.
      {L"\\\\srv\\share\\Games\\x.jar", L"", L"\\\\?\\UNC\\srv\\share\\Games\\x.jar"},
      {L"//srv/share/a/../b", L"", L"\\\\?\\UNC\\srv\\share\\b"},
      {L"\\\\srv\\share\\..\\..\\x", L"", L"\\\\?\\UNC\\srv\\share\\x"},
      // Already in a prefixed form: as it is.
      {L"\\\\?\\C:\\a\\..\\b", L"C:\\cur", L"\\\\?\\C:\\a\\..\\b"},
      {L"\\\\?\\UNC\\srv\\share\\x", L"", L"\\\\?\\UNC\\srv\\share\\x"},
      {L"\\\\.\\pipe\\x", L"", L"\\\\.\\pipe\\x"},
      // Relative: taken in the current folder, which may itself be a share or in the long form.
      {L"NorvaneData\\launcher.log", L"C:\\Users\\이름\\Downloads", L"\\\\?\\C:\\Users\\이름\\Downloads\\NorvaneData\\launcher.log"},
      {L".\\a\\..\\..\\b", L"C:\\Users\\x", L"\\\\?\\C:\\Users\\b"},
      {L"a", L"\\\\srv\\share\\dir", L"\\\\?\\UNC\\srv\\share\\dir\\a"},
      {L"a", L"\\\\?\\C:\\long", L"\\\\?\\C:\\long\\a"},
      {L"\\rooted\\x", L"C:\\Users\\x", L"\\\\?\\C:\\rooted\\x"},
      {L"\\rooted", L"\\\\srv\\share\\dir", L"\\\\?\\UNC\\srv\\share\\rooted"},
      {L"c:rel\\x", L"C:\\Users", L"\\\\?\\C:\\Users\\rel\\x"},
      {L"E:rel", L"C:\\Users", L"\\\\?\\E:\\rel"},
      // Nothing to take a relative path in: left to the system.
      {L"a/b", L"", L"a\\b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_path(c.path, c.current), c.expected) << to_utf8(c.path) << " in " << to_utf8(c.current);
  }

  // The path form takes the process's current folder.
  wchar_t current[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(long_path(fs::path(L"x.txt")), long_path(L"x.txt", std::wstring_view(current, n)));
}

// The form handed to other programs and compared with command lines: a share stays a share.
TEST(LongPath, PlainFormGivesDrivesAndShares) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"\\\\?\\C:\\Games\\x", L"C:\\Games\\x"},
      {L"\\\\?\\UNC\\srv\\share\\Games\\x", L"\\\\srv\\share\\Games\\x"},
      {L"\\\\?\\\\\\?\\C:\\x", L"C:\\x"},
      {L"C:\\x", L"C:\\x"},
      {L"\\\\srv\\share\\x", L"\\\\srv\\share\\x"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(plain_path(path), expected) << to_utf8(path);
}

// Whether the object at `p` (given in any form) exists, asked through the long form directly.
bool exists_long(const fs::path& p) { return GetFileAttributesW(long_path(p).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The launcher's own operations on a folder deeper than 248 and files deeper than 260 characters:
// folders made, a file written whole and replaced, a download written, renamed over and stamped, a
// folder held and read below, an archive entry extracted, its final path, and removals.
TEST(LongPath, TheLaunchersFileOperationsWorkPastMaxPath) {
  ScratchFolder dir;
  fs::path rel;
  for (int i = 0; i < 6; ++i) rel /= L"폴더 " + std::to_wstring(i) + L" " + std::wstring(40, L'x');
  const fs::path deep = dir / rel;
  ASSERT_GT(deep.native().size(), 248u);

  ASSERT_TRUE(create_folders(deep)) << "a folder past 248 characters";
  ASSERT_TRUE(exists_long(deep));
  const fs::path state = deep / L"state.json";
  ASSERT_GT(state.native().size(), 260u);

  // Written whole, then replaced.
  for (const char* bytes : {"{}", "{\"files\":{}}"}) {
    auto replaced = replace_file(state, deep / L"state.tmp", bytes);
    ASSERT_TRUE(replaced.status) << replaced.status.error();
    EXPECT_TRUE(replaced.renamed);
  }
  EXPECT_FALSE(exists_long(deep / L"state.tmp"));

  // A download: written, flushed, renamed over an older copy, stamped.
  const fs::path jar = deep / L"a.jar";
  ASSERT_TRUE(replace_file(jar, deep / L"a.tmp", "old").status);
  std::FILE* out = open_file(deep / L"a.jar.dl", "wb");
  ASSERT_NE(out, nullptr) << os_error_text(errno);
  std::fputs("jar bytes", out);
  ASSERT_TRUE(close_file(out));
  ASSERT_TRUE(sync_file(deep / L"a.jar.dl"));
  ASSERT_TRUE(rename_file(deep / L"a.jar.dl", jar));
  auto info = file_info(jar);
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->size, 9u);
  EXPECT_GT(info->mtime_s, 0);

  {
    // Read through a held folder, by a relative path, and directly (closed before the removals).
    auto folder = Folder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    const std::string rel_jar = to_utf8((rel / L"a.jar").native());
    auto below = folder->info(rel_jar.c_str());
    ASSERT_TRUE(below) << below.error();
    EXPECT_EQ(below->size, 9u);
    auto input = folder->open_file(rel_jar.c_str());
    ASSERT_TRUE(input) << input.error();
    char buf[32];
    auto got = input->read(buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buf, *got), "jar bytes");
    EXPECT_TRUE(InputFile::open(state));
    EXPECT_TRUE(same_file(jar, deep / L"." / L"a.jar"));
  }

  // Extracted below a folder, one name at a time.
  auto entry = create_file_beneath(dir.path(), rel / L"bin" / L"prismlauncher.exe");
  ASSERT_TRUE(entry) << entry.error();
  std::fputs("exe", *entry);
  ASSERT_TRUE(close_file(*entry));
  EXPECT_TRUE(exists_long(deep / L"bin" / L"prismlauncher.exe"));
  ASSERT_TRUE(create_folders_beneath(dir.path(), rel / L"lib" / L"plugins"));
  EXPECT_TRUE(exists_long(deep / L"lib" / L"plugins"));
  remove_file_beneath(dir.path(), rel / L"bin" / L"prismlauncher.exe");
  EXPECT_FALSE(exists_long(deep / L"bin" / L"prismlauncher.exe"));

  // Removed, deepest first (the scratch folder's own clean-up goes through the C library).
  for (const fs::path& p : {jar, state, deep / L"bin", deep / L"lib" / L"plugins", deep / L"lib"}) {
    EXPECT_TRUE(remove_file(p)) << to_utf8(p.native());
    EXPECT_FALSE(exists_long(p));
  }
  for (fs::path p = deep; p != dir.path(); p = p.parent_path()) ASSERT_TRUE(remove_file(p));
}

// The final path of a file past MAX_PATH comes back in the plain form (the C:\ drive form).
TEST(LongPath, FinalPathOfADeepFile) {
  ScratchFolder dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= L"폴더 " + std::to_wstring(i) + L" " + std::wstring(40, L'x');
  ASSERT_TRUE(create_folders(deep));
  const fs::path jar = deep / L"a.jar";
  ASSERT_TRUE(replace_file(jar, deep / L"a.tmp", "x").status);
  auto final = final_path(jar);
  const DWORD wine_answer = [&] {
    HANDLE h = CreateFileW(long_path(jar).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    wchar_t buffer[1024];
    const DWORD n = GetFinalPathNameByHandleW(h, buffer, 1024, 0);
    const DWORD error = n == 0 ? GetLastError() : 0;
    CloseHandle(h);
    return error;
  }();
  // Removed here: the scratch folder's own clean-up goes through the C library.
  (void)remove_file(jar);
  for (fs::path p = deep; p != dir.path(); p = p.parent_path()) (void)remove_file(p);
  if (!final && wine_answer == ERROR_MORE_DATA && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
    GTEST_SKIP() << "Wine's GetFinalPathNameByHandleW stops at MAX_PATH (error 234 for this path)";
  }
  ASSERT_TRUE(final.has_value());
  EXPECT_FALSE(final->native().starts_with(L"\\\\?\\"));
  EXPECT_EQ(final->native().substr(1, 2), L":\\");
  EXPECT_TRUE(final->native().ends_with(L"a.jar"));
}

}  // namespace
}  // namespace norvane::platform
