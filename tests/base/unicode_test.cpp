#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane::unicode {
namespace {

// The code points a text decodes to, -1 for each ill-formed piece.
std::vector<long> decode_all(std::string_view text) {
  std::vector<long> out;
  for (std::size_t i = 0; i < text.size();) out.push_back(decode_utf8(text, i));
  return out;
}

TEST(DecodeUtf8, EachIllFormedPieceCountsOnce) {
  struct Case {
    std::string in;
    std::vector<long> out;
  };
  const Case cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xE2\x82" "x", {-1, 'x'}},                    // a cut-off sequence is one piece
      {"\xF0\x9F\x98", {-1}},
      {"\xC0\xAF", {-1, -1}},                          // an overlong lead stands alone
      {"\xE0\x80\x80", {-1, -1, -1}},                  // so does one whose first trail is out of range
      {"\xED\xA0\x80", {-1, -1, -1}},                  // surrogate
      {"\xF4\x90\x80\x80", {-1, -1, -1, -1}},          // past U+10FFFF
      {"\xE2\xE2\x80\xA8", {-1, 0x2028}},              // a lead cuts the piece before it short
      {"\x80\xBF", {-1, -1}},
      {"\xFF", {-1}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.in), c.out) << c.in;
}

TEST(Lowercase, SigmaEndsAWordOnlyAfterACasedLetter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Σ", "σ"},                  // nothing cased before it
      {"ΑΣ", "ας"},
      {"ΑΣΑ", "ασα"},
      {"Α.Σ", "α.ς"},              // a full stop is case-ignorable, on either side
      {"ΑΣ.Α", "ασ.α"},
      {"Α\xCC\x81Σ", "α\xCC\x81ς"},  // so is a combining mark
      {"Α Σ", "α σ"},              // a space is not
      {"ΑΣ Α", "ας α"},
      {"1Σ", "1σ"},
      {"\xFFΣ", "\xEF\xBF\xBDσ"},  // the replacement character is not cased
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase(c.in), c.out) << c.in;
}

TEST(Properties, OfCharactersTheRulesTurnOn) {
  EXPECT_EQ(category(U'a'), Category::Ll);
  EXPECT_EQ(category(0xA0), Category::Zs);
  EXPECT_EQ(category(0x2029), Category::Zp);
  EXPECT_EQ(category(0x200B), Category::Cf);
  EXPECT_EQ(category(0xE000), Category::Co);
  EXPECT_EQ(category(0xD800), Category::Cs);
  EXPECT_EQ(category(0x4E00), Category::Lo);     // inside a range the data gives by its ends
  EXPECT_EQ(category(0xAC01), Category::Lo);
  EXPECT_EQ(category(0x378), Category::Cn);      // unassigned
  EXPECT_EQ(category(0xFFFF), Category::Cn);     // noncharacter
  EXPECT_EQ(category(0x110000), Category::Cn);   // past the last code point
  EXPECT_TRUE(is_white_space(0x85));
  EXPECT_TRUE(is_white_space(0x3000));
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0x180E));
  EXPECT_TRUE(is_grapheme_extend(0x301));
  EXPECT_TRUE(is_grapheme_extend(0x200C));       // a format character that still extends
  EXPECT_FALSE(is_grapheme_extend(0x903));       // a spacing mark does not
}

}  // namespace
}  // namespace norvane::unicode
