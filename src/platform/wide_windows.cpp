#include "platform/wide_windows.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace norvane::platform {

// Both calls take an int length; texts past INT_MAX do not occur here, and are cut rather than
// wrapped to a negative length (which would mean "up to the terminating null").
namespace {
int clamp_length(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimShare = L"\\\\?\\UNC\\";

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// An absolute path cut into its root ("\\?\C:\" or "\\?\UNC\server\share\") and its parts.
struct Split {
  std::wstring root;
  std::vector<std::wstring_view> parts;
};

// Adds the parts of `rest` ("\"-separated), resolving "." and ".."; ".." stops at the root as
// the system's own clean-up does.
void add_parts(std::wstring_view rest, std::vector<std::wstring_view>& parts) {
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(L'\\'), rest.size());
    const std::wstring_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
}

// `text` uses "\" only. False when it is no absolute path (relative, rooted without a drive,
// drive-relative, or a share without its name).
bool split_absolute(std::wstring_view text, Split& out) {
  if (text.starts_with(L"\\\\")) {
    std::wstring_view rest = text.substr(2);
    const std::size_t server_end = rest.find(L'\\');
    if (server_end == 0 || server_end == std::wstring_view::npos) return false;
    const std::size_t share_end = std::min(rest.find(L'\\', server_end + 1), rest.size());
    if (share_end == server_end + 1) return false;
    out.root = std::wstring(kVerbatimShare).append(rest.substr(0, share_end)).append(L"\\");
    add_parts(rest.substr(std::min(share_end + 1, rest.size())), out.parts);
    return true;
  }
  if (text.size() >= 3 && is_letter(text[0]) && text[1] == L':' && text[2] == L'\\') {
    out.root = std::wstring(kVerbatim) + upper(text[0]) + L":\\";
    add_parts(text.substr(3), out.parts);
    return true;
  }
  return false;
}

std::wstring joined(const Split& split) {
  std::wstring out = split.root;
  for (std::size_t i = 0; i < split.parts.size(); ++i) {
    if (i > 0) out.push_back(L'\\');
    out.append(split.parts[i]);
  }
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int in = clamp_length(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = clamp_length(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring long_path(std::wstring_view path, std::wstring_view current) {
  if (path.starts_with(kVerbatim) || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\")) {
    return std::wstring(path);
  }
  std::wstring text(path);
  std::replace(text.begin(), text.end(), L'/', L'\\');

  Split split;
  if (split_absolute(text, split)) return joined(split);
  // The current folder may itself be given in the long form.
  const std::wstring base = plain_path(current);
  Split here;
  if (!split_absolute(base, here)) return text;  // nothing to take it in: left to the system
  const bool drive_relative = text.size() >= 2 && is_letter(text[0]) && text[1] == L':';
  if (drive_relative && (base[1] != L':' || upper(base[0]) != upper(text[0]))) {
    // Another drive's current folder is not known here; its root stands in for it.
    split.root = std::wstring(kVerbatim) + upper(text[0]) + L":\\";
    add_parts(std::wstring_view(text).substr(2), split.parts);
    return joined(split);
  }
  if (drive_relative) {
    add_parts(std::wstring_view(text).substr(2), here.parts);
  } else if (text.starts_with(L'\\')) {
    here.parts.clear();  // rooted: the current drive's (or share's) root
    add_parts(text, here.parts);
  } else {
    add_parts(text, here.parts);
  }
  return joined(here);
}

std::wstring long_path(const std::filesystem::path& p) {
  const std::wstring& text = p.native();
  // The current folder is asked for only when the path needs it.
  const bool absolute = text.starts_with(L"\\\\") || text.starts_with(L"//") ||
                        (text.size() >= 3 && is_letter(text[0]) && text[1] == L':' && (text[2] == L'\\' || text[2] == L'/'));
  if (absolute) return long_path(text, {});
  std::wstring current(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    if (n == 0) return long_path(text, {});
    if (n < current.size()) {
      current.resize(n);
      return long_path(text, current);
    }
    current.resize(n);  // too small: n is the size needed
  }
}

std::wstring plain_path(std::wstring_view path) {
  if (path.starts_with(kVerbatimShare)) return L"\\" + std::wstring(path.substr(kVerbatimShare.size() - 1));
  std::wstring_view rest = path;
  while (rest.starts_with(kVerbatim)) rest.remove_prefix(kVerbatim.size());
  return std::wstring(rest);
}

}  // namespace norvane::platform
