#pragma once

// Text helpers shared by the modules: Unicode lower-casing, white-space trimming, UTF-8 checks.

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The full Unicode lower-case mapping, independent of the user's locale (one character may become
// several, as "İ" does). Invalid UTF-8 becomes U+FFFD first.
std::string lowercase(std::string_view text);

// The text without Unicode white space (the White_Space property) at either end. Invalid UTF-8 at
// an end is not white space and stays.
std::string_view trim_unicode(std::string_view text);

// The text's first `units` UTF-16 code units, as UTF-8: ill-formed UTF-8 becomes U+FFFD first, and
// a character cut in half at the end (a lone high surrogate) becomes U+FFFD too.
std::string utf16_prefix(std::string_view text, std::size_t units);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Every "\n" ends a line and goes, with a "\r" right before it; a last line without "\n" still
// counts, and an empty text has no lines.
std::vector<std::string> split_lines(std::string_view text);

// Each line followed by "\n"; no lines give a single "\n".
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace norvane
