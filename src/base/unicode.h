#pragma once

// The Unicode rules the program relies on, the same on every system: UTF-8 decoding, general
// category, white space, combining marks and the full lower-case mapping. The tables are made at
// build time from the Unicode data files (tools/unicode-tables).

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// The Unicode version of the tables, e.g. "15.0.0".
std::string_view version();

// Decodes the character at `i` and moves `i` past it. An ill-formed sequence gives -1 and moves `i`
// past its longest start that could still have become a character (at least one byte), so that each
// such piece counts as one replacement character.
long decode_utf8(std::string_view text, std::size_t& i);

void append_utf8(std::string& out, char32_t c);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

enum class Category : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe,
  Pi, Pf, Po, Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn,
};

// The general category; Cn (unassigned) for values past U+10FFFF.
Category category(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);
// The Grapheme_Extend property (marks that join the character before them).
bool is_grapheme_extend(char32_t c);

// The full lower-case mapping of the text, independent of any locale: one character may become
// several (U+0130 becomes "i" and U+0307), and a capital sigma at the end of a word becomes the
// final form. Ill-formed UTF-8 becomes U+FFFD first.
std::string lowercase(std::string_view text);

}  // namespace norvane::unicode
