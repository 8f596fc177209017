#include "platform/file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "platform/windows_test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::ScratchFolder;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

HANDLE handle_of(std::FILE* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// Whether this system renames with POSIX semantics (Windows 10 1709 and later; Wine 8 does not):
// 0, or the error of a trial rename.
DWORD posix_rename_error(const fs::path& dir) {
  write(dir / L"from", "x");
  write(dir / L"to", "y");
  HANDLE h = CreateFileW((dir / L"from").c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  const std::wstring to = (dir / L"to").native();
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), info->FileName);
  const bool ok = SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                             static_cast<DWORD>(buffer.size()));
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  fs::remove(dir / L"from");
  fs::remove(dir / L"to");
  return error;
}

// Replacing over a plain file and where there was none, with a Korean name.
TEST(FileReplace, ReplacesWholeAndLeavesNoTemporaryFile) {
  ScratchFolder dir;
  const fs::path target = dir / L"상태.json";
  const fs::path temp = dir / L"상태.tmp";
  for (const char* text : {"first", "second, longer", "3"}) {
    auto replaced = replace_file(target, temp, text);
    ASSERT_TRUE(replaced.status) << replaced.status.error();
    EXPECT_TRUE(replaced.renamed);
    EXPECT_EQ(read_bytes(target), text);
    EXPECT_FALSE(fs::exists(temp));
  }
}

// A target that another reader holds open, shared for deleting as the launcher's own reads are, is
// replaced; the reader keeps the old file.
TEST(FileReplace, ReplacesATargetOpenInAnotherHandle) {
  ScratchFolder dir;
  if (const DWORD error = posix_rename_error(dir.path()); error != 0) {
    GTEST_SKIP() << "this system has no POSIX rename (error " << error << "), so an open target cannot be replaced";
  }
  const fs::path target = dir / L"상태.json";
  const fs::path temp = dir / L"상태.tmp";
  write(target, "old text");
  std::FILE* reader = open_file(target, "rb");
  ASSERT_NE(reader, nullptr);
  auto replaced = replace_file(target, temp, "new");
  char buf[32] = {};
  const std::size_t got = std::fread(buf, 1, sizeof buf, reader);
  std::fclose(reader);
  ASSERT_TRUE(replaced.status) << replaced.status.error();
  EXPECT_TRUE(replaced.renamed);
  EXPECT_EQ(std::string(buf, got), "old text");
  EXPECT_EQ(read_bytes(target), "new");
  EXPECT_FALSE(fs::exists(temp));
}

// A target that another program holds open without delete sharing cannot be replaced: the target
// stays whole and the temporary file goes.
TEST(FileReplace, FailsCleanlyWhenTheTargetIsLocked) {
  ScratchFolder dir;
  const fs::path target = dir / L"launcher.json";
  const fs::path temp = dir / L"launcher.tmp";
  write(target, "old");
  HANDLE locked = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);

  auto replaced = replace_file(target, temp, "new");
  CloseHandle(locked);
  EXPECT_FALSE(replaced.renamed);
  ASSERT_FALSE(replaced.status);
  EXPECT_NE(replaced.status.error().find("(os error"), std::string::npos) << replaced.status.error();
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_FALSE(fs::exists(temp));
}

