/*
 * Turns Value trees into compact JSON text and reads JSON text back into Values, typed fields or
 * nothing at all. Writing walks the variant recursively: strings are copied in runs between the
 * bytes that need escapes, and doubles get their shortest round-tripping digits, always with a '.'
 * or an exponent so that they read back as doubles. Reading is done by a Reader that moves a
 * cursor over one string_view. value() dispatches on the first non-blank byte. Numbers pass from
 * parse_integer through the decimal and exponent steps to one final from_chars over their whole
 * text. Containers count their depth through enter() and leave(), and Seq and Map handle the
 * commas and keys. Errors hold a message, and their line and column are worked out from the cursor
 * only once a failure happens. fix() gives that position to the type and value errors that were
 * built without one.
 */
#include "base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/unicode.h"

namespace norvane::json {

// Gives null both when the value is not an object and when the key is absent, so a caller cannot
// tell these two cases apart.
const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

namespace {

// The shortest digits that read back to `d`, laid out as fixed notation for magnitudes from 1e-5 up to
// below 1e16 (with ".0" when integral) and as d.ddde±x beyond; `plus` writes "+" before a positive
// exponent.
std::string shortest_double(double d, bool plus) {
  // Zero keeps its sign, so -0.0 is written as "-0.0" and reads back through from_chars as a
  // negative zero double.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific form with no precision gives the shortest digits that read back to d. For example,
  // 1234.5 comes out as "1.2345e+03".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // The digits are taken without the dot and the exponent is read apart: "1.2345e+03" gives digits
  // "12345" and exp10 3.
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
  const int length = static_cast<int>(digits.size());
  // kk is the number of digits before the decimal point. For 1234.5 it is 4, with length 5.
  const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  // This is an integral value of at most 16 digits. For 1500 the text is "1.5e+03", so digits "15"
  // and kk 4 give "15" + "00" + ".0" = "1500.0".
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    // Only float_text asks for the '+', so message text shows "1e+20" while written JSON shows
    // "1e20".
    if (plus && kk - 1 > 0) out.push_back('+');
    out += std::to_string(kk - 1);
  }
  return out;
}

// The bytes that a JSON string escapes: controls, quote and backslash.
constexpr auto kNeedsEscape = [] {
  // Only bytes 0x00 to 0x1F, the quote and the backslash are marked. Bytes from 0x80 up pass
  // through unchanged, so UTF-8 text is copied as it is and never checked here.
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of plain characters go in whole; most texts are one run.
    std::size_t run = i;
    while (run < s.size() && !kNeedsEscape[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    const auto c = static_cast<unsigned char>(s[run]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    // Jumps past the escaped byte so that the next plain run begins right after it.
    i = run + 1;
  }
  out.push_back('"');
}

// Non-finite values are written as null, so they come back as a null Value, not a double. Reading
// never yields them, because float_from_parts rejects infinities.
void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += shortest_double(d, false);
}

// Writes compact text with no blanks. Object members come out in the Object's own iteration order,
// and any nesting is handled by recursion on this function.
void write_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          // Both integer kinds are written as bare digits, so a non-negative int64 reads back
          // through parse_number as a uint64.
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, double>) {
          write_double(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          write_string(out, x);
        } else if constexpr (std::is_same_v<T, Array>) {
          out.push_back('[');
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out.push_back(',');
            write_value(out, x[i]);
          }
          out.push_back(']');
        } else {
          out.push_back('{');
          bool first = true;
          for (const auto& [k, v] : x) {
            if (!first) out.push_back(',');
            first = false;
            write_string(out, k);
            out.push_back(':');
            write_value(out, v);
          }
          out.push_back('}');
        }
      },
      value.v);
}

}  // namespace

