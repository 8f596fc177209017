#include "platform/system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/programs_windows.h"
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

// Explorer reads a quoted argument up to the next quote with every backslash literal, and splits an
// unquoted one at commas: the path goes in quoted as it is, also where the C runtime's rules would
// have doubled a trailing backslash or left the path unquoted.
TEST(ViewersWindows, CommandLineQuotesThePathAsItIs) {
  const fs::path explorer = L"C:\\Windows\\explorer.exe";
  struct Case {
    fs::path target;
    std::wstring line;
  } cases[] = {
      {L"C:\\Games\\Norvane", L"\"C:\\Windows\\explorer.exe\" \"C:\\Games\\Norvane\""},
      {L"C:\\a,b\\game", L"\"C:\\Windows\\explorer.exe\" \"C:\\a,b\\game\""},
      {L"C:\\Users\\Kim Minsu\\AppData\\Roaming\\.norvane\\game",
       L"\"C:\\Windows\\explorer.exe\" \"C:\\Users\\Kim Minsu\\AppData\\Roaming\\.norvane\\game\""},
      {L"D:\\게임 폴더,2\\game", L"\"C:\\Windows\\explorer.exe\" \"D:\\게임 폴더,2\\game\""},
      {L"C:\\", L"\"C:\\Windows\\explorer.exe\" \"C:\\\""},
      {L"\\\\server\\share\\game\\", L"\"C:\\Windows\\explorer.exe\" \"\\\\server\\share\\game\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer_command_line(explorer, c.target), c.line) << text(c.target);
}

// A folder goes to Explorer, also a missing one, and a file to Notepad, each from the system's own
// folders: copies of the probe planted under those names beside this program, where Windows would
// look first for a bare name, are not the programs started. (Wine 10 reports the image of the Windows
// folder's explorer.exe as System32's.)
TEST(ViewersWindows, StartExplorerAndNotepadFromTheSystemFolders) {
  ScratchFolder dir;
  const fs::path here = executable_path()->parent_path();
  wchar_t windows[MAX_PATH + 1], system32[MAX_PATH + 1];
  ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH + 1), 0u);
  ASSERT_GT(GetSystemDirectoryW(system32, MAX_PATH + 1), 0u);
  fs::create_directories(dir / "게임,폴더");
  std::ofstream(dir / "launcher.log").put('x');
  struct Case {
    Viewed what;
    fs::path target;
    std::wstring viewer;
  } cases[] = {
      {Viewed::folder, dir / "게임,폴더", L"explorer.exe"},
      {Viewed::folder, dir / "missing", L"explorer.exe"},
      {Viewed::file, dir / "launcher.log", L"notepad.exe"},
  };
  testing::Planted explorer(testing::win_probe(), here / "explorer.exe");
  testing::Planted notepad(testing::win_probe(), here / "notepad.exe");
  ASSERT_TRUE(explorer.ok() && notepad.ok());
  auto same = [](const fs::path& a, const fs::path& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.target));
    auto started = start_viewer(c.what, c.target);
    ASSERT_TRUE(started.has_value()) << started.error();
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    const bool named = QueryFullProcessImageNameW(*started, 0, image.data(), &size);
    image.resize(size);
    // Under Wine Explorer waits for a display: it is ended here, as is a Notepad that shows a window.
    TerminateProcess(*started, 0);
    WaitForSingleObject(*started, INFINITE);
    CloseHandle(*started);
    ASSERT_TRUE(named);
    const fs::path started_image(image);
    EXPECT_TRUE(same(started_image, fs::path(windows) / c.viewer) || same(started_image, fs::path(system32) / c.viewer))
        << text(image) << " is not the system's " << text(c.viewer);
  }
}

// Wine takes its own copy of a library it has one of before any that the search finds; Windows
// takes the first the search finds. These overrides, for one program name, make Wine do the same.
// They live in Wine's registry branch, which Windows does not read, and go at the end.
class SearchFirstUnderWine {
 public:
  SearchFirstUnderWine(const std::wstring& program, std::initializer_list<const wchar_t*> libraries)
      : key_(L"Software\\Wine\\AppDefaults\\" + program) {
    for (const wchar_t* library : libraries) {
      RegSetKeyValueW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), library, REG_SZ, L"native,builtin",
                      sizeof L"native,builtin");
    }
  }
  ~SearchFirstUnderWine() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  SearchFirstUnderWine(const SearchFirstUnderWine&) = delete;
  SearchFirstUnderWine& operator=(const SearchFirstUnderWine&) = delete;

 private:
  std::wstring key_;
};

// Windows looks for a library that is not on its list of known DLLs beside the program first.
// Stand-ins planted beside a copy of the probe leave a marker when loaded. bcrypt and crypt32, which
// every program imports by delay, come from System32 at their first call; once the search is
// restricted as at start-up, a library that only the program's folder holds is not found by name.
TEST(LibrariesWindows, StandInsBesideTheProgramAreNeverLoaded) {
  ScratchFolder dir;
  const std::wstring program = L"런처-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  const fs::path probe = dir / program;
  fs::copy_file(testing::win_probe(), probe);
  const std::vector<std::wstring> names = {L"bcrypt.dll", L"crypt32.dll", L"plugin.dll"};
  for (const auto& name : names) fs::copy_file(testing::win_probe().parent_path() / NORVANE_PLANTED_DLL, dir / name);
  SearchFirstUnderWine overrides(program, {L"bcrypt", L"crypt32"});
  auto run = [&](std::vector<std::string> args) {
    auto child = spawn(SpawnRequest{probe, std::move(args), {}});
    EXPECT_TRUE(child.has_value()) << child.error();
    return child ? child->wait() : -1;
  };
  auto loaded = [&](const std::wstring& name) { return fs::exists(dir / (name + L".loaded")); };
  auto same_text = [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
  };

  // Where nothing restricts the search the stand-ins are found: the checks below can fail.
  for (const wchar_t* name : {L"bcrypt.dll", L"plugin.dll"}) {
    SCOPED_TRACE(text(name));
    ASSERT_EQ(run({"load", text(name), text(dir / "load.txt")}), 0);
    EXPECT_EQ(read_bytes(dir / "load.txt"), text(dir / name));
    EXPECT_TRUE(loaded(name));
    fs::remove(dir / (std::wstring(name) + L".loaded"));
  }

  ASSERT_EQ(run({"libraries", text(dir / "libraries.txt"), "plugin.dll"}), 0);
  for (const auto& name : names) EXPECT_FALSE(loaded(name)) << text(name);
  wchar_t system32[MAX_PATH + 1];
  ASSERT_GT(GetSystemDirectoryW(system32, MAX_PATH + 1), 0u);
  const std::string expected =
      text(fs::path(system32) / "bcrypt.dll") + '\0' + text(fs::path(system32) / "crypt32.dll") + '\0' + '\0';
  EXPECT_TRUE(same_text(to_wide(read_bytes(dir / "libraries.txt")), to_wide(expected)))
      << read_bytes(dir / "libraries.txt");
}

}  // namespace
}  // namespace norvane::platform
