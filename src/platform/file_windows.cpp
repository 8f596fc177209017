#include "platform/file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

// Handles made here are never inheritable (no security attributes), so no program the launcher starts
// gets one. Files are shared for reading, writing and deleting, so that a file open here can still be
// renamed over or deleted, as on Linux. Every path reaches the system in its long form (long_path),
// so a pack file deep in the game folder opens like any other.

namespace norvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t as_value(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

Status os_failure(DWORD code) { return fail(os_error_text(static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE))); }

int errno_for(DWORD code) { return static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE); }

// The failure of a C runtime call on a stream (fflush, fclose): the runtime keeps the system's code
// of the call that failed in _doserrno (cleared by the caller before); a failure of the runtime's
// own, with no system call behind it, has only its errno.
Status stream_failure() {
  if (_doserrno != 0) return os_failure(static_cast<DWORD>(_doserrno));
  return fail(errno_text(errno != 0 ? errno : EIO));
}

// The CRT stream over a handle; the handle is closed with the stream (or here, on failure).
std::FILE* stream_over(HANDLE h, int crt_flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = ERROR_TOO_MANY_OPEN_FILES;
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, mode);
  if (f == nullptr) {
    _close(fd);
    errno = ERROR_NOT_ENOUGH_MEMORY;
  }
  return f;
}

HANDLE stream_handle(std::FILE* f) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))); }

// Writes out the stream's buffer, flushes the file to the disk when `sync` is set, and closes the
// stream also on failure; the first failure is the result.
Status close_after(std::FILE* f, bool sync) {
  Status result;
  _doserrno = 0;
  errno = 0;
  if (std::fflush(f) != 0) {
    result = stream_failure();
  } else if (sync && !FlushFileBuffers(stream_handle(f))) {
    result = os_failure(GetLastError());
  }
  _doserrno = 0;
  errno = 0;
  if (std::fclose(f) != 0 && result) result = stream_failure();
  return result;
}

FileInfo make_info(DWORD attributes, std::uint64_t size, FILETIME written) {
  FileInfo info;
  info.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = info.regular ? size : 0;
  // FILETIME counts 100 ns ticks since 1601-01-01; split into seconds before going to nanoseconds,
  // which would not fit 64 bits after the year 2262.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  const std::uint64_t raw = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  const std::int64_t ticks = static_cast<std::int64_t>(raw & 0x7FFFFFFFFFFFFFFFULL) - kTicksTo1970;
  std::int64_t s = ticks / kTicksPerSecond;
  std::int64_t rem = ticks % kTicksPerSecond;
  if (rem < 0) {
    rem += kTicksPerSecond;
    --s;
  }
  info.mtime_s = s;
  info.mtime_ns = static_cast<std::uint32_t>(rem * 100);
  return info;
}

OsResult<FileInfo> handle_info(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(h, &data)) return std::unexpected(static_cast<int>(GetLastError()));
  const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return make_info(data.dwFileAttributes, size, data.ftLastWriteTime);
}

OsResult<HANDLE> open_for_reading(const fs::path& path) {
  // Sequential scan: read-ahead sized for a front-to-back pass.
  HANDLE h = CreateFileW(long_path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(GetLastError()));
  return h;
}

// The folder's absolute path in its long form, to which relative names are joined.
OsResult<fs::path> folder_path(const fs::path& path) {
  fs::path absolute = long_path(path);
  HANDLE h = CreateFileW(absolute.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(GetLastError()));
  BY_HANDLE_FILE_INFORMATION data{};
  const bool ok = GetFileInformationByHandle(h, &data);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return std::unexpected(static_cast<int>(error));
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(static_cast<int>(ERROR_DIRECTORY));
  return absolute;
}

constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `from` over `to` with POSIX semantics (Windows 10 1709 and later); 0 or the error code.
DWORD posix_rename(const fs::path& from, const fs::path& to) {
  HANDLE h = CreateFileW(long_path(from).c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring name = long_path(to);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The Ex form holds flags where the plain one holds ReplaceIfExists (the headers here predate it).
  const DWORD flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  const bool ok = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
  const DWORD error = ok ? 0 : GetLastError();
  if (ok) FlushFileBuffers(h);
  CloseHandle(h);
  return error;
}

// Renames `from` over `to`: 0 or the system's error code. A target that another program holds open
// (a reader, a virus scanner) refuses the classic rename even when it shares deleting; the POSIX
// rename replaces it and leaves that reader the old file. Write-through: the call returns once the
// rename is on the disk, which is what the folder flush does on Linux.
DWORD move_replacing(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(long_path(from).c_str(), long_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    if (posix_rename(from, to) == 0) return 0;
  }
  return error;
}

}  // namespace

std::FILE* open_file(const fs::path& p, const char* mode) {
  const std::string_view m(mode);
  const bool plus = m.find('+') != std::string_view::npos;
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  int crt = 0;
  std::string crt_mode;
  switch (m.empty() ? 'r' : m.front()) {
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;  // truncated below, keeping the file's attributes as O_TRUNC does
      crt = plus ? _O_RDWR : _O_WRONLY;
      crt_mode = plus ? "w+b" : "wb";
      break;
    case 'a':
      // Append access only: every write lands at the end, also with another writer (a second copy).
      access = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      crt = (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
      crt_mode = plus ? "a+b" : "ab";
      break;
    default:
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      crt = plus ? _O_RDWR : _O_RDONLY;
      crt_mode = plus ? "r+b" : "rb";
      break;
  }
  HANDLE h = CreateFileW(long_path(p).c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errno_for(GetLastError());
    return nullptr;
  }
  if (m.front() == 'w' && !SetEndOfFile(h)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    errno = errno_for(error);
    return nullptr;
  }
  return stream_over(h, crt, crt_mode.c_str());
}

Status close_file_synced(std::FILE* f) { return close_after(f, true); }

Status close_file(std::FILE* f) { return close_after(f, false); }

Status close_file(std::FILE* f, std::optional<FileInfo>& info) {
  // NTFS sets the last-write time at the close: only a look after it gives the lasting stamp.
  info.reset();
  return close_after(f, false);
}

Status sync_file(const fs::path& p) {
  // FlushFileBuffers wants write access.
  HANDLE h = CreateFileW(long_path(p).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return os_failure(GetLastError());
  const bool ok = FlushFileBuffers(h);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return os_failure(error);
  return {};
}

Replacement replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  // The new file takes the folder's inherited permissions, as the old one did when it was made.
  const std::wstring temp_path = long_path(temp);
  HANDLE h = CreateFileW(temp_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {false, os_failure(GetLastError())};
  auto abandon = [&](DWORD code) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(temp_path.c_str());
    return Replacement{false, os_failure(code)};
  };
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return abandon(GetLastError());
    bytes.remove_prefix(written);
  }
  if (!FlushFileBuffers(h)) return abandon(GetLastError());
  const bool closed = CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  if (!closed) return abandon(GetLastError());
  if (const DWORD error = move_replacing(temp, target); error != 0) return abandon(error);
  return {true, {}};
}

Status rename_file(const fs::path& from, const fs::path& to) {
  if (const DWORD error = move_replacing(from, to); error != 0) return os_failure(error);
  return {};
}

Status remove_file(const fs::path& p) {
  const std::wstring path = long_path(p);
  if (DeleteFileW(path.c_str())) return {};
  DWORD error = GetLastError();
  // DeleteFileW refuses a folder as "access denied".
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (RemoveDirectoryW(path.c_str())) return {};
      error = GetLastError();
    }
  }
  if (is_missing(static_cast<int>(error))) return {};
  return os_failure(error);
}

namespace {

// Creates the folder `path` (long form, no trailing separator) and the missing ones above it: 0 or
// the system's error code.
DWORD create_folder_chain(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return 0;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    // Already there (a drive's root answers "access denied"), unless it is a file.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 0;
    return error;
  }
  if (error != ERROR_PATH_NOT_FOUND) return error;
  const std::size_t cut = path.find_last_of(L'\\');
  if (cut == std::wstring::npos || cut + 1 == path.size()) return error;
  // A file on the way: the system's answer for the folder asked for ("path not found").
  if (const DWORD above = create_folder_chain(path.substr(0, cut)); above != 0) {
    return above == ERROR_ALREADY_EXISTS ? error : above;
  }
  if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
  return GetLastError();
}

}  // namespace