std::string write(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

// Gives text as a complete JSON string literal, quotes included, with the same escapes that
// write() uses.
std::string quote(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

// Appends to a caller's buffer, which avoids the temporary string that quote() returns.
void append_quoted(std::string& out, std::string_view text) { write_string(out, text); }

}  // namespace norvane::json

// ---------------------------------------------------------------------------------------------
// Reading

namespace norvane::json {

namespace {

// These messages become the text of Error and are shown as they stand, with a position added by
// error_at.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// These bytes stop the fast scans in parse_str and ignore_str. The set is the same as
// kNeedsEscape.
bool is_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit, and hex_escape reports that as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `a * 10 + b` would exceed `max`.
template <class T>
bool overflows(T a, T b, T max) {
  // Avoids doing the multiplication. For uint64, max/10 is 1844674407370955161 and max%10 is 5, so
  // a = 1844674407370955161 with b = 6 overflows while b = 5 does not.
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

using unicode::append_utf8;
using unicode::Category;

// Characters a message shows as an escape: separators other than the plain space, control,
// format, surrogate, private-use and unassigned code points, and combining marks.
bool shown_escaped(char32_t c) {
  if (c == ' ') return false;
  if (unicode::is_grapheme_extend(c)) return true;
  switch (unicode::category(c)) {
    case Category::Zs:
    case Category::Zl:
    case Category::Zp:
    case Category::Cc:
    case Category::Cf:
    case Category::Cs:
    case Category::Co:
    case Category::Cn:
      return true;
    default:
      return false;
  }
}

// These are the wordings for the "found" part of invalid-type and invalid-value messages, such as
// "integer `-3`".
std::string integer_text(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string integer_text(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string float_found(double d) { return "floating point `" + float_text(d) + "`"; }

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Builds text for messages: NaN and the infinities get names, and finite values use
// shortest_double with '+' before positive exponents.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return shortest_double(d, true);
}

std::string debug_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    long cp = unicode::decode_utf8(s, i);
    if (cp < 0) {
      // Each byte of an ill-formed sequence shows as a replacement character of its own.
      cp = unicode::kReplacement;
      // Stepping only one byte past the start makes every byte of a broken sequence count on its
      // own. The replacement then goes through the same escaping test as any other character.
      i = start + 1;
    }
    switch (cp) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (shown_escaped(static_cast<char32_t>(cp))) {
      char hex[16];
      auto [end, ec] = std::to_chars(hex, hex + sizeof hex, cp, 16);
      out += "\\u{";
      out.append(hex, end);
      out += "}";
    } else {
      append_utf8(out, static_cast<char32_t>(cp));
    }
  }
  out += "\"";
  return out;
}

// Names a Value the way peek_invalid_type names text that it has read: arrays are "sequence",
// objects are "map", and strings get the debug_text form.
std::string unexpected(const Value& found) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "boolean `true`" : "boolean `false`";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return integer_text(x);
        } else if constexpr (std::is_same_v<T, double>) {
          return float_found(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return "string " + debug_text(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          return "sequence";
        } else {
          return "map";
        }
      },
      found.v);
}

// These builders leave line at 0. Reader::fix stamps the reader's position on them, while callers
// outside a Reader get message text only.
Error invalid_type(std::string_view found, std::string_view expected) {
  return Error{"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return Error{"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error missing_field(std::string_view key) { return Error{"missing field `" + std::string(key) + "`"}; }

Error duplicate_field(std::string_view key) { return Error{"duplicate field `" + std::string(key) + "`"}; }

// --- positions and errors ---

Error Reader::error_at(std::size_t index, std::string message) const {
  std::string_view before = s_.substr(0, index);
  std::size_t nl = before.rfind('\n');
  std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < start_of_line; ++k) {
    if (s_[k] == '\n') ++line;
  }
  return Error{std::move(message), line, index - start_of_line};
}

// Points at the byte that was just consumed, because i_ is already past it. For that byte, this is
// its column counted from 1.
Error Reader::error(std::string message) const { return error_at(i_, std::move(message)); }

// Points at the byte under the cursor, counted from 1. At the end of the text it is clamped, so an
// end-of-input error points one past the last byte.
Error Reader::peek_error(std::string message) const {
  return error_at(std::min(s_.size(), i_ + 1), std::move(message));
}

// A position already set further down is kept, and only an error without one gets the current
// cursor.
Error Reader::fix(Error e) const {
  if (e.line != 0) return e;
  return error(std::move(e.message));
}

// Skips only the four JSON whitespace bytes and returns the next byte without consuming it. It
// gives nullopt when the text runs out, with i_ equal to the size.
std::optional<unsigned char> Reader::whitespace() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++i_;
  }
  return std::nullopt;
}

