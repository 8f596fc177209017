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

// Handles made here are never inheritable (no security attributes), so no program the launcher starts
// gets one. Files are shared for reading, writing and deleting, so that a file open here can still be
// renamed over or deleted, as on Linux.

namespace norvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t as_value(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

Status os_failure(DWORD code) { return fail(os_error_text(static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE))); }

// Callers test errno for a missing file with ENOENT; the system's "path not found" means the same.
int errno_for(DWORD code) {
  if (code == ERROR_PATH_NOT_FOUND) return ENOENT;
  return static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE);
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

std::int64_t unix_ns(FILETIME t) {
  // FILETIME counts 100 ns ticks since 1601-01-01.
  constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
  const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  return (ticks - kTicksTo1970) * 100;
}

FileInfo make_info(DWORD attributes, std::uint64_t size, FILETIME written) {
  FileInfo info;
  info.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = info.regular ? size : 0;
  const std::int64_t ns = unix_ns(written);
  std::int64_t s = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --s;
  }
  info.mtime_s = s;
  info.mtime_ns = static_cast<std::uint32_t>(rem);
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
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(GetLastError()));
  return h;
}

// The folder's final path as the system names it, to which relative names are joined.
OsResult<fs::path> folder_path(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(GetLastError()));
  BY_HANDLE_FILE_INFORMATION data{};
  const bool ok = GetFileInformationByHandle(h, &data);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return std::unexpected(static_cast<int>(error));
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(static_cast<int>(ERROR_DIRECTORY));
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(static_cast<int>(ERROR_BAD_PATHNAME));
  return absolute;
}

constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames `from` over `to` with POSIX semantics (Windows 10 1709 and later); 0 or the error code.
DWORD posix_rename(const fs::path& from, const fs::path& to) {
  HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  const std::wstring& name = to.native();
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
  HANDLE h = CreateFileW(p.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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

Status close_file_synced(std::FILE* f) {
  DWORD error = 0;
  if (std::fflush(f) != 0) error = ERROR_WRITE_FAULT;
  if (error == 0 && !FlushFileBuffers(stream_handle(f))) error = GetLastError();
  if (std::fclose(f) != 0 && error == 0) error = ERROR_WRITE_FAULT;
  if (error != 0) return os_failure(error);
  return {};
}

Status close_file(std::FILE* f) {
  DWORD error = 0;
  if (std::fflush(f) != 0) error = ERROR_WRITE_FAULT;
  if (std::fclose(f) != 0 && error == 0) error = ERROR_WRITE_FAULT;
  if (error != 0) return os_failure(error);
  return {};
}

Status sync_file(const fs::path& p) {
  // FlushFileBuffers wants write access.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return os_failure(GetLastError());
  const bool ok = FlushFileBuffers(h);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return os_failure(error);
  return {};
}

Replacement replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  // The new file takes the folder's inherited permissions, as the old one did when it was made.
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {false, os_failure(GetLastError())};
  auto abandon = [&](DWORD code) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(temp.c_str());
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
  // Write-through: the call returns once the rename is on the disk, which is what the folder flush
  // does on Linux.
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {true, {}};
  DWORD error = GetLastError();
  // A target that another program holds open (a reader, a virus scanner) refuses the classic rename
  // even when it shares deleting; the POSIX rename replaces it and leaves that reader the old file.
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    if (const DWORD posix = posix_rename(temp, target); posix == 0) return {true, {}};
  }
  return abandon(error);
}

OsResult<FileInfo> file_info(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return std::unexpected(static_cast<int>(GetLastError()));
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return make_info(data.dwFileAttributes, size, data.ftLastWriteTime);
  }
  // A link: what it leads to, as on Linux.
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

OsResult<FileInfo> Folder::info(const char* relative) const { return file_info(path_ / path_from_utf8(relative)); }

OsResult<InputFile> Folder::open_file(const char* relative) const {
  return InputFile::open(path_ / path_from_utf8(relative));
}

// Windows has no syncfs, and FlushFileBuffers on a volume handle needs administrator rights, which
// the launcher does not have (and it would flush every program's writes to that volume). So there
// is no shared flush: open() fails, and the caller flushes each file through its own handle
// (sync_file, FlushFileBuffers), which covers exactly the files it wrote.
Result<FileSystemFlush> FileSystemFlush::open(const fs::path&) { return std::unexpected(os_failure(ERROR_NOT_SUPPORTED).error()); }

Status FileSystemFlush::flush() { return os_failure(ERROR_NOT_SUPPORTED); }

}  // namespace norvane::platform
