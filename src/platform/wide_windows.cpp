#include "platform/wide_windows.h"

#include <windows.h>

#include <climits>

namespace norvane::platform {

// Both calls take an int length; texts past INT_MAX do not occur here, and are cut rather than
// wrapped to a negative length (which would mean "up to the terminating null").
namespace {
int clamp_length(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }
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

}  // namespace norvane::platform