// After the top-level value, only whitespace may follow, so "1 2" fails with trailing characters
// at the '2'.
Parsed<void> Reader::end() {
  if (whitespace()) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

// The caller has already eaten the first letter. For example, "nul" fails with the EOF message,
// and "nulx" fails with expected ident at the 'x'.
Parsed<void> Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofValue)));
    char c = s_[i_++];
    if (c != expected) return std::unexpected(error(std::string(kExpectedIdent)));
  }
  return {};
}

// --- strings ---

Parsed<std::uint16_t> Reader::hex_escape() {
  // When fewer than four bytes remain, the cursor moves to the end so that the EOF error points
  // past the text.
  if (i_ + 4 > s_.size()) {
    i_ = s_.size();
    return std::unexpected(error(std::string(kEofString)));
  }
  // All four are taken before any is judged, so a bad one is reported after the fourth.
  const std::string_view digits = s_.substr(i_, 4);
  i_ += 4;
  std::uint16_t n = 0;
  for (char c : digits) {
    int h = hex_value(static_cast<unsigned char>(c));
    if (h < 0) return std::unexpected(error(std::string(kInvalidEscape)));
    // The digits add up from the left, so "00e9" gives 0xE9.
    n = static_cast<std::uint16_t>((n << 4) + h);
  }
  return n;
}

Parsed<void> Reader::parse_escape(std::string& out) {
  if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
  char c = s_[i_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error(std::string(kInvalidEscape)));
  }
  auto n1 = hex_escape();
  if (!n1) return std::unexpected(std::move(n1.error()));
  // A trailing surrogate on its own is rejected. Code units outside the surrogate range are
  // appended directly as one character.
  if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
  if (*n1 < 0xD800 || *n1 > 0xDBFF) {
    append_utf8(out, *n1);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
    char got = s_[i_++];
    if (got != expected) return std::unexpected(error(std::string(kEndOfHexEscape)));
  }
  auto n2 = hex_escape();
  if (!n2) return std::unexpected(std::move(n2.error()));
  if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
  std::uint32_t cp = ((static_cast<std::uint32_t>(*n1 - 0xD800) << 10) | (*n2 - 0xDC00u)) + 0x10000;
  append_utf8(out, cp);
  return {};
}

// Expects i_ just past the opening quote. Plain runs are appended in slices between escapes, and
// UTF-8 is checked once over the whole result, so raw ill-formed bytes fail while the escapes
// themselves always decode.
Parsed<std::string> Reader::parse_str() {
  std::string out;
  std::size_t start = i_;
  for (;;) {
    while (i_ < s_.size() && !is_escape(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ == s_.size()) return std::unexpected(error(std::string(kEofString)));
    char c = s_[i_];
    if (c == '"') {
      out.append(s_.substr(start, i_ - start));
      ++i_;
      // The error position here falls after the closing quote, because the check runs only once
      // the string is complete.
      if (!unicode::is_valid_utf8(out)) return std::unexpected(error(std::string(kInvalidCodePoint)));
      return out;
    }
    if (c == '\\') {
      out.append(s_.substr(start, i_ - start));
      ++i_;
      if (auto r = parse_escape(out); !r) return std::unexpected(std::move(r.error()));
      start = i_;
    } else {
      // A raw control byte, such as a literal newline, ends the string with an error. Moving i_
      // first makes error() point at that byte.
      ++i_;
      return std::unexpected(error(std::string(kControlCharacter)));
    }
  }
}

Parsed<void> Reader::ignore_escape() {
  if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofString)));
  char c = s_[i_++];
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return {};
    case 'u': {
      // Any four hex digits will do here: whether they are a valid character does not matter
      // for a value that is dropped.
      auto n = hex_escape();
      if (!n) return std::unexpected(std::move(n.error()));
      return {};
    }
    default:
      return std::unexpected(error(std::string(kInvalidEscape)));
  }
}

