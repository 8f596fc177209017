/*
 * Implements the file declarations on Linux with plain POSIX calls. Streams are opened
 * close-on-exec through fopen's 'e' flag, and the close functions flush the stdio buffer first,
 * optionally fsync, and always run fclose so the stream is freed. replace_file writes a sibling
 * temp file, fsyncs it, renames it over the target and then fsyncs the folder so the rename itself
 * survives a power cut. Lookups go through statx, and Folder keeps an O_PATH descriptor so that
 * openat and statx resolve names relative to it.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "platform/system.h"

namespace norvane::platform {

namespace {

// A code of 0, from a call that failed without setting errno, becomes EIO so the text still names
// a failure.
Status os_failure(int code) { return fail(os_error_text(code != 0 ? code : EIO)); }

// Declared ahead because close_file below uses it, while its definition sits in the later
// anonymous namespace.
OsResult<FileInfo> statx_info(int dir, const char* path, int flags);

// 0, or the error code of the failed write.
int write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than asked: for 10000 bytes it may return 4096, and the loop goes
  // on with the remaining 5904. EINTR retries without moving.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Returns 0, or -1 with errno left from the last attempt, so callers read errno right after.
int fsync_retrying(int fd) {
  int rc = 0;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// Makes a rename inside `folder` last: without this a power cut may undo it.
Status sync_folder(const std::filesystem::path& folder) {
  // parent_path of a bare name such as "a.txt" is empty, meaning the current folder, so "." is
  // opened.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  const int rc = fsync_retrying(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; they keep renames without being asked.
  if (rc != 0 && error != EINVAL && error != ENOTSUP) return os_failure(error);
  return {};
}

}  // namespace

std::FILE* open_file(const std::filesystem::path& p, const char* mode) {
  // For example "wb" becomes "wbe".
  std::string with_cloexec(mode);
  with_cloexec.push_back('e');
  return std::fopen(p.c_str(), with_cloexec.c_str());
}

Status close_file_synced(std::FILE* f) {
  int error = 0;
  // The first error is kept; later steps still run so the stream is always closed.
  if (std::fflush(f) != 0) error = errno != 0 ? errno : EIO;
  // fsync only after a good flush, or it would make lasting an incomplete file.
  if (error == 0 && fsync_retrying(::fileno(f)) != 0) error = errno;
  if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return os_failure(error);
  return {};
}

Status close_file(std::FILE* f) {
  int error = 0;
  if (std::fflush(f) != 0) error = errno != 0 ? errno : EIO;
  if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) return os_failure(error);
  return {};
}

Status close_file(std::FILE* f, std::optional<FileInfo>& info) {
  info.reset();
  int error = 0;
  if (std::fflush(f) != 0) error = errno != 0 ? errno : EIO;
  // A close changes neither the size nor the last-write time.
  if (error == 0) {
    // The empty path with AT_EMPTY_PATH makes statx look at the descriptor itself. It is taken
    // after the flush so the size counts the bytes that were buffered.
    if (auto got = statx_info(::fileno(f), "", AT_EMPTY_PATH)) info = *got;
  }
  if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    // On a failed close no information is handed back alongside the error.
    info.reset();
    return os_failure(error);
  }
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Status remove_file(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Status create_folders(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  // equivalent gives false with ec set when a path cannot be looked at; both are checked.
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// A path through a plain file ("a.txt/b") is ENOTDIR: nothing can be there either.
bool is_missing(int code) { return code == ENOENT || code == ENOTDIR; }

bool seek_file(std::FILE* f, std::uint64_t offset) {
  // An offset above off_t's range would turn negative in the cast, so it is refused with
  // EOVERFLOW.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EOVERFLOW;
    return false;
  }
  return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> stream_size(std::FILE* f) {
  // Leaves the stream at its end; a caller who reads next seeks back with seek_file.
  if (::fseeko(f, 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ::ftello(f);
  if (end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

Status sync_file(const std::filesystem::path& p) {
  int fd = -1;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  int rc = 0;
  do {
    // fdatasync flushes the data and what is needed to read it back, not every timestamp.
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return os_failure(error);
  return {};
}

Replacement replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                         std::string_view bytes) {
  // O_TRUNC drops whatever an earlier abandoned attempt left in temp; 0666 is narrowed by the
  // umask.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {false, os_failure(errno)};
  // fd is set to -1 once closed, so abandon never closes it twice; temp is unlinked on every
  // failure after its creation.
  auto abandon = [&](int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return Replacement{false, os_failure(code)};
  };

  // The replacement keeps what the owner set on the old file (say, no access for others).
  struct stat old {};
  // Only a regular existing target passes on its bits (07777, setuid and sticky included); a
  // missing target is no error and temp keeps its umask mode.
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    return abandon(errno);
  }
  if (const int error = write_all(fd, bytes); error != 0) return abandon(error);
  // The data reaches the disk before the rename, so the target never names a file whose bytes are
  // still in memory.
  if (fsync_retrying(fd) != 0) return abandon(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  // renamed is true from here on even if the folder flush fails.
  return {true, sync_folder(target.parent_path())};
}

namespace {

constexpr unsigned kWanted = STATX_TYPE | STATX_SIZE | STATX_MTIME;

OsResult<FileInfo> statx_info(int dir, const char* path, int flags) {
  struct statx st {};
  // Asks the same freshness of the information as stat would.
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
    fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  // Read-ahead sized for a front-to-back pass.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

}  // namespace

OsResult<FileInfo> file_info(const std::filesystem::path& path) { return statx_info(AT_FDCWD, path.c_str(), 0); }

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, kNone)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // Closes the held descriptor before taking over the other, and the self check keeps a self
    // move from closing its own.
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = std::exchange(other.fd_, kNone);
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

OsResult<InputFile> InputFile::open(const std::filesystem::path& path) {
  auto fd = open_for_reading(AT_FDCWD, path.c_str());
  if (!fd) return std::unexpected(fd.error());
  return InputFile(*fd);
}

OsResult<std::size_t> InputFile::read(std::span<char> buf) {
  for (;;) {
    // A short count is a normal result; only EINTR repeats the call.
    ssize_t got = ::read(static_cast<int>(fd_.get()), buf.data(), buf.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

OsResult<FileInfo> InputFile::info() const { return statx_info(static_cast<int>(fd_.get()), "", AT_EMPTY_PATH); }

OsResult<Folder> Folder::open(const std::filesystem::path& path) {
  // Only a handle for lookups below it: no read permission on the folder itself is needed.
  int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return Folder(fd);
}

// The name is looked up from the held descriptor, not walked from the root again.
OsResult<FileInfo> Folder::info(const char* relative) const { return statx_info(static_cast<int>(fd_.get()), relative, 0); }

OsResult<InputFile> Folder::open_file(const char* relative) const {
  auto fd = open_for_reading(static_cast<int>(fd_.get()), relative);
  if (!fd) return std::unexpected(fd.error());
  return InputFile(*fd);
}

Result<FileSystemFlush> FileSystemFlush::open(const std::filesystem::path& folder) {
  // Not O_PATH: syncfs refuses such a descriptor.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only the error of the Status is carried over into the Result.
  if (fd < 0) return std::unexpected(os_failure(errno).error());
  return FileSystemFlush(fd);
}

Status FileSystemFlush::flush() {
  // The descriptor keeps the file system's write-back error mark from its opening on; syncfs
  // reports an error set since then and moves the mark on.
  if (::syncfs(static_cast<int>(fd_.get())) != 0) return os_failure(errno);
  return {};
}

std::filesystem::path join_utf8(const std::filesystem::path& base, std::string_view rel) {
  // Paths are bytes here, UTF-8 included: one text, one allocation.
  std::string text;
  // For base "/data" and rel "a/b.txt" the text becomes "/data/a/b.txt"; a base "/" gets no second
  // slash, and an empty base gives rel alone.
  text.reserve(base.native().size() + 1 + rel.size());
  text = base.native();
  if (!text.empty() && text.back() != '/') text.push_back('/');
  text.append(rel);
  return std::filesystem::path(std::move(text));
}

}  // namespace norvane::platform
