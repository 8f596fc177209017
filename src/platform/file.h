#pragma once

// Files as the launcher opens and writes them: no program it starts inherits one, and a file
// written whole is, after a kill or a power cut, either the old file or the new one.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"

namespace norvane::platform {

// std::fopen, with the descriptor closed when a program is started. On Windows the file stays open
// to renaming and deleting by others, as on Linux. On failure errno holds the system's error code
// (for os_error_text; is_missing tells a missing file or folder).
std::FILE* open_file(const std::filesystem::path& p, const char* mode);

// Writes out the stream's buffer, flushes the file's data to the disk and closes the stream (also
// on failure); the error is the system's text.
Status close_file_synced(std::FILE* f);

// Writes out the stream's buffer and closes the stream (also on failure), leaving the flush to the
// disk to a later sync_file_system or sync_file; the error is the system's text.
Status close_file(std::FILE* f);

// Flushes the data of the closed file `p` to the disk; the error is the system's text.
Status sync_file(const std::filesystem::path& p);

// What replace_file got done: whether the rename was made, so that `target` holds the new bytes,
// and the first failure, which may come after the rename (the folder's flush).
struct Replacement {
  bool renamed = false;
  Status status;
};

// Replaces `target` with `bytes`: written to `temp` (beside it, in the same folder), flushed to the
// disk, renamed over `target`, and then the folder flushed. An existing target's permissions carry
// over. On a failure before the rename `target` is unchanged and `temp` is removed (unless it could
// not be created); the error is the system's text. Two writers of one target at once are not
// supported.
Replacement replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                         std::string_view bytes);

// `base` joined with the relative UTF-8 text `rel` (whose parts are already separated by the
// platform's separator), made as one path where the system's paths are UTF-8 text: a path built a
// part at a time splits and copies its parts each time.
std::filesystem::path join_utf8(const std::filesystem::path& base, std::string_view rel);

// Renames `from` to `to`, replacing a file of that name; the error is the system's text.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file or an empty folder; one that is not there counts as removed. The error is the
// system's text.
Status remove_file(const std::filesystem::path& p);

// Creates the folder `p` with every missing folder above it; one that is there already is no
// error. The error is the system's text.
Status create_folders(const std::filesystem::path& p);

// Whether two paths name one file (or folder): false when either cannot be looked at.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the error code of open_file (errno) or of the calls below says that the file, or a
// folder on its way, is not there.
bool is_missing(int code);

// Positions a stream at a byte offset from the file's start, and at its end giving the file's size,
// with 64-bit offsets on both systems (the C library's long is 32 bits on Windows). On failure
// errno holds the C library's code (see errno_text).
bool seek_file(std::FILE* f, std::uint64_t offset);
std::optional<std::uint64_t> stream_size(std::FILE* f);

// ----------------------------------------------------------------------------------------------
// Looking at and reading many files cheaply: one system call for a file's information, folders held
// open so that the files below them are reached without walking the whole path each time, and
// files read front to back with the system's read-ahead. Errors are the system's error codes (for
// os_error_text), since the callers often only need to know that a file is not there.

// A file's information, links followed.
struct FileInfo {
  bool regular = false;  // a plain file, not a folder, device or pipe
  std::uint64_t size = 0;
  std::int64_t mtime_s = 0;    // last write: whole seconds since 1970 (negative before)
  std::uint32_t mtime_ns = 0;  // and the nanoseconds within that second
};

template <class T>
using OsResult = std::expected<T, int>;

OsResult<FileInfo> file_info(const std::filesystem::path& path);

// close_file, also giving the file's information from the still open handle, so that nobody need
// look it up by path again; none where the close may still change it (Windows sets the last-write
// time at the close) and none when the look failed.
Status close_file(std::FILE* f, std::optional<FileInfo>& info);

// A system file handle (a descriptor on Linux, a HANDLE on Windows), closed at the end of its life.
class FileHandle {
 public:
  static constexpr std::intptr_t kNone = -1;  // also INVALID_HANDLE_VALUE's value

  FileHandle() = default;
  explicit FileHandle(std::intptr_t fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();
  std::intptr_t get() const { return fd_; }

 private:
  std::intptr_t fd_ = kNone;
};

// A file open for reading from its start to its end.
class InputFile {
 public:
  InputFile() = default;
  static OsResult<InputFile> open(const std::filesystem::path& path);

  // Reads up to buf.size() bytes; 0 at the end of the file.
  OsResult<std::size_t> read(std::span<char> buf);
  OsResult<FileInfo> info() const;

 private:
  friend class Folder;
  explicit InputFile(std::intptr_t fd) : fd_(fd) {}
  FileHandle fd_;
};

// A folder held open (on Windows, its absolute path is held instead). `relative` paths below it are
// UTF-8 text, use the platform's separator and never climb out with "..": the caller has checked
// them (see pack_relative_path).
class Folder {
 public:
  Folder() = default;
  static OsResult<Folder> open(const std::filesystem::path& path);

  OsResult<FileInfo> info(const char* relative) const;
  OsResult<InputFile> open_file(const char* relative) const;

 private:
  explicit Folder(std::intptr_t fd) : fd_(fd) {}
  FileHandle fd_;
  std::filesystem::path path_;  // Windows
};

// One flush to the disk of everything written to the file system that holds a folder: many files
// closed without their own flush made lasting by one call. Open it before the files that it is to
// cover are written: a failed write-back on that file system since the opening or the last flush
// fails the next flush, so a file lost on its way to the disk is never taken for flushed. Windows has
// no such flush for a user (see file_windows.cpp): there open() fails, and the caller flushes each
// file on its own (sync_file).
class FileSystemFlush {
 public:
  FileSystemFlush() = default;
  static Result<FileSystemFlush> open(const std::filesystem::path& folder);

  // The error is the system's text.
  Status flush();

 private:
  explicit FileSystemFlush(std::intptr_t fd) : fd_(fd) {}
  FileHandle fd_;
};

}  // namespace norvane::platform