// Unlike parse_str, this copies nothing and does not check UTF-8. It only finds the closing quote,
// rejecting raw control bytes and bad escapes.
Parsed<void> Reader::ignore_str() {
  for (;;) {
    while (i_ < s_.size() && !is_escape(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ == s_.size()) return std::unexpected(error(std::string(kEofString)));
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c == '\\') {
      ++i_;
      if (auto r = ignore_escape(); !r) return r;
    } else {
      return std::unexpected(error(std::string(kControlCharacter)));
    }
  }
}

// --- numbers ---

Parsed<Reader::Number> Reader::parse_integer(bool positive) {
  // number_start_ marks where the number's text begins, including a '-' that the caller has
  // already eaten. float_from_parts reads the text again from there.
  number_start_ = positive ? i_ : i_ - 1;
  if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofValue)));
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  if (c == '0') {
    // A leading zero may not be followed by another digit, so "01" is an invalid number at the
    // '1'.
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(std::string(kInvalidNumber)));
    return parse_number(positive, 0);
  }
  // Catches a '-' with no digit after it, such as "-a" or a lone "-x".
  if (c < '1' || c > '9') return std::unexpected(error(std::string(kInvalidNumber)));
  std::uint64_t significand = c - '0';
  for (;;) {
    unsigned char d = peek_or_null();
    if (!is_digit(d)) return parse_number(positive, significand);
    std::uint64_t digit = d - '0';
    if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      // The digit that would overflow is left unread for parse_long_integer, which counts it as a
      // power of ten. For "18446744073709551616" the significand stays at 1844674407370955161, the
      // exponent becomes 1, and the result is a double.
      auto f = parse_long_integer(positive, significand);
      if (!f) return std::unexpected(std::move(f.error()));
      return Number{Number::kF64, 0, 0, *f};
    }
    eat();
    significand = significand * 10 + digit;
  }
}

Parsed<Reader::Number> Reader::parse_number(bool positive, std::uint64_t significand) {
  unsigned char c = peek_or_null();
  if (c == '.' || c == 'e' || c == 'E') {
    auto f = c == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
    if (!f) return std::unexpected(std::move(f.error()));
    return Number{Number::kF64, 0, 0, *f};
  }
  if (positive) return Number{Number::kU64, significand, 0, 0};
  // -0 and magnitudes beyond the signed range become floats.
  std::int64_t neg = static_cast<std::int64_t>(0 - significand);
  if (neg >= 0) return Number{Number::kF64, 0, 0, -static_cast<double>(significand)};
  return Number{Number::kI64, 0, neg, 0};
}

// Digits past the uint64 range are only counted, not kept. The value itself comes from from_chars
// over the full text.
Parsed<double> Reader::parse_long_integer(bool positive, std::uint64_t significand) {
  std::int32_t exponent = 0;
  for (;;) {
    unsigned char c = peek_or_null();
    if (is_digit(c)) {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent);
    } else {
      return float_from_parts(positive, significand, exponent);
    }
  }
}

