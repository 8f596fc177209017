// The generated Unicode tables against ICU over every code point. ICU serves only as the oracle
// here (Linux); the program itself does not use it.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace norvane::unicode {
namespace {

constexpr char32_t kLimit = 0x110000;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

std::string utf8(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

// What u_strToLower gives with the root locale, from and to UTF-8.
std::string icu_lowercase(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::array<UChar, 16> wide{};
  std::int32_t units = 0;
  u_strFromUTF8(wide.data(), wide.size(), &units, text.data(), static_cast<std::int32_t>(text.size()), &status);
  std::array<UChar, 32> lower{};
  const std::int32_t lower_units = u_strToLower(lower.data(), lower.size(), wide.data(), units, "", &status);
  std::array<char, 96> bytes{};
  std::int32_t size = 0;
  u_strToUTF8(bytes.data(), bytes.size(), &size, lower.data(), lower_units, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return std::string(bytes.data(), static_cast<std::size_t>(size));
}

TEST(UnicodeOracle, TablesAreOfIcusUnicodeVersion) {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  EXPECT_EQ(version(), std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]));
}

TEST(UnicodeOracle, PropertiesOfEveryCodePoint) {
  // ICU's UCharCategory in its own order.
  constexpr Category kFromIcu[] = {
      Category::Cn, Category::Lu, Category::Ll, Category::Lt, Category::Lm, Category::Lo, Category::Mn,
      Category::Me, Category::Mc, Category::Nd, Category::Nl, Category::No, Category::Zs, Category::Zl,
      Category::Zp, Category::Cc, Category::Cf, Category::Co, Category::Cs, Category::Pd, Category::Ps,
      Category::Pe, Category::Pc, Category::Po, Category::Sm, Category::Sc, Category::Sk, Category::So,
      Category::Pi, Category::Pf,
  };
  static_assert(std::size(kFromIcu) == U_CHAR_CATEGORY_COUNT);
  int wrong = 0;
  for (char32_t c = 0; c < kLimit && wrong < 20; ++c) {
    const auto u = static_cast<UChar32>(c);
    const bool same = category(c) == kFromIcu[u_charType(u)] &&
                      is_white_space(c) == static_cast<bool>(u_isUWhiteSpace(u)) &&
                      is_grapheme_extend(c) == static_cast<bool>(u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND));
    if (!same) ++wrong;
    EXPECT_TRUE(same) << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(UnicodeOracle, LowercaseOfEveryCodePointAndItsEffectOnSigma) {
  // Each character alone, and in the places where it decides whether a capital sigma ends a word:
  // right before it, between a letter and it, and right after it.
  constexpr char32_t kSigma = 0x3A3;
  int wrong = 0;
  for (char32_t c = 0; c < kLimit && wrong < 20; ++c) {
    if (is_surrogate(c)) continue;
    for (const std::u32string& chars : {std::u32string{c}, std::u32string{c, kSigma}, std::u32string{U'A', c, kSigma},
                                        std::u32string{U'A', kSigma, c}}) {
      const std::string text = utf8(chars);
      const std::string expected = icu_lowercase(text);
      if (lowercase(text) != expected) ++wrong;
      EXPECT_EQ(lowercase(text), expected) << "U+" << std::hex << static_cast<std::uint32_t>(c) << " in "
                                           << chars.size() << " characters";
    }
  }
}

// Decodes like ICU's U8_NEXT: the code point or -1, and how far it moved.
std::pair<long, std::size_t> icu_decode(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, static_cast<std::int32_t>(bytes.size()), c);
  return {c < 0 ? -1 : c, static_cast<std::size_t>(i)};
}

void expect_decodes_like_icu(std::string_view bytes, int& wrong) {
  std::size_t i = 0;
  const long c = decode_utf8(bytes, i);
  const auto [expected, moved] = icu_decode(bytes);
  if (c == expected && i == moved) return;
  ++wrong;
  std::string hex;
  for (unsigned char b : bytes) hex += std::to_string(b) + " ";
  ADD_FAILURE() << "bytes " << hex << "gave " << c << " after " << i << ", ICU " << expected << " after " << moved;
}

TEST(UnicodeOracle, DecodesEveryShortSequenceLikeIcu) {
  int wrong = 0;
  // Every sequence of one to three bytes, then four-byte ones from the bytes at the edges of the
  // ranges a lead allows.
  for (unsigned a = 0; a < 256; ++a) {
    const char one[] = {static_cast<char>(a)};
    expect_decodes_like_icu({one, 1}, wrong);
    for (unsigned b = 0; b < 256; ++b) {
      const char two[] = {static_cast<char>(a), static_cast<char>(b)};
      expect_decodes_like_icu({two, 2}, wrong);
      for (unsigned c = 0; c < 256 && wrong < 20; ++c) {
        const char three[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
        expect_decodes_like_icu({three, 3}, wrong);
      }
    }
  }
  const std::vector<unsigned char> edges = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
  for (unsigned a = 0xF0; a <= 0xF5; ++a) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          const char four[] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
          expect_decodes_like_icu({four, 4}, wrong);
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvane::unicode
