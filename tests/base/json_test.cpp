/*
 * Tests for the JSON reader and writer. `parse` turns a whole document into a Value or into one
 * message ending in "at line L column C". `Reader` reads typed values, or skips values, with the
 * same kind of message. `write` prints compact text with sorted keys. `float_text`, `debug_text`
 * and `unexpected` build the pieces that typed-read messages quote. The tests pin exact texts and
 * places, the 128-level nesting limit shared by parsing and skipping, how numbers split into
 * unsigned, signed and float, and that written text parses back to an equal Value.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace norvane::json {
namespace {

// One malformed document and the full error text, place included, that reading it must give.
struct ErrorCase {
  std::string doc;
  std::string message;
};

// Every malformed document gives one message, placed where reading stopped: after the byte that
// broke the rule for errors found while consuming, at the byte looked at for errors found by peeking.
TEST(JsonParse, MalformedDocumentsGiveTheirMessageAndPlace) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1] 2", "trailing characters at line 1 column 5"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"+1", "expected value at line 1 column 1"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"[1,2]\n\n x", "trailing characters at line 3 column 2"},
      {"[1,\r\n\"a\n", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 0"},
  };
  // ASSERT_FALSE ends the whole test at the first document that parses, so the cases after it go
  // unchecked in that run. The streamed document names the one that stopped it.
  for (const auto& c : cases) {
    auto r = parse(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
  }
}

// A "\\u" escape takes its four characters before it looks at them: a bad digit anywhere among
// them is reported after the fourth, in kept and in skipped strings alike.
TEST(JsonParse, BadHexEscapesAreReportedAfterTheirFourthCharacter) {
  const ErrorCase cases[] = {
      {"\"\\uG000\"", "invalid escape at line 1 column 7"},
      {"\"\\u00G0\"", "invalid escape at line 1 column 7"},
      {"\"\\u000G\"", "invalid escape at line 1 column 7"},
      {"\"ab\\u-1\"]", "invalid escape at line 1 column 9"},
      {"\"\\u1\n23\"", "invalid escape at line 2 column 2"},
      {"\"\\uD800\\uDCG0\"", "invalid escape at line 1 column 13"},
      {"{\"k\":\"\\uZZZZ\"}", "invalid escape at line 1 column 12"},
      // Fewer than four characters left: the end of the input comes first.
      {"\"\\uG0", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u00\"", "EOF while parsing a string at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
    // The same string in a value that is read past rather than kept.
    Reader skipping(c.doc);
    auto skipped = skipping.skip();
    ASSERT_FALSE(skipped.has_value()) << c.doc;
    EXPECT_EQ(skipped.error().text(), c.message) << c.doc;
  }
}

TEST(JsonParse, ReadsEveryKindOfValue) {
  // The document mixes every simple escape, a surrogate pair that must join into one code point
  // (U+1F600), and raw UTF-8 after the escapes. Leading spaces and trailing "\r\n\t" are accepted
  // as whitespace.
  auto r = parse(" {\"s\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\u00e9\",\"t\":true,\"f\":false,\"n\":null,"
                 "\"a\":[1,-2,1.5,1e3,-0],\"o\":{}} \r\n\t");
  ASSERT_TRUE(r.has_value()) << r.error();
  const Value& v = *r;
  EXPECT_EQ(*v.find("s")->as_string(), "a\"\\/\b\f\n\r\t\u00e9\U0001F600\u00e9");
  EXPECT_EQ(v.find("t")->v, Value(true).v);
  EXPECT_EQ(v.find("f")->v, Value(false).v);
  EXPECT_TRUE(v.find("n")->is_null());
  const Array& a = *v.find("a")->as_array();
  ASSERT_EQ(a.size(), 5u);
  // A plain non-negative integer reads as unsigned and a negative one as signed; `as_u64`/`as_i64`
  // are dereferenced, so the other kind would fail here.
  EXPECT_EQ(*a[0].as_u64(), 1u);
  EXPECT_EQ(*a[1].as_i64(), -2);
  EXPECT_EQ(*a[2].as_f64(), 1.5);
  EXPECT_EQ(*a[3].as_f64(), 1000.0) << "an exponent makes a float";
  // `as_f64` gives a pointer, which is null when the value is not a float. ASSERT_NE keeps the
  // dereference below from running on null. Because "-0" is stored as a float, its sign survives.
  ASSERT_NE(a[4].as_f64(), nullptr) << "-0 is a float";
  EXPECT_TRUE(std::signbit(*a[4].as_f64()));
  EXPECT_TRUE(v.find("o")->as_object()->empty());
}

TEST(JsonParse, IntegersKeepSixtyFourBitsAndBeyondBecomeFloats) {
  // The boundaries: 2^64-1 still fits u64 and -2^63 still fits i64, while one past either becomes
  // a double. Underflow such as 1e-400 gives 0.0 without error. A zero mantissa with a huge
  // exponent also gives 0.0, where the first test shows "1e99999999999" failing as out of range.
  EXPECT_EQ(*parse("18446744073709551615")->as_u64(), 18446744073709551615u);
  EXPECT_EQ(*parse("-9223372036854775808")->as_i64(), INT64_MIN);
  EXPECT_EQ(*parse("18446744073709551616")->as_f64(), 18446744073709551616.0);
  EXPECT_EQ(*parse("-9223372036854775809")->as_f64(), -9223372036854775809.0);
  EXPECT_EQ(*parse("123456789012345678901234567890")->as_f64(), 123456789012345678901234567890.0);
  EXPECT_EQ(*parse("0.1")->as_f64(), 0.1);
  EXPECT_EQ(*parse("1e-400")->as_f64(), 0.0);
  EXPECT_EQ(*parse("0e99999999999")->as_f64(), 0.0);
}

TEST(JsonParse, LastOfARepeatedKeyWins) {
  // Only the last "b" survives, and `write` orders keys by name, not by their place in the
  // document.
  auto r = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(write(*r), R"({"a":2,"b":3})");
}

// Arrays and objects nest at most 128 deep; the 129th opening bracket is refused.
TEST(JsonParse, NestingStopsAtTheLimit) {
  // Each level adds the five bytes `{"a":`, so the 129th '{' sits at column 128*5+1 = 641, as the
  // expectation below computes.
  auto nested_objects = [](int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "{\"a\":";
    return doc + "1" + std::string(static_cast<std::size_t>(depth), '}');
  };
  // 128 levels are accepted. With 129 '[' the error is at column 129, right after the refused
  // bracket.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
  EXPECT_TRUE(parse(nested_objects(128)).has_value());
  EXPECT_EQ(parse(std::string(129, '[') + std::string(129, ']')).error(),
            "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(parse(nested_objects(129)).error(), "recursion limit exceeded at line 1 column " +
                                                    std::to_string(128 * 5 + 1));
  // 100000 unclosed brackets still fail at column 129 with the depth error, not with an
  // end-of-input error, because depth is checked as each bracket is read.
  EXPECT_EQ(parse(std::string(100000, '[')).error(), "recursion limit exceeded at line 1 column 129");
  // Siblings do not add up: only the depth counts.
  std::string wide;
  // 300 siblings of depth 100 inside one outer array reach depth 101 at most, well under the
  // limit.
  for (int i = 0; i < 300; ++i) wide += (i ? "," : "") + std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse("[" + wide + "]").has_value());
}

TEST(JsonWrite, IsCompactWithSortedKeysAndReadsBack) {
  Object o;
  // Keys are inserted as z, a, m and must come out as a, m, z.
  o["z"] = Value(Array{Value(1), Value(-1), Value(0.5), Value(-1.0), Value(1e20), Value(nullptr)});
  o["a"] = Value("x\"\\\n\x01\u00e9");
  o["m"] = Value(Object{});
  Value v(o);
  std::string text = write(v);
  EXPECT_EQ(text, "{\"a\":\"x\\\"\\\\\\n\\u0001\u00e9\",\"m\":{},\"z\":[1,-1,0.5,-1.0,1e20,null]}");
  auto back = parse(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, v);
}

TEST(JsonMessages, NumbersAreShownInTheirShortestFormWithAFractionOrExponent) {
  // `float_text` switches to exponent form below 1e-5 and at 1e16 or above, with a '+' on positive
  // exponents ("1e+16"), unlike the "1e20" that `write` produced above. Whole numbers in plain
  // form keep ".0".
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {1000.0, "1000.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-7, "1e-7"},
      {1e-6, "1e-6"},
      {1e-5, "0.00001"},
      {0.1, "0.1"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {123456.789, "123456.789"},
      {-2.5e-300, "-2.5e-300"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(float_text(d), text) << text;
}

TEST(JsonMessages, TextsAreQuotedWithEscapes) {
  EXPECT_EQ(debug_text("x"), "\"x\"");
  EXPECT_EQ(debug_text("a\"b\\c\n\t\r\x01"), "\"a\\\"b\\\\c\\n\\t\\r\\u{1}\"");
  EXPECT_EQ(debug_text(std::string_view("\0'", 2)), "\"\\0'\"");
  EXPECT_EQ(debug_text("\x7f"), "\"\\u{7f}\"");
  EXPECT_EQ(debug_text("\u00a0"), "\"\\u{a0}\"") << "a non-breaking space is shown escaped";
  EXPECT_EQ(debug_text("e\u0301"), "\"e\\u{301}\"") << "a combining mark is shown escaped";
  EXPECT_EQ(debug_text("\ud55c\uae00 \u00e9"), "\"\ud55c\uae00 \u00e9\"");
}

TEST(JsonMessages, FoundValuesAreDescribed) {
  // Scalars are shown with their value, numbers and booleans in backticks and strings quoted
  // through `debug_text`. Arrays and objects are named only by kind.
  EXPECT_EQ(unexpected(Value(nullptr)), "null");
  EXPECT_EQ(unexpected(Value(true)), "boolean `true`");
  EXPECT_EQ(unexpected(Value(5)), "integer `5`");
  EXPECT_EQ(unexpected(Value(-1)), "integer `-1`");
  EXPECT_EQ(unexpected(Value(1.5)), "floating point `1.5`");
  EXPECT_EQ(unexpected(Value("x")), "string \"x\"");
  EXPECT_EQ(unexpected(Value(Array{})), "sequence");
  EXPECT_EQ(unexpected(Value(Object{})), "map");
}

// The typed reads that records are built from: what they accept and what they say of the rest.
TEST(JsonReader, TypedValuesSayWhatTheyFoundAndWhere) {
  // Reads one u64, then requires the end of the input. It returns the number, or the first error's
  // text.
  auto u64_of = [](std::string doc) -> std::string {
    Reader r(doc);
    auto v = r.u64();
    if (!v) return v.error().text();
    if (auto e = r.end(); !e) return e.error().text();
    return std::to_string(*v);
  };
  EXPECT_EQ(u64_of(" 18446744073709551615 "), "18446744073709551615");
  // Any float is a type error, even one with a whole value such as 1e3, and it is shown through
  // `float_text`. A negative integer is an "invalid value" instead. Scalars are placed after their
  // last byte.
  EXPECT_EQ(u64_of("1.5"), "invalid type: floating point `1.5`, expected u64 at line 1 column 3");
  EXPECT_EQ(u64_of("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(u64_of("-0"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 2");
  EXPECT_EQ(u64_of("1e-7"), "invalid type: floating point `1e-7`, expected u64 at line 1 column 4");
  EXPECT_EQ(u64_of("18446744073709551616"),
            "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 20");
  EXPECT_EQ(u64_of("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(u64_of("\"x\\n\""), "invalid type: string \"x\\n\", expected u64 at line 1 column 5");
  EXPECT_EQ(u64_of("true"), "invalid type: boolean `true`, expected u64 at line 1 column 4");
  EXPECT_EQ(u64_of("null"), "invalid type: null, expected u64 at line 1 column 4");
  // For an array or object the place is before the opening bracket: column 2 after two spaces
  // here, and column 0 for "{}".
  EXPECT_EQ(u64_of("  [1]"), "invalid type: sequence, expected u64 at line 1 column 2");
  EXPECT_EQ(u64_of("{}"), "invalid type: map, expected u64 at line 1 column 0");
  EXPECT_EQ(u64_of("nope"), "expected ident at line 1 column 2");
  EXPECT_EQ(u64_of(""), "EOF while parsing a value at line 1 column 0");
  // After a good value, `end` rejects the second '5' at column 3.
  EXPECT_EQ(u64_of("5 5"), "trailing characters at line 1 column 3");

  Reader s("{\"a\":1}");
  EXPECT_EQ(s.string().error().text(), "invalid type: map, expected a string at line 1 column 0");
  Reader b("5");
  EXPECT_EQ(b.boolean().error().text(), "invalid type: integer `5`, expected a boolean at line 1 column 1");
  Reader u32("4294967296");
  // 4294967296 is 2^32, one past the largest u32, so it is a value error placed after its last
  // digit.
  EXPECT_EQ(u32.u32().error().text(), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
}

TEST(JsonReader, SkippedValuesAreCheckedAndNestingLimited) {
  // Skips one value, then requires the end of the input. It returns "ok" or the first error's
  // text.
  auto skip_of = [](std::string doc) -> std::string {
    Reader r(doc);
    auto v = r.skip();
    if (!v) return v.error().text();
    if (auto e = r.end(); !e) return e.error().text();
    return "ok";
  };
  EXPECT_EQ(skip_of(std::string(128, '[') + std::string(128, ']')), "ok");
  EXPECT_EQ(skip_of(std::string(129, '[') + std::string(129, ']')), "recursion limit exceeded at line 1 column 129");
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += (i ? "," : "") + std::string(100, '[') + std::string(100, ']');
  // The outer object plus each 100-deep sibling reaches depth 102 at most. This passes only
  // because each closing bracket lowers the count again.
  EXPECT_EQ(skip_of("{\"a\":[" + wide + "]}"), "ok") << "closed brackets give their depth back";
  EXPECT_EQ(skip_of(R"({"a":[1,{"b":null},"\u0041"],"c":-1.5e+3})"), "ok");
  // The skip path words some errors differently from `parse`. A trailing comma is reported as
  // "expected value" in an array and as "key must be a string" in an object. The column matches
  // `parse`.
  EXPECT_EQ(skip_of("[1,]"), "expected value at line 1 column 4");
  EXPECT_EQ(skip_of("{\"a\":1,}"), "key must be a string at line 1 column 8");
  EXPECT_EQ(skip_of("[1 2]"), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(skip_of("{\"a\" 1}"), "expected `:` at line 1 column 6");
  EXPECT_EQ(skip_of("[[]"), "EOF while parsing a list at line 1 column 3");
  EXPECT_EQ(skip_of("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2");
  // Here "1." is an invalid number at column 2, where `parse` reports end of input at the same
  // column.
  EXPECT_EQ(skip_of("1."), "invalid number at line 1 column 2");
  // A skipped number is checked only for its form, so 1e999 passes here although `parse` rejects
  // it as out of range.
  EXPECT_EQ(skip_of("1e999"), "ok") << "a dropped number is not converted";
}

}  // namespace
}  // namespace norvane::json