Parsed<double> Reader::parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before) {
  // Eats the '.', and then at least one digit must follow.
  eat();
  std::int32_t exponent_after = 0;
  while (is_digit(peek_or_null())) {
    std::uint64_t digit = peek_or_null() - '0';
    // Once the significand is full, the remaining fraction digits are only skipped. The full text
    // still goes to from_chars.
    if (overflows<std::uint64_t>(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      return parse_decimal_overflow(positive, significand, exponent_before + exponent_after);
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // No digits after the point: "1." at the end of the text is an EOF error, while "1.e5" is an
  // invalid number.
  if (exponent_after == 0) {
    if (peek()) return std::unexpected(peek_error(std::string(kInvalidNumber)));
    return std::unexpected(peek_error(std::string(kEofValue)));
  }
  std::int32_t exponent = exponent_before + exponent_after;
  unsigned char c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return float_from_parts(positive, significand, exponent);
}

Parsed<double> Reader::parse_decimal_overflow(bool positive, std::uint64_t significand, std::int32_t exponent) {
  while (is_digit(peek_or_null())) eat();
  unsigned char c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return float_from_parts(positive, significand, exponent);
}

// Eats the 'e', then takes an optional sign and at least one digit. "1e" and "1e+" are EOF errors,
// and "1ex" is an invalid number.
Parsed<double> Reader::parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp) {
  eat();
  bool positive_exp = true;
  if (peek_or_null() == '+') {
    eat();
  } else if (peek_or_null() == '-') {
    eat();
    positive_exp = false;
  }
  if (i_ >= s_.size()) return std::unexpected(error(std::string(kEofValue)));
  unsigned char first = static_cast<unsigned char>(s_[i_++]);
  if (!is_digit(first)) return std::unexpected(error(std::string(kInvalidNumber)));
  std::int32_t exp = first - '0';
  while (is_digit(peek_or_null())) {
    std::int32_t digit = peek_or_null() - '0';
    eat();
    // Here the digit is eaten before the check, which differs from the significand. For example,
    // "1e99999999999" is out of range.
    if (overflows<std::int32_t>(exp, digit, std::numeric_limits<std::int32_t>::max())) {
      return parse_exponent_overflow(positive, significand == 0, positive_exp);
    }
    exp = exp * 10 + digit;
  }
  // Summing in 64 bits keeps a large exponent plus starting_exp from overflowing int32.
  std::int64_t final_exp = positive_exp ? std::int64_t{starting_exp} + exp : std::int64_t{starting_exp} - exp;
  return float_from_parts(positive, significand, final_exp);
}

Parsed<double> Reader::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp) {
  // A huge positive exponent on a nonzero significand is an error. A zero significand or a huge
  // negative exponent gives a signed zero without calling from_chars.
  if (!zero_significand && positive_exp) return std::unexpected(error(std::string(kNumberOutOfRange)));
  while (is_digit(peek_or_null())) eat();
  return positive ? 0.0 : -0.0;
}

// The number just scanned, rounded correctly from its full text; `significand` and `exponent`
// (the leading digits and the power of ten that goes with them) only tell overflow from underflow.
Parsed<double> Reader::float_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent) {
  // Parses the text from s_[number_start_] up to i_, with its sign, so the rounding is done by the
  // library from every digit. The significand and exponent count only here.
  const char* first = s_.data() + number_start_;
  const char* last = s_.data() + i_;
  double d = 0;
  auto [ptr, ec] = std::from_chars(first, last, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    int digits = 0;
    for (std::uint64_t v = significand; v != 0; v /= 10) ++digits;
    // The leading digit's decimal exponent is digits-1+exponent. For "1e400" that is 400, which
    // means too large. For "1e-400" it is -400, which is treated as underflow and gives 0.0.
    if (significand != 0 && digits - 1 + exponent >= 0) {
      return std::unexpected(error(std::string(kNumberOutOfRange)));
    }
    return positive ? 0.0 : -0.0;
  }
  if (ec != std::errc() || std::isinf(d)) return std::unexpected(error(std::string(kNumberOutOfRange)));
  return d;
}

