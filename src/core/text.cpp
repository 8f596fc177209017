#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace norvane {

namespace {

// Decodes the code point at `i`, moving `i` past it; negative for an ill-formed sequence.
UChar32 next_code_point(std::string_view text, std::int32_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::int32_t i = 0;
  while (static_cast<std::size_t>(i) < text.size()) {
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

std::string utf16_prefix(std::string_view text, std::size_t units) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  std::size_t used = 0;
  for (std::int32_t i = 0; static_cast<std::size_t>(i) < text.size() && used < units;) {
    const std::int32_t start = i;
    const UChar32 c = next_code_point(text, i);
    if (c < 0) {
      out.append(kReplacement);
      ++used;
      continue;
    }
    const std::size_t width = U16_LENGTH(c);
    if (used + width > units) {
      // Only the high surrogate fits: on its own it is no character.
      out.append(kReplacement);
      break;
    }
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    used += width;
  }
  return out;
}

std::string lowercase(std::string_view text) {
  if (text.empty()) return {};
  // UTF-8 to UTF-16 with every ill-formed sequence replaced by U+FFFD.
  std::string valid;
  valid.reserve(text.size());
  for (std::int32_t i = 0; static_cast<std::size_t>(i) < text.size();) {
    const std::int32_t start = i;
    UChar32 c = next_code_point(text, i);
    if (c < 0) {
      valid.append("\xEF\xBF\xBD");
    } else {
      valid.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }

  UErrorCode status = U_ZERO_ERROR;
  std::int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, valid.data(), static_cast<std::int32_t>(valid.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::vector<UChar> wide(static_cast<std::size_t>(units) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), static_cast<std::int32_t>(wide.size()), &units, valid.data(),
                static_cast<std::int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  // The root locale ("") gives the language-independent full mapping.
  std::vector<UChar> lower(static_cast<std::size_t>(units) * 3 + 1);
  status = U_ZERO_ERROR;
  std::int32_t lower_units = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(),
                                          units, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.resize(static_cast<std::size_t>(lower_units) + 1);
    status = U_ZERO_ERROR;
    lower_units = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(), units, "",
                               &status);
  }
  if (U_FAILURE(status)) return valid;

  std::int32_t bytes = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &bytes, lower.data(), lower_units, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return valid;
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), bytes, &bytes, lower.data(), lower_units, &status);
  if (U_FAILURE(status)) return valid;
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // From the front: stop at the first character that is not white space.
  std::int32_t i = 0;
  std::size_t begin = text.size();
  while (static_cast<std::size_t>(i) < text.size()) {
    const std::int32_t start = i;
    UChar32 c = next_code_point(text, i);
    if (c < 0 || !u_isUWhiteSpace(c)) {
      begin = static_cast<std::size_t>(start);
      break;
    }
  }
  if (begin == text.size()) return text.substr(text.size());
  // From the back: step over whole white-space characters.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (static_cast<std::size_t>(end) > begin) {
    std::int32_t j = end;
    UChar32 c = 0;
    U8_PREV(s, static_cast<std::int32_t>(begin), j, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = j;
  }
  return text.substr(begin, static_cast<std::size_t>(end) - begin);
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
