#include "platform/beneath.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

// Below the root every name is opened by itself with FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic
// link or a junction is opened as itself, seen (FILE_ATTRIBUTE_REPARSE_POINT with a tag that names
// another place) and refused, never followed. Each folder on the way stays open, without delete
// sharing and with traverse access, until the file is made: nothing can rename a folder and put a
// link in its place between the look and the use. (A handle with attribute access alone is not
// protected by sharing: such a folder could still be renamed.)

namespace norvane::platform {

namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  HANDLE h_;
};

std::string text_of(DWORD code) { return os_error_text(static_cast<int>(code)); }

// The error Linux gives for a link met on the way (ELOOP); Windows names it so.
constexpr DWORD kLinkRefused = ERROR_CANT_ACCESS_FILE;

// Folders on the way stay open without delete sharing: they cannot be renamed or removed meanwhile.
// Sharing binds only handles that hold a data right; traverse is the folder's one.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kFolderAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

void (*g_folders_held_hook)(const fs::path&) = nullptr;

// Whether the object open in `h` is a link: a reparse point whose tag names another place (a symbolic
// link, a junction). Other reparse points are the file itself (OneDrive's cloud placeholders,
// deduplicated files): a launcher kept in a synced folder must still install there. A tag that
// cannot be read counts as a link.
bool is_link(HANDLE h, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return true;
  return IsReparseTagNameSurrogate(tag.ReparseTag);
}

Result<BY_HANDLE_FILE_INFORMATION> information(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(text_of(GetLastError()));
  return info;
}

// A name of one part that Windows would read as something else: a drive or stream (":"), a
// separator, or "." and "..".
bool plain_part(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L":\\/") == std::wstring::npos;
}

struct Chain {
  fs::path folder;              // the innermost folder reached
  std::vector<Handle> handles;  // every folder on the way, held open
};

// Opens the folder `path` as itself (a link is not followed) and checks that it is a plain folder;
// the error is the system's code.
std::expected<Handle, DWORD> open_folder_part(const fs::path& path) {
  Handle h(CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return std::unexpected(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return std::unexpected(GetLastError());
  if (is_link(h.get(), info.dwFileAttributes)) return std::unexpected(kLinkRefused);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return std::unexpected(static_cast<DWORD>(ERROR_DIRECTORY));
  return h;
}

// The folder `rel` below `root`, reached one name at a time; missing folders are made when `create`
// is set. The root itself may be reached through a link.
Result<Chain> open_folders(const fs::path& root, const fs::path& rel, bool create) {
  Chain chain;
  chain.folder = long_path(root);
  auto open_top = [&] {
    return Handle(CreateFileW(chain.folder.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  };
  Handle top = open_top();
  if (!top.valid() && create && is_missing(static_cast<int>(GetLastError()))) {
    if (auto made = create_folders(chain.folder); !made) return fail(made.error());
    top = open_top();
  }
  if (!top.valid()) return fail(text_of(GetLastError()));
  chain.handles.push_back(std::move(top));

  for (const auto& part : rel) {
    const std::wstring name = part.native();
    if (name.empty() || name == L".") continue;
    if (!plain_part(name)) return fail(text_of(ERROR_INVALID_NAME));
    const fs::path next = chain.folder / part;
    auto h = open_folder_part(next);
    if (!h && create && (h.error() == ERROR_FILE_NOT_FOUND || h.error() == ERROR_PATH_NOT_FOUND)) {
      if (!CreateDirectoryW(next.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(text_of(GetLastError()));
      }
      h = open_folder_part(next);
    }
    if (!h) return fail(text_of(h.error()));
    chain.handles.push_back(std::move(*h));
    chain.folder = next;
  }
  return chain;
}

}  // namespace

Status create_folders_beneath(const fs::path& root, const fs::path& rel) {
  auto chain = open_folders(root, rel, true);
  if (!chain) return fail(chain.error());
  return {};
}

Result<std::FILE*> create_file_beneath(const fs::path& root, const fs::path& rel, bool) {
  // Windows has no execute bit: any file may be run.
  const std::wstring name = rel.filename().native();
  if (!plain_part(name)) return fail(text_of(ERROR_INVALID_NAME));
  auto chain = open_folders(root, rel.parent_path(), true);
  if (!chain) return fail(chain.error());
  const fs::path target = chain->folder / name;
  if (g_folders_held_hook != nullptr) g_folders_held_hook(chain->folder);

  auto open_target = [&](DWORD disposition) {
    return Handle(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  Handle file = open_target(OPEN_ALWAYS);
  if (!file.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    // A link to a folder (or a junction) cannot be opened for writing; it is looked at below.
    file = Handle(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return fail(text_of(ERROR_ACCESS_DENIED));
    auto info = information(file.get());
    if (!info) return fail(info.error());
    if (!is_link(file.get(), info->dwFileAttributes)) return fail(text_of(ERROR_ACCESS_DENIED));
  } else if (!file.valid()) {
    return fail(text_of(GetLastError()));
  }
  auto info = information(file.get());
  if (!info) return fail(info.error());
  const DWORD attr = info->dwFileAttributes;
  const bool link = is_link(file.get(), attr);
  // A file with more names than this one (a hard link planted here) would carry the write to its
  // other names, which may lie outside: this name goes, and a new file takes its place.
  const bool shared = !link && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0 && info->nNumberOfLinks > 1;
  if (link || shared) {
    // A link where the file goes: the link itself goes (never what it leads to), the file takes its place.
    file = Handle();
    const bool removed = (attr & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(target.c_str())
                                                                 : DeleteFileW(target.c_str());
    if (!removed) return fail(text_of(GetLastError()));
    file = open_target(CREATE_NEW);
    if (!file.valid()) return fail(text_of(GetLastError()));
  } else if ((attr & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(text_of(ERROR_DIRECTORY));
  } else {
    if ((attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // Not a link (a cloud placeholder, say): written through its own file system filter.
      file = Handle(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!file.valid()) return fail(text_of(GetLastError()));
    }
    if (!SetEndOfFile(file.get())) return fail(text_of(GetLastError()));
  }

  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
  if (fd < 0) return fail(text_of(ERROR_TOO_MANY_OPEN_FILES));
  file.release();
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _close(fd);
    return fail(text_of(ERROR_NOT_ENOUGH_MEMORY));
  }
  return stream;
}

void set_folders_held_hook_for_tests(void (*hook)(const fs::path& innermost)) { g_folders_held_hook = hook; }

void remove_file_beneath(const fs::path& root, const fs::path& rel) {
  const std::wstring name = rel.filename().native();
  if (!plain_part(name)) return;
  auto chain = open_folders(root, rel.parent_path(), false);
  // A link there is removed as itself.
  if (chain) DeleteFileW((chain->folder / name).c_str());
}

}  // namespace norvane::platform
