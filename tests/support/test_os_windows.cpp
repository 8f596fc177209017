#include "support/test_os.h"

#include <winsock2.h>
#include <windows.h>

#include <stdexcept>

#include "base/path_text.h"

namespace norvane::testing {

const bool kOnWindows = true;
const OsCodes kOsCodes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, WSAECONNREFUSED, WSAETIMEDOUT};

// A file on the way is a path not found; CreateFileW refuses a folder without backup semantics.
const OsErrors kOsErrors{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY, ERROR_ACCESS_DENIED,
                         ERROR_ALREADY_EXISTS};

std::string make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return "CreateSymbolicLinkW: error " + std::to_string(GetLastError());
  }
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return "CreateSymbolicLinkW answered success but made no reparse point";
  }
  return {};
}

void set_write_time(const std::filesystem::path& p, std::chrono::nanoseconds since_1970) {
  // FILETIME counts hundreds of nanoseconds since 1601; 1970 is 11644473600 seconds later.
  const long long ticks = since_1970.count() / 100 + 116'444'736'000'000'000LL;
  FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
  HANDLE file = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW: error " + std::to_string(GetLastError()));
  const BOOL set = SetFileTime(file, nullptr, nullptr, &time);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!set) throw std::runtime_error("SetFileTime: error " + std::to_string(error));
}

namespace {

// As CommandLineToArgvW reads it back: quoted when empty or holding white space or a quote;
// backslashes doubled only before a quote, which itself is escaped.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

}  // namespace

std::string listed_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string line = quoted(path_to_utf8(program));
  for (const std::string& arg : args) line += " " + quoted(arg);
  return line;
}

}  // namespace norvane::testing