// Applies the same grammar as parse_integer but builds no value, so integers of any length are
// skipped. skip() eats a '-' before calling this.
Parsed<void> Reader::ignore_integer() {
  unsigned char c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
  if (c == '0') {
    if (is_digit(peek_or_null())) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  unsigned char n = peek_or_null();
  if (n == '.') return ignore_decimal();
  if (n == 'e' || n == 'E') return ignore_exponent();
  return {};
}

// The same digit rule as parse_decimal: "1." and "1.e5" are invalid numbers.
Parsed<void> Reader::ignore_decimal() {
  eat();
  bool digit = false;
  while (is_digit(peek_or_null())) {
    eat();
    digit = true;
  }
  if (!digit) return std::unexpected(peek_error(std::string(kInvalidNumber)));
  unsigned char n = peek_or_null();
  if (n == 'e' || n == 'E') return ignore_exponent();
  return {};
}

Parsed<void> Reader::ignore_exponent() {
  eat();
  if (peek_or_null() == '+' || peek_or_null() == '-') eat();
  unsigned char c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : 0;
  if (!is_digit(c)) return std::unexpected(error(std::string(kInvalidNumber)));
  while (is_digit(peek_or_null())) eat();
  return {};
}

// --- structure ---

Parsed<void> Reader::colon() {
  // Reads the colon between a key and its value. Running out of text here counts as an unfinished
  // object.
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*p != ':') return std::unexpected(peek_error(std::string(kExpectedColon)));
  eat();
  return {};
}

// A ']' closes the array. After a ',', a following ']' reports a trailing comma, and anything else
// reports trailing characters.
Parsed<void> Reader::end_seq() {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofList)));
  if (*p == ']') {
    eat();
    return {};
  }
  if (*p == ',') {
    eat();
    auto after = whitespace();
    if (after && *after == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
  }
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

// A ',' before the close reports a trailing comma, and any other byte reports trailing characters.
Parsed<void> Reader::end_map() {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*p == '}') {
    eat();
    return {};
  }
  if (*p == ',') return std::unexpected(peek_error(std::string(kTrailingComma)));
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

// Gives true when an element follows and false at ']', which it leaves for end_seq. The first
// element needs no comma. "[1,]" reports a trailing comma, while "[,1]" gets true here and then
// value() fails on the ','.
Parsed<bool> Reader::Seq::next() {
  auto p = r_.whitespace();
  if (!p) return std::unexpected(r_.peek_error(std::string(kEofList)));
  if (*p == ']') return false;
  if (first_) {
    first_ = false;
    return true;
  }
  if (*p != ',') return std::unexpected(r_.peek_error(std::string(kExpectedListCommaOrEnd)));
  r_.eat();
  auto after = r_.whitespace();
  if (!after) return std::unexpected(r_.peek_error(std::string(kEofValue)));
  if (*after == ']') return std::unexpected(r_.peek_error(std::string(kTrailingComma)));
  return true;
}

// Gives the next key, or an empty optional at '}', which is left for end_map. Each key must be a
// quoted string, and a comma is needed after the first one.
Parsed<std::optional<std::string>> Reader::Map::next_key() {
  auto p = r_.whitespace();
  if (!p) return std::unexpected(r_.peek_error(std::string(kEofObject)));
  if (*p == '}') return std::optional<std::string>();
  if (first_) {
    first_ = false;
    if (*p != '"') return std::unexpected(r_.peek_error(std::string(kKeyMustBeString)));
  } else if (*p == ',') {
    r_.eat();
    auto after = r_.whitespace();
    if (!after) return std::unexpected(r_.peek_error(std::string(kEofValue)));
    if (*after == '}') return std::unexpected(r_.peek_error(std::string(kTrailingComma)));
    if (*after != '"') return std::unexpected(r_.peek_error(std::string(kKeyMustBeString)));
  } else {
    return std::unexpected(r_.peek_error(std::string(kExpectedObjectCommaOrEnd)));
  }
  r_.eat();
  auto key = r_.parse_str();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>(std::move(*key));
}

// --- values ---

Error Reader::peek_invalid_type(std::string_view expecting) {
  std::string found;
  switch (peek_or_null()) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      bool positive = peek_or_null() != '-';
      if (!positive) eat();
      auto n = parse_integer(positive);
      if (!n) return n.error();
      found = n->kind == Number::kU64   ? integer_text(n->u)
              : n->kind == Number::kI64 ? integer_text(n->i)
                                        : float_found(n->f);
      break;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return s.error();
      found = "string " + debug_text(*s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error(std::string(kExpectedValue));
  }
  return fix(invalid_type(found, expecting));
}

Parsed<std::string> Reader::string(std::string_view expecting) {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*p != '"') return std::unexpected(fix(peek_invalid_type(expecting)));
  eat();
  return parse_str();
}