// A file the launcher holds open can be renamed and deleted by others (as on Linux), and no
// program it starts inherits the handle.
TEST(OpenFile, StaysOpenToRenameAndDeleteAndIsNotInherited) {
  ScratchFolder dir;
  const fs::path log = dir / L"launcher.log";
  for (const char* mode : {"ab", "wb", "rb", "r+b"}) {
    SCOPED_TRACE(mode);
    write(log, "x");
    std::FILE* f = open_file(log, mode);
    ASSERT_NE(f, nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handle_of(f), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    EXPECT_TRUE(MoveFileExW(log.c_str(), (dir / L"moved.log").c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
    EXPECT_TRUE(DeleteFileW((dir / L"moved.log").c_str())) << GetLastError();
    std::fclose(f);
  }
}

// Appending writes at the end, also after another writer; "wb" empties; a missing file or folder
// gives the system's code.
TEST(OpenFile, AppendsTruncatesAndReportsAMissingFile) {
  ScratchFolder dir;
  const fs::path p = dir / L"노르베인 런처" / L"launcher.log";
  fs::create_directories(p.parent_path());
  for (const char* line : {"1 a\n", "2 b\n"}) {
    std::FILE* f = open_file(p, "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(line, f);
    ASSERT_TRUE(close_file_synced(f));
  }
  EXPECT_EQ(read_bytes(p), "1 a\n2 b\n");

  std::FILE* w = open_file(p, "wb");
  ASSERT_NE(w, nullptr);
  std::fputs("new", w);
  ASSERT_TRUE(close_file(w));
  EXPECT_EQ(read_bytes(p), "new");
  ASSERT_TRUE(sync_file(p));

  // The system's own code: a missing file is 2, a missing folder on the way 3; both count as missing.
  struct Missing {
    fs::path path;
    int code;
    std::vector<const char*> modes;
  } missing[] = {{dir / L"없음.txt", ERROR_FILE_NOT_FOUND, {"rb"}},
                 {dir / L"없는 폴더" / L"a.txt", ERROR_PATH_NOT_FOUND, {"rb", "wb", "ab"}}};
  for (const auto& [path, code, modes] : missing) {
    for (const char* mode : modes) {
      errno = 0;
      EXPECT_EQ(open_file(path, mode), nullptr);
      EXPECT_EQ(errno, code) << mode;
      EXPECT_TRUE(is_missing(errno));
      EXPECT_TRUE(os_error_text(errno).ends_with("(os error " + std::to_string(code) + ")")) << os_error_text(errno);
    }
    auto synced = sync_file(path);
    ASSERT_FALSE(synced);
    EXPECT_EQ(synced.error(), os_error_text(code));
  }
}

// The quick check's one call per file: size, time and kind, by path and through a held folder with
// UTF-8 names below it.
TEST(FileInfo, GivesSizeTimeAndKindByPathAndBelowAFolder) {
  ScratchFolder dir;
  const fs::path sub = dir / L"모드";
  fs::create_directories(sub);
  write(sub / L"가.jar", std::string(1234, 'j'));
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(sub / L"가.jar", when);
  const auto expected_s = std::chrono::duration_cast<std::chrono::seconds>(
                              fs::file_time_type::clock::to_sys(when).time_since_epoch())
                              .count();

  auto by_path = file_info(sub / L"가.jar");
  ASSERT_TRUE(by_path);
  EXPECT_TRUE(by_path->regular);
  EXPECT_EQ(by_path->size, 1234u);
  EXPECT_EQ(by_path->mtime_s, expected_s);

  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder);
  auto below = folder->info("\xEB\xAA\xA8\xEB\x93\x9C\\\xEA\xB0\x80.jar");  // 모드\가.jar
  ASSERT_TRUE(below);
  EXPECT_EQ(below->size, by_path->size);
  EXPECT_EQ(below->mtime_s, by_path->mtime_s);
  EXPECT_EQ(below->mtime_ns, by_path->mtime_ns);

  auto input = folder->open_file("\xEB\xAA\xA8\xEB\x93\x9C\\\xEA\xB0\x80.jar");
  ASSERT_TRUE(input);
  char buf[4096];
  std::size_t total = 0;
  for (;;) {
    auto got = input->read(buf);
    ASSERT_TRUE(got);
    if (*got == 0) break;
    total += *got;
  }
  EXPECT_EQ(total, 1234u);
  auto info = input->info();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mtime_s, expected_s);

  auto folder_info = file_info(sub);
  ASSERT_TRUE(folder_info);
  EXPECT_FALSE(folder_info->regular);
  EXPECT_FALSE(file_info(sub / L"없음.jar"));
  EXPECT_FALSE(folder->info("\xEC\x97\x86\xEC\x9D\x8C"));
  EXPECT_FALSE(Folder::open(sub / L"가.jar")) << "a file is no folder";
}

// Renames and removals give the system's own texts, and do what the C library's did.
TEST(RenameAndRemove, ReplaceRemoveAndGiveTheSystemsTexts) {
  ScratchFolder dir;
  write(dir / L"새 파일", "new");
  write(dir / L"옛 파일", "old");
  ASSERT_TRUE(rename_file(dir / L"새 파일", dir / L"옛 파일"));
  EXPECT_EQ(read_bytes(dir / L"옛 파일"), "new");
  EXPECT_FALSE(fs::exists(dir / L"새 파일"));

  auto gone = rename_file(dir / L"없음", dir / L"x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), os_error_text(ERROR_FILE_NOT_FOUND));
  auto no_folder = rename_file(dir / L"옛 파일", dir / L"없는 폴더" / L"x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), os_error_text(ERROR_PATH_NOT_FOUND));

  fs::create_directories(dir / L"빈 폴더");
  fs::create_directories(dir / L"찬 폴더" / L"안");
  EXPECT_TRUE(remove_file(dir / L"옛 파일"));
  EXPECT_TRUE(remove_file(dir / L"빈 폴더"));
  EXPECT_TRUE(remove_file(dir / L"없음")) << "already gone";
  EXPECT_FALSE(fs::exists(dir / L"옛 파일"));
  EXPECT_FALSE(fs::exists(dir / L"빈 폴더"));
  auto full = remove_file(dir / L"찬 폴더");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), os_error_text(ERROR_DIR_NOT_EMPTY));

  ASSERT_TRUE(create_folders(dir / L"가" / L"나" / L"다"));
  EXPECT_TRUE(fs::is_directory(dir / L"가" / L"나" / L"다"));
  EXPECT_TRUE(create_folders(dir / L"가" / L"나")) << "already there";
  write(dir / L"파일", "x");
  auto on_file = create_folders(dir / L"파일");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(), os_error_text(ERROR_ALREADY_EXISTS));
}

// A stream whose writes fail (a pipe whose reader is gone) gives the system's code for the failed
// flush and close, not one number for every failure.
TEST(CloseFile, GivesTheSystemsCodeOfAFailedFlush) {
  for (bool synced : {false, true}) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    CloseHandle(read_end);
    // What the system answers to a write there.
    DWORD written = 0;
    ASSERT_FALSE(WriteFile(write_end, "x", 1, &written, nullptr));
    const DWORD expected = GetLastError();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    ASSERT_GE(fd, 0);
    std::FILE* f = _fdopen(fd, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("bytes the pipe cannot take", f);
    auto closed = synced ? close_file_synced(f) : close_file(f);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), os_error_text(static_cast<int>(expected))) << (synced ? "synced" : "plain");
  }
}

// The quick check reads a file's time past the year 2262, where nanoseconds since 1970 no longer fit
// 64 bits: 2300-01-01 00:00:00.5 UTC.
TEST(FileInfo, ReadsATimeAfter2262) {
  ScratchFolder dir;
  write(dir / L"먼 미래", "x");
  constexpr std::int64_t kSeconds = 10'413'792'000;  // 2300-01-01 since 1970
  const std::uint64_t ticks = static_cast<std::uint64_t>(kSeconds + 11'644'473'600) * 10'000'000 + 5'000'000;
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW((dir / L"먼 미래").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const bool set = SetFileTime(h, nullptr, nullptr, &time);
  CloseHandle(h);
  ASSERT_TRUE(set);
  auto info = file_info(dir / L"먼 미래");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mtime_s, kSeconds);
  EXPECT_EQ(info->mtime_ns, 500'000'000u);
}

}  // namespace
}  // namespace norvane::platform
