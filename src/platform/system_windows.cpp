#include "platform/system.h"

#include <windows.h>

#include <string_view>

#include "platform/programs_windows.h"
#include "platform/wide_windows.h"

namespace norvane::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A full buffer means the path was cut short: try again with a larger one.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(std::move(buffer));
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::uint64_t> total_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

// The C runtime's heap is the process heap: compacting it hands back the free pages at its end.
void release_unused_memory() { HeapCompact(GetProcessHeap(), 0); }

std::optional<fs::path> final_path(const fs::path& p) {
  // No access asked: folders open too (backup semantics), and a file that another program holds
  // open for writing is no obstacle.
  HANDLE h = CreateFileW(long_path(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  wchar_t buffer[1024];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 1024, 0);
  CloseHandle(h);
  if (n == 0 || n >= 1024) return std::nullopt;
  // Through UTF-8 and back: an unpaired surrogate becomes U+FFFD, as the path's text shows it.
  // Programs given the path (Explorer, Notepad) and comparisons with command lines want the plain
  // form: a drive, or "\\server\share" for a share.
  return fs::path(plain_path(to_wide(to_utf8(std::wstring_view(buffer, n)))));
}

std::string os_error_text(int code) {
  wchar_t* message = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (n > 0 && message != nullptr) {
    std::wstring_view view(message, n);
    // The system's messages end in a line break.
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) view.remove_suffix(1);
    text = to_utf8(view);
  }
  if (message != nullptr) LocalFree(message);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string errno_text(int code) {
  // The C runtime's own text for its number, as strerror gives it.
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

bool load_library(const fs::path& p) { return LoadLibraryW(p.c_str()) != nullptr; }

namespace {

// `name` in the folder that `get` (GetSystemDirectoryW or GetSystemWindowsDirectoryW) gives.
Result<fs::path> program_in(UINT(WINAPI* get)(LPWSTR, UINT), std::wstring_view name) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = get(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return fail(os_error_text(static_cast<int>(GetLastError())));
  return fs::path(std::wstring(buffer, n)) / name;
}

bool open_in_viewer(Viewed what, const fs::path& target) {
  auto started = start_viewer(what, target);
  if (!started) return false;
  CloseHandle(*started);
  return true;
}

}  // namespace

Result<fs::path> system32_program(std::wstring_view name) { return program_in(&GetSystemDirectoryW, name); }

Result<fs::path> windows_program(std::wstring_view name) { return program_in(&GetSystemWindowsDirectoryW, name); }

std::wstring viewer_command_line(const fs::path& viewer, const fs::path& target) {
  return L"\"" + viewer.native() + L"\" \"" + target.native() + L"\"";
}

bool open_folder_in_viewer(const fs::path& folder) { return open_in_viewer(Viewed::folder, folder); }

bool open_file_in_viewer(const fs::path& file) { return open_in_viewer(Viewed::file, file); }

// Statically imported libraries that Windows does not keep in its known list (bcrypt, crypt32) are
// delay-loaded, each from System32 (dll_search_windows.cpp); this covers every other load by name.
void restrict_library_search() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace norvane::platform
