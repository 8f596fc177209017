#include "platform/beneath.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/wide_windows.h"
#include "platform/windows_test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchFolder;

bool is_reparse_point(const fs::path& p) {
  const DWORD attr = GetFileAttributesW(p.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A junction (mount point) at `link` leading to the folder `target`, set through
// FSCTL_SET_REPARSE_POINT with the mount-point reparse data laid out by hand.
std::string make_junction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return "CreateDirectoryW: " + std::to_string(GetLastError());
  const std::wstring substitute = L"\\??\\" + target.native();
  const std::wstring print = target.native();
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // Tag, data length, reserved; then the four name offsets and lengths; then the names.
  std::vector<unsigned char> buffer(8 + 8 + names, 0);
  auto put16 = [&](std::size_t at, std::size_t v) {
    const WORD w = static_cast<WORD>(v);
    std::memcpy(buffer.data() + at, &w, sizeof w);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));

  HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "CreateFileW: " + std::to_string(GetLastError());
  DWORD returned = 0;
  const bool set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                   nullptr, 0, &returned, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!set) return "FSCTL_SET_REPARSE_POINT: " + std::to_string(error);
  return {};
}

std::string make_symlink(const fs::path& link, const fs::path& target, bool folder) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return "CreateSymbolicLinkW: " + std::to_string(GetLastError());
  return {};
}

enum class Kind { junction, folder_symlink, file_symlink };

std::string kind_name(const ::testing::TestParamInfo<Kind>& info) {
  switch (info.param) {
    case Kind::junction: return "Junction";
    case Kind::folder_symlink: return "FolderSymbolicLink";
    default: return "FileSymbolicLink";
  }
}

class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(prism);
    fs::create_directories(outside);
  }

  // Plants a link at `link` to `target`; skips the test, with the reason, when Wine cannot make one.
  void plant(Kind kind, const fs::path& link, const fs::path& target) {
    const std::string error = kind == Kind::junction ? make_junction(link, target)
                                                     : make_symlink(link, target, kind == Kind::folder_symlink);
    if (!error.empty()) GTEST_SKIP() << "this system cannot make the link: " << error;
    // An older Wine answers success without making anything.
    if (!is_reparse_point(link)) GTEST_SKIP() << "this system made no reparse point for the link (Wine 8 and 10 answer success without one)";
  }

  std::vector<fs::path> outside_entries() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(outside)) found.push_back(e.path());
    return found;
  }

  ScratchFolder root;
  const fs::path prism = root / L"prism";
  const fs::path outside = root / L"outside";
};

class PlantedFolderLink : public Beneath, public ::testing::WithParamInterface<Kind> {};

// A link planted on the way to an entry is refused and nothing reaches the folder it leads to.
TEST_P(PlantedFolderLink, IsRefusedOnTheWayAndNothingIsWrittenOutside) {
  const fs::path link = prism / L"plugins";
  plant(GetParam(), link, outside);
  if (IsSkipped()) return;

  auto file = create_file_beneath(prism, fs::path(L"plugins") / L"evil.dll");
  EXPECT_FALSE(file) << "a file was created through the link";
  if (file) std::fclose(*file);
  EXPECT_FALSE(create_folders_beneath(prism, fs::path(L"plugins") / L"deeper"));
  EXPECT_FALSE(create_folders_beneath(prism, L"plugins"));

  EXPECT_TRUE(outside_entries().empty());
  EXPECT_TRUE(is_reparse_point(link));
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedFolderLink, ::testing::Values(Kind::junction, Kind::folder_symlink), kind_name);

class PlantedLinkAtFileName : public Beneath, public ::testing::WithParamInterface<Kind> {};

