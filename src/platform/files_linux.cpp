/*
 * Gives the Linux side of file metadata, read-only file handles and folder handles. A path is
 * looked up either from the working directory (AT_FDCWD) or below an open Folder descriptor, and
 * statx_info serves both cases as well as an already open descriptor. open_for_reading opens
 * read-only and close-on-exec, retrying when a signal interrupts it. FileHandle owns one
 * descriptor, closes it at most once, and leaves -1 behind in a moved-from handle.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace norvane::platform {

namespace {

// Only type, size and modification time are asked for, so no other statx field is read.
constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME;

OsResult<FileInfo> statx_info(int dir, const char* path, int flags) {
  struct statx st {};
  // AT_STATX_SYNC_AS_STAT gives the same freshness as stat; a link is followed unless the caller
  // passes AT_SYMLINK_NOFOLLOW.
  if (::statx(dir, path, flags | AT_STATX_SYNC_AS_STAT, kWanted, &st) != 0) return std::unexpected(errno);
  FileInfo info;
  info.regular = S_ISREG(st.stx_mode);
  info.size = st.stx_size;
  info.mtime_s = st.stx_mtime.tv_sec;
  info.mtime_ns = st.stx_mtime.tv_nsec;
  return info;
}

OsResult<int> open_for_reading(int dir, const char* path) {
  int fd = -1;
  do {
    // A signal arriving during the open gives EINTR, so the open is tried again.
    fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  // Read-ahead sized for a front-to-back pass.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

}  // namespace

OsResult<FileInfo> file_info(const std::filesystem::path& path) { return statx_info(AT_FDCWD, path.c_str(), 0); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

OsResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  auto fd = open_for_reading(AT_FDCWD, path.c_str());
  if (!fd) return std::unexpected(fd.error());
  return InputFile(*fd);
}

OsResult<std::size_t> InputFile::read(std::span<char> buf) {
  for (;;) {
    // A result of 0 is end of file.
    ssize_t got = ::read(fd_.get(), buf.data(), buf.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// An empty path with AT_EMPTY_PATH describes the open descriptor itself.
OsResult<FileInfo> InputFile::info() const { return statx_info(fd_.get(), "", AT_EMPTY_PATH); }

OsResult<Folder> Folder::open(const std::filesystem::path& path) {
  // Only a handle for lookups below it: no read permission on the folder itself is needed.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return Folder(fd);
}

OsResult<FileInfo> Folder::info(const char* relative) const { return statx_info(fd_.get(), relative, 0); }

OsResult<InputFile> Folder::open_file(const char* relative) const {
  auto fd = open_for_reading(fd_.get(), relative);
  if (!fd) return std::unexpected(fd.error());
  return InputFile(*fd);
}

}  // namespace norvane::platform
