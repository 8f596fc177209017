#include "core/text.h"

#include <vector>

#include "base/unicode.h"

namespace norvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where the white-space character that ends text[begin, end) starts, or `end` when the last
// character is no white space or is ill-formed.
std::size_t white_space_before(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t start = end;
  while (start > begin && end - start < 4) {
    if (!is_continuation(text[--start])) break;
  }
  if (start == end) return end;
  std::size_t i = start;
  const long c = unicode::decode_utf8(text.substr(0, end), i);
  if (c < 0 || i != end || !unicode::is_white_space(static_cast<char32_t>(c))) return end;
  return start;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return unicode::is_valid_utf8(text); }

std::string utf16_prefix(std::string_view text, std::size_t units) {
  std::string out;
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size() && used < units;) {
    const std::size_t start = i;
    const long c = unicode::decode_utf8(text, i);
    if (c < 0) {
      out.append(kReplacement);
      ++used;
      continue;
    }
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) {
      // Only the high surrogate fits: on its own it is no character.
      out.append(kReplacement);
      break;
    }
    out.append(text.substr(start, i - start));
    used += width;
  }
  return out;
}

std::string lowercase(std::string_view text) { return unicode::lowercase(text); }

std::string_view trim_unicode(std::string_view text) {
  // From the front: stop at the first character that is not white space.
  std::size_t begin = text.size();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const long c = unicode::decode_utf8(text, i);
    if (c < 0 || !unicode::is_white_space(static_cast<char32_t>(c))) {
      begin = start;
      break;
    }
  }
  if (begin == text.size()) return text.substr(text.size());
  // From the back: step over whole white-space characters.
  std::size_t end = text.size();
  for (std::size_t start; (start = white_space_before(text, begin, end)) != end;) end = start;
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(1, '\n');
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace norvane