Parsed<bool> Reader::boolean() {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*p == 't' || *p == 'f') {
    eat();
    auto r = ident(*p == 't' ? "rue" : "alse");
    if (!r) return std::unexpected(std::move(r.error()));
    return *p == 't';
  }
  return std::unexpected(fix(peek_invalid_type("a boolean")));
}

// Gives false without consuming anything when the next byte is not 'n', which includes the end of
// the text. A word that starts with 'n' but is not "null" is an error.
Parsed<bool> Reader::null() {
  auto p = whitespace();
  if (!p || *p != 'n') return false;
  eat();
  if (auto r = ident("ull"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

// A negative integer is an invalid value, as in "invalid value: integer `-3`, expected u64".
// Doubles, -0 and integers above the uint64 range all read as floats and are an invalid type.
Parsed<std::uint64_t> Reader::unsigned_integer(std::string_view expecting) {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*p != '-' && !is_digit(*p)) return std::unexpected(fix(peek_invalid_type(expecting)));
  bool positive = *p != '-';
  if (!positive) eat();
  auto n = parse_integer(positive);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Number::kU64: return n->u;
    case Number::kI64: return std::unexpected(fix(invalid_value(integer_text(n->i), expecting)));
    case Number::kF64: break;
  }
  return std::unexpected(fix(invalid_type(float_found(n->f), expecting)));
}

Parsed<std::uint64_t> Reader::u64() { return unsigned_integer("u64"); }

Parsed<std::uint32_t> Reader::u32() {
  auto n = unsigned_integer("u32");
  if (!n) return std::unexpected(std::move(n.error()));
  // Values above 4294967295, such as 4294967296, are rejected as invalid values.
  if (*n > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fix(invalid_value(integer_text(*n), "u32")));
  }
  return static_cast<std::uint32_t>(*n);
}

