#pragma once

// Paths to and from UTF-8 text. Text inside the launcher is UTF-8; a path made from a plain
// std::string, or read back with .string(), goes through the system's narrow code page on Windows
// (not UTF-8 there), so Korean folder names would be mangled. These go through char8_t instead.

#include <filesystem>
#include <string>
#include <string_view>

namespace norvane {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  std::u8string u8(text.size(), u8'\0');
  for (std::size_t i = 0; i < text.size(); ++i) u8[i] = static_cast<char8_t>(text[i]);
  return std::filesystem::path(u8);
}

inline std::string path_to_utf8(const std::filesystem::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace norvane
