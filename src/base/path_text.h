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

// `p` with `suffix` (plain ASCII) added to its last part, made as one path.
inline std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
  std::filesystem::path::string_type text;
  text.reserve(p.native().size() + suffix.size());
  text = p.native();
  for (char c : suffix) text.push_back(static_cast<std::filesystem::path::value_type>(c));
  return std::filesystem::path(std::move(text));
}

inline std::string path_to_utf8(const std::filesystem::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace norvane