// Keeps the brackets of outer containers in `frames`, and `enclosing` is the container whose
// element was just read. enter() still counts each opening bracket, so the depth limit is the same
// as in value(). Because there is no recursion, the C++ stack does not grow with nesting.
Parsed<void> Reader::skip() {
  // Iterative, with the open brackets on a stack of our own; the nesting limit holds here too.
  std::string frames;
  std::optional<char> enclosing;
  for (;;) {
    auto p = whitespace();
    if (!p) return std::unexpected(peek_error(std::string(kEofValue)));
    std::optional<char> opened;
    switch (*p) {
      case 'n': eat(); if (auto r = ident("ull"); !r) return r; break;
      case 't': eat(); if (auto r = ident("rue"); !r) return r; break;
      case 'f': eat(); if (auto r = ident("alse"); !r) return r; break;
      case '-': eat(); if (auto r = ignore_integer(); !r) return r; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (auto r = ignore_integer(); !r) return r;
        break;
      case '"': eat(); if (auto r = ignore_str(); !r) return r; break;
      case '[':
      case '{':
        // An outer container moves onto the stack as a new one opens. The new container then waits
        // for its first element or an immediate close.
        if (!enter()) return std::unexpected(peek_error(std::string(kRecursionLimit)));
        if (enclosing) frames.push_back(*enclosing);
        enclosing.reset();
        eat();
        opened = static_cast<char>(*p);
        break;
      default:
        return std::unexpected(peek_error(std::string(kExpectedValue)));
    }
    bool accept_comma = false;
    char frame = 0;
    if (opened) {
      frame = *opened;
    } else if (enclosing) {
      accept_comma = true;
      frame = *enclosing;
      enclosing.reset();
    } else if (!frames.empty()) {
      accept_comma = true;
      frame = frames.back();
      frames.pop_back();
    } else {
      return {};
    }
    // After an element, a comma moves on to the next one. A matching bracket closes the container
    // and returns to its parent, which then needs a comma or its own close. When the outermost
    // container closes, the value is done.
    for (;;) {
      auto q = whitespace();
      if (!q) return std::unexpected(peek_error(std::string(frame == '[' ? kEofList : kEofObject)));
      if (*q == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (*q == ']' && frame == '[') || (*q == '}' && frame == '{');
      if (!closes) {
        if (accept_comma) {
          return std::unexpected(
              peek_error(std::string(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd)));
        }
        break;
      }
      eat();
      leave();
      if (frames.empty()) return {};
      frame = frames.back();
      frames.pop_back();
      accept_comma = true;
    }
    // In an object, each element begins with a quoted key and a colon, and these are consumed
    // before the value.
    if (frame == '{') {
      auto q = whitespace();
      if (!q) return std::unexpected(peek_error(std::string(kEofObject)));
      if (*q != '"') return std::unexpected(peek_error(std::string(kKeyMustBeString)));
      eat();
      if (auto r = ignore_str(); !r) return r;
      auto c = whitespace();
      if (!c) return std::unexpected(peek_error(std::string(kEofObject)));
      if (*c != ':') return std::unexpected(peek_error(std::string(kExpectedColon)));
      eat();
    }
    enclosing = frame;
  }
}

Parsed<Value> Reader::array_value() {
  Array out;
  Parsed<void> visited = [&]() -> Parsed<void> {
    Seq seq(*this);
    for (;;) {
      auto more = seq.next();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto v = value();
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
  }();
  // leave() runs whether or not the elements were read, so the nesting count stays balanced on
  // failure too. end_seq then consumes the ']'.
  leave();
  Parsed<void> ended = end_seq();
  if (auto r = close(std::move(visited), std::move(ended)); !r) return std::unexpected(std::move(r.error()));
  return Value(std::move(out));
}

Parsed<Value> Reader::object_value() {
  Object out;
  Parsed<void> visited = [&]() -> Parsed<void> {
    Map map(*this);
    for (;;) {
      auto key = map.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      if (auto c = colon(); !c) return c;
      auto v = value();
      if (!v) return std::unexpected(std::move(v.error()));
      // For a duplicate key the last value wins, so {"a":1,"a":2} holds a=2, and writing it again
      // gives a single key.
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
  }();
  leave();
  Parsed<void> ended = end_map();
  if (auto r = close(std::move(visited), std::move(ended)); !r) return std::unexpected(std::move(r.error()));
  return Value(std::move(out));
}

// Non-negative integers become uint64 and negative ones become int64. Anything with a fraction or
// an exponent, or too large for either type, becomes a double.
Parsed<Value> Reader::value() {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (*p) {
    case 'n':
      eat();
      if (auto r = ident("ull"); !r) return std::unexpected(std::move(r.error()));
      return Value(nullptr);
    case 't':
      eat();
      if (auto r = ident("rue"); !r) return std::unexpected(std::move(r.error()));
      return Value(true);
    case 'f':
      eat();
      if (auto r = ident("alse"); !r) return std::unexpected(std::move(r.error()));
      return Value(false);
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      bool positive = *p != '-';
      if (!positive) eat();
      auto n = parse_integer(positive);
      if (!n) return std::unexpected(std::move(n.error()));
      Value v;
      if (n->kind == Number::kU64) v.v = n->u;
      else if (n->kind == Number::kI64) v.v = n->i;
      else v.v = n->f;
      return v;
    }
    case '"': {
      eat();
      auto s = parse_str();
      if (!s) return std::unexpected(std::move(s.error()));
      return Value(std::move(*s));
    }
    case '[':
    case '{':
      // The depth is checked before the bracket is eaten, so the recursion-limit error points at
      // that bracket.
      if (!enter()) return std::unexpected(peek_error(std::string(kRecursionLimit)));
      eat();
      return *p == '[' ? array_value() : object_value();
    default:
      return std::unexpected(peek_error(std::string(kExpectedValue)));
  }
}

// The whole text must be one value with nothing but whitespace after it. Errors leave as text with
// their line and column.
Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.value();
  if (!v) return fail(v.error().text());
  if (auto e = r.end(); !e) return fail(e.error().text());
  return std::move(*v);
}

}  // namespace norvane::json
