#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/system.h"

namespace norvane::platform {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void (*g_folders_held_hook)(const fs::path&) = nullptr;

// The error of a failed folder open: a link there is refused as a link (ELOOP), not as what the
// combination of flags happens to report for it (ENOTDIR).
int link_aware_errno(int dir, const std::string& name) {
  const int error = errno;
  struct stat st {};
  if (error == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return ELOOP;
  }
  return error;
}

// The folder `rel` below `root`, opened one name at a time with O_NOFOLLOW, so that a link at any
// part fails (ELOOP) instead of being followed; missing folders are made when `create` is set.
Result<Fd> open_folder(const fs::path& root, const fs::path& rel, bool create) {
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 && errno == ENOENT && create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(os_error_text(ec));
    dir = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (dir.get() < 0) return fail(os_error_text(errno));
  for (const auto& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == ".." || part.has_root_path()) return fail(os_error_text(EXDEV));
    Fd next(::openat(dir.get(), name.c_str(), kFolderFlags));
    if (next.get() < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_error_text(errno));
      next = Fd(::openat(dir.get(), name.c_str(), kFolderFlags));
    }
    if (next.get() < 0) return fail(os_error_text(link_aware_errno(dir.get(), name)));
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

Status create_folders_beneath(const fs::path& root, const fs::path& rel) {
  auto dir = open_folder(root, rel, true);
  if (!dir) return fail(dir.error());
  return {};
}

Result<std::FILE*> create_file_beneath(const fs::path& root, const fs::path& rel, bool executable) {
  const std::string name = rel.filename().string();
  if (name.empty() || name == "." || name == "..") return fail(os_error_text(EISDIR));
  auto dir = open_folder(root, rel.parent_path(), true);
  if (!dir) return fail(dir.error());
  if (g_folders_held_hook != nullptr) g_folders_held_hook(root / rel.parent_path());
  // Not truncated at the open: a file with other names (a hard link) is not to be written at all.
  constexpr int kFileFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  Fd file(::openat(dir->get(), name.c_str(), kFileFlags, 0666));
  struct stat st {};
  const bool shared = file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
  if ((file.get() < 0 && errno == ELOOP) || shared) {
    // A link where the file goes, or a file that has other names: this name goes, and a new file
    // takes its place, so that the write never reaches another place.
    file = Fd();
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0) return fail(os_error_text(errno));
    file = Fd(::openat(dir->get(), name.c_str(), kFileFlags | O_EXCL, 0666));
  }
  if (file.get() < 0) return fail(os_error_text(errno));
  if (::ftruncate(file.get(), 0) != 0) return fail(os_error_text(errno));
  // Programs in the archive must run here; nothing but the execute bits is taken from it.
  if (executable && ::fchmod(file.get(), 0755) != 0) return fail(os_error_text(errno));
  std::FILE* stream = ::fdopen(file.get(), "wb");
  if (stream == nullptr) return fail(os_error_text(errno));
  file.release();
  return stream;
}

void set_folders_held_hook_for_tests(void (*hook)(const fs::path& innermost)) { g_folders_held_hook = hook; }

void remove_file_beneath(const fs::path& root, const fs::path& rel) {
  auto dir = open_folder(root, rel.parent_path(), false);
  if (dir) ::unlinkat(dir->get(), rel.filename().c_str(), 0);
}

}  // namespace norvane::platform