Status create_folders(const fs::path& p) {
  if (const DWORD error = create_folder_chain(long_path(p)); error != 0) return os_failure(error);
  return {};
}

bool same_file(const fs::path& a, const fs::path& b) {
  BY_HANDLE_FILE_INFORMATION ids[2]{};
  const fs::path* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    HANDLE h = CreateFileW(long_path(*paths[i]).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &ids[i]);
    CloseHandle(h);
    if (!ok) return false;
  }
  return ids[0].dwVolumeSerialNumber == ids[1].dwVolumeSerialNumber && ids[0].nFileIndexHigh == ids[1].nFileIndexHigh &&
         ids[0].nFileIndexLow == ids[1].nFileIndexLow;
}

bool is_missing(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool seek_file(std::FILE* f, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> stream_size(std::FILE* f) {
  if (_fseeki64(f, 0, SEEK_END) != 0) return std::nullopt;
  const __int64 end = _ftelli64(f);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

OsResult<FileInfo> file_info(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring system_path = long_path(path);
  if (!GetFileAttributesExW(system_path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(static_cast<int>(GetLastError()));
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return make_info(data.dwFileAttributes, size, data.ftLastWriteTime);
  }
  // A link: what it leads to, as on Linux.
  HANDLE h = CreateFileW(system_path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(GetLastError()));
  auto info = handle_info(h);
  CloseHandle(h);
  return info;
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, kNone)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNone) CloseHandle(as_handle(fd_));
    fd_ = std::exchange(other.fd_, kNone);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ != kNone) CloseHandle(as_handle(fd_));
}

OsResult<InputFile> InputFile::open(const fs::path& path) {
  auto h = open_for_reading(path);
  if (!h) return std::unexpected(h.error());
  return InputFile(as_value(*h));
}

OsResult<std::size_t> InputFile::read(std::span<char> buf) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!ReadFile(as_handle(fd_.get()), buf.data(), want, &got, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(static_cast<int>(error));
  }
  return static_cast<std::size_t>(got);
}

OsResult<FileInfo> InputFile::info() const { return handle_info(as_handle(fd_.get())); }

// Windows has no lookup relative to an open folder short of the native NtCreateFile; the folder's
// absolute path is kept instead and each name joined to it. A quick check then costs one
// GetFileAttributesExW per file, the same single call as statx on Linux.
OsResult<Folder> Folder::open(const fs::path& path) {
  auto absolute = folder_path(path);
  if (!absolute) return std::unexpected(absolute.error());
  Folder folder;
  folder.path_ = std::move(*absolute);
  return folder;
}

namespace {

// `relative` below the folder's long form, which takes no "/": turned into "\".
fs::path below(const fs::path& folder, const char* relative) {
  std::wstring rel = path_from_utf8(relative).native();
  std::replace(rel.begin(), rel.end(), L'/', L'\\');
  return folder / rel;
}

}  // namespace

OsResult<FileInfo> Folder::info(const char* relative) const { return file_info(below(path_, relative)); }

OsResult<InputFile> Folder::open_file(const char* relative) const { return InputFile::open(below(path_, relative)); }

// Windows has no syncfs, and FlushFileBuffers on a volume handle needs administrator rights, which
// the launcher does not have (and it would flush every program's writes to that volume). So there
// is no shared flush: open() fails, and the caller flushes each file through its own handle
// (sync_file, FlushFileBuffers), which covers exactly the files it wrote.
Result<FileSystemFlush> FileSystemFlush::open(const fs::path&) { return std::unexpected(os_failure(ERROR_NOT_SUPPORTED).error()); }

Status FileSystemFlush::flush() { return os_failure(ERROR_NOT_SUPPORTED); }

// Paths are UTF-16 here: the text is converted anyway, and the join adds its separator.
fs::path join_utf8(const fs::path& base, std::string_view rel) { return base / path_from_utf8(rel); }

}  // namespace norvane::platform
