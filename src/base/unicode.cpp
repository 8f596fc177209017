/*
 * Decodes and encodes UTF-8 and answers character questions from one 16-bit property word per
 * character: the low five bits hold the general category and the bits above hold flags. The word
 * is found through two table levels: a block number from the high bits of the character, then an
 * entry within that block from the low bits. lowercase first turns the whole text into characters,
 * with U+FFFD for each ill-formed piece, so that the sigma rule can look at neighbours on both
 * sides before each character is mapped.
 */
#include "base/unicode.h"

#include <algorithm>
#include <iterator>

namespace norvane::unicode {

namespace {

#include "unicode_tables.inc"

// Above the five bits of the category; the same values as tools/unicode-tables writes.
constexpr std::uint16_t kCategoryMask = 0x1F;
constexpr std::uint16_t kWhiteSpace = 1 << 5;
constexpr std::uint16_t kGraphemeExtend = 1 << 6;
constexpr std::uint16_t kCased = 1 << 7;
constexpr std::uint16_t kCaseIgnorable = 1 << 8;
constexpr std::uint16_t kLowers = 1 << 9;

constexpr char32_t kLimit = 0x110000;
constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

std::uint16_t properties(char32_t c) {
  // Past the Unicode range the word is Cn with no flag bits set, so every property test gives
  // false.
  if (c >= kLimit) return static_cast<std::uint16_t>(Category::Cn);
  const auto block = kBlockOf[c >> kBlockShift];
  // The shift picks the block and the mask keeps the offset inside it. kValues holds the distinct
  // property words that the block entries index.
  return kValues[kBlocks[block][c & ((char32_t{1} << kBlockShift) - 1)]];
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    // ASCII takes a fast path in which only A–Z change, with no table lookup.
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
    return;
  }
  // A character without the lowers flag is its own lower case and is copied unchanged.
  if ((properties(c) & kLowers) == 0) {
    append_utf8(out, c);
    return;
  }
  // kLower must be sorted by `from` for lower_bound. An entry can yield several characters, up to
  // `size`.
  const auto* m = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                                   [](const LowerMapping& entry, char32_t key) { return entry.from < key; });
  for (std::size_t k = 0; k < m->size; ++k) append_utf8(out, m->to[k]);
}

// Whether the nearest character on one side that is not case-ignorable is a cased letter.
bool cased_letter_before(const std::u32string& chars, std::size_t k) {
  // Walks left from k-1 past case-ignorable characters; reaching the start of the text gives
  // false.
  while (k > 0) {
    const auto p = properties(chars[--k]);
    if ((p & kCaseIgnorable) == 0) return (p & kCased) != 0;
  }
  return false;
}

bool cased_letter_after(const std::u32string& chars, std::size_t k) {
  // Walks right from k+1 the same way; reaching the end of the text gives false.
  while (++k < chars.size()) {
    const auto p = properties(chars[k]);
    if ((p & kCaseIgnorable) == 0) return (p & kCased) != 0;
  }
  return false;
}

}  // namespace

std::string_view version() { return kUnicodeVersion; }

long decode_utf8(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i++]);
  // Any lead other than C2–DF, E0–EF or F0–F4 fails with `i` past that one byte, so C0, C1, F5–FF
  // and stray trail bytes all count as one piece.
  if (b0 < 0x80) return b0;
  int trail = 0;
  long c = 0;
  // The range the first trail byte must fall in: narrower after some leads, so that overlong
  // forms, surrogates and values past U+10FFFF are refused at the earliest byte.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trail = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trail = 2;
    c = b0 & 0x0F;
    // E0 needs A0–BF next so that overlong forms fail, e.g. E0 80 80; ED stops at 9F so that
    // surrogates D800–DFFF fail.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trail = 3;
    c = b0 & 0x07;
    // F0 needs 90 or more (no overlong four-byte form), and F4 stops at 8F so that the value stays
    // at most U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (; trail > 0; --trail) {
    // A sequence cut off by the end of the text fails with `i` at the end.
    if (i >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i]);
    // A bad trail byte is left unread, so the next call starts at it.
    if (b < lo || b > hi) return -1;
    // Only the first trail byte has a narrowed range.
    lo = 0x80;
    hi = 0xBF;
    // Each trail adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte carries the top bits and the size marker. U+20AC falls in the three-byte
    // branch and gives E2 82 AC again.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Each call moves `i` by at least one byte, so the loop always ends.
    if (decode_utf8(text, i) < 0) return false;
  }
  return true;
}

Category category(char32_t c) { return static_cast<Category>(properties(c) & kCategoryMask); }

bool is_white_space(char32_t c) { return (properties(c) & kWhiteSpace) != 0; }

bool is_grapheme_extend(char32_t c) { return (properties(c) & kGraphemeExtend) != 0; }

std::string lowercase(std::string_view text) {
  std::u32string chars;
  // A text never has more characters than bytes.
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const long c = decode_utf8(text, i);
    chars.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (chars[k] == kCapitalSigma) {
      // "ΟΔΟΣ" ends in final ς because a cased letter precedes the Σ and none follows it; a lone
      // "Σ" becomes σ.
      const bool final = cased_letter_before(chars, k) && !cased_letter_after(chars, k);
      append_utf8(out, final ? kFinalSigma : kSmallSigma);
    } else {
      append_lower(out, chars[k]);
    }
  }
  return out;
}

}  // namespace norvane::unicode