// A link where the file itself goes is replaced by the file; what it led to is untouched.
TEST_P(PlantedLinkAtFileName, IsReplacedByTheFile) {
  { std::ofstream(outside / L"victim.txt", std::ios::binary) << "keep me"; }
  const fs::path link = prism / L"prismlauncher.exe";
  plant(GetParam(), link, GetParam() == Kind::file_symlink ? outside / L"victim.txt" : outside);
  if (IsSkipped()) return;

  auto file = create_file_beneath(prism, L"prismlauncher.exe");
  ASSERT_TRUE(file) << file.error();
  std::fputs("new", *file);
  ASSERT_EQ(std::fclose(*file), 0);

  EXPECT_FALSE(is_reparse_point(link));
  EXPECT_EQ(read_bytes(link), "new");
  EXPECT_EQ(read_bytes(outside / L"victim.txt"), "keep me");
  EXPECT_EQ(outside_entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkAtFileName,
                         ::testing::Values(Kind::junction, Kind::folder_symlink, Kind::file_symlink), kind_name);

// Folders and files with Korean names, folders made on the way, an existing file replaced whole.
TEST_F(Beneath, CreatesKoreanNamesOneFolderAtATime) {
  const fs::path rel = fs::path(L"플러그인") / L"하위" / L"파일.txt";
  for (const char* text : {"first, longer text", "second"}) {
    auto file = create_file_beneath(prism, rel);
    ASSERT_TRUE(file) << file.error();
    std::fputs(text, *file);
    ASSERT_EQ(std::fclose(*file), 0);
    EXPECT_EQ(read_bytes(prism / rel), text);
  }
  ASSERT_TRUE(create_folders_beneath(prism, fs::path(L"빈 폴더") / L"안"));
  EXPECT_TRUE(fs::is_directory(prism / L"빈 폴더" / L"안"));

  remove_file_beneath(prism, rel);
  EXPECT_FALSE(fs::exists(prism / rel));
}

// A root that does not exist yet is made; a name that Windows would read as a drive or stream is refused.
TEST_F(Beneath, MakesAMissingRootAndRefusesStreamNames) {
  const fs::path fresh = root / L"새 폴더" / L"prism";
  auto file = create_file_beneath(fresh, L"a.txt");
  ASSERT_TRUE(file) << file.error();
  std::fclose(*file);
  EXPECT_TRUE(fs::exists(fresh / L"a.txt"));

  for (const wchar_t* name : {L"a.jar:stream", L"C:x"}) {
    auto refused = create_file_beneath(fresh, name);
    EXPECT_FALSE(refused);
    if (refused) std::fclose(*refused);
  }
  EXPECT_EQ(read_bytes(fresh / L"a.txt"), "");
}

// What another program tries between the check of the folders and the write: renaming a folder on
// the way (to put a junction in its place). Each folder is held with traverse access and without
// delete sharing, so the system refuses that; a handle with attribute access alone would not be
// protected by its sharing.
struct RenameAttempt {
  std::vector<std::pair<fs::path, DWORD>> answers;  // each folder on the way and the rename's error
  fs::path stop;                                     // the folder below which nothing is tried
};
RenameAttempt* g_attempt = nullptr;

void try_renames(const fs::path& innermost) {
  for (fs::path p = plain_path(innermost.native()); p != g_attempt->stop && p.has_relative_path(); p = p.parent_path()) {
    fs::path aside = p;
    aside += L" 옆";
    const DWORD error = MoveFileExW(p.c_str(), aside.c_str(), 0) ? 0 : GetLastError();
    if (error == 0) MoveFileExW(aside.c_str(), p.c_str(), 0);  // put back, so the write still has its place
    g_attempt->answers.emplace_back(p, error);
  }
}

TEST_F(Beneath, FoldersOnTheWayCannotBeRenamedWhileHeld) {
  const fs::path rel = fs::path(L"플러그인") / L"하위" / L"파일.txt";
  ASSERT_TRUE(create_folders_beneath(prism, rel.parent_path()));
  RenameAttempt attempt{{}, root.path()};
  g_attempt = &attempt;
  set_folders_held_hook_for_tests(try_renames);
  auto file = create_file_beneath(prism, rel);
  set_folders_held_hook_for_tests(nullptr);
  g_attempt = nullptr;
  ASSERT_TRUE(file) << file.error();
  std::fputs("text", *file);
  ASSERT_TRUE(close_file(*file));

  ASSERT_EQ(attempt.answers.size(), 3u) << "하위, 플러그인 and the root itself";
  for (const auto& [folder, error] : attempt.answers) {
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << to_utf8(folder.native());
  }
  EXPECT_EQ(read_bytes(prism / rel), "text");
  // Once the file is made, the folders are free again.
  EXPECT_TRUE(MoveFileExW((prism / L"플러그인").c_str(), (prism / L"옮김").c_str(), 0));
}

}  // namespace
}  // namespace norvane::platform
