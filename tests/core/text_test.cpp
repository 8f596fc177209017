#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

TEST(Lowercase, MapsTheWholeOfUnicode) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Games\\NorvaneData", "c:\\games\\norvanedata"},
      {"ÄÖÜ ÉÈ", "äöü éè"},
      {"ΣΑΣ", "σας"},                   // final sigma: the context-sensitive mapping
      {"İ", "i\xCC\x87"},                 // one character becomes two (i + combining dot)
      {"ПРИЗМ", "призм"},
      {"ＡＢＣ", "ａｂｃ"},                  // full-width letters
      {"ǅ", "ǆ"},                          // title-case digraph
      {"한글 Java", "한글 java"},
      {"already lower / \\ 123", "already lower / \\ 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase(c.in), c.out) << c.in;
}

TEST(Lowercase, TurnsInvalidUtf8IntoReplacementCharacters) {
  EXPECT_EQ(lowercase("A\xFF" "B"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lowercase("\xC3"), "\xEF\xBF\xBD");                 // cut-off sequence
  EXPECT_EQ(lowercase("\xED\xA0\x80X"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");  // surrogate
  EXPECT_EQ(lowercase(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Utf16Prefix, CutsAtUtf16Units) {
  const std::string a255(255, 'a');
  const std::string han = "\xED\x95\x9C";            // one unit, three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";     // two units
  const std::string bad = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::size_t units;
    std::string out;
  };
  const Case cases[] = {
      {"", 255, ""},
      {"abc", 255, "abc"},
      {a255, 255, a255},
      {a255 + "b", 255, a255},
      {std::string(254, 'a') + han + "x", 255, std::string(254, 'a') + han},
      {std::string(253, 'a') + emoji, 255, std::string(253, 'a') + emoji},
      {std::string(254, 'a') + emoji, 255, std::string(254, 'a') + bad},  // the pair is cut in half
      {"a\xFF" "b", 255, "a" + bad + "b"},
      {"a\xFF" "bc", 2, "a" + bad},
      {emoji + emoji, 3, emoji + bad},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_prefix(c.in, c.units), c.out) << c.in.size() << " bytes, " << c.units;
}

TEST(TrimUnicode, StripsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"1.0.0\n", "1.0.0"},
      {"\t 1.0.0 \r\n", "1.0.0"},
      {"\xE3\x80\x80" "9.2" "\xC2\xA0", "9.2"},         // ideographic space, no-break space
      {"\xE2\x80\xA8" "x" "\xE2\x80\x83", "x"},         // line separator, em space
      {"a b", "a b"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},          // zero-width space is no white space
      {" \xFF ", "\xFF"},
      {" x\xE3\x80", "x\xE3\x80"},                    // a white space cut short is none
      {"x\xE2\xE2\x80\xA8", "x\xE2"},                  // a stray lead before a whole one
      {"x\x80\xE2\x80\xA8 ", "x\x80"},
      {" \xC2\xA0\xC2", "\xC2"},
      {"[General]  ", "[General]"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

TEST(IsValidUtf8, RefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ASCII"));
  EXPECT_TRUE(is_valid_utf8("한글 ✓ \xF0\x9F\x98\x80"));
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("ok\xE2\x82"));        // cut off
}

}  // namespace
}  // namespace norvane
