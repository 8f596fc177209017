#pragma once

// The one JSON module of the program: a document model, a reader whose error texts give the
// message and the line and column where reading stopped, and a compact writer.
//
// Error texts: "{message} at line {line} column {column}", e.g.
// "missing field `files` at line 1 column 120", "trailing characters at line 1 column 3".
// Typed readers for the program's records are built on `Reader` (see manifest.h, state.h).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace norvane::json {

struct Value;
using Array = std::vector<Value>;
// Keys in ascending byte order; a key written twice keeps its last value.
using Object = std::map<std::string, Value, std::less<>>;

struct Value {
  // A number keeps its form: non-negative integers as UInt, negative as Int, the rest as Float.
  using Storage = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  Storage v;

  Value() : v(nullptr) {}
  Value(std::nullptr_t) : v(nullptr) {}
  Value(bool b) : v(b) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : v(static_cast<std::uint64_t>(u)) {}
  Value(std::uint64_t u) : v(u) {}
  Value(std::int64_t i) { if (i >= 0) v = static_cast<std::uint64_t>(i); else v = i; }
  Value(double d) : v(d) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(std::string_view s) : v(std::string(s)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Object o) : v(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
  bool is_bool() const { return std::holds_alternative<bool>(v); }
  bool is_string() const { return std::holds_alternative<std::string>(v); }
  bool is_array() const { return std::holds_alternative<Array>(v); }
  bool is_object() const { return std::holds_alternative<Object>(v); }
  bool is_number() const {
    return std::holds_alternative<std::uint64_t>(v) || std::holds_alternative<std::int64_t>(v) ||
           std::holds_alternative<double>(v);
  }

  // Typed access; null when the value is of another type.
  const std::string* as_string() const { return std::get_if<std::string>(&v); }
  const Array* as_array() const { return std::get_if<Array>(&v); }
  const Object* as_object() const { return std::get_if<Object>(&v); }
  const bool* as_bool() const { return std::get_if<bool>(&v); }
  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&v); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&v); }
  const double* as_f64() const { return std::get_if<double>(&v); }

  // Member of an object by key; null when this is no object or the key is absent.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;
};

// Reads exactly one JSON value (whitespace around it allowed), with arrays and objects nested at
// most 128 deep (the 129th opening bracket is refused). An object keeps the last value of a
// repeated key.
Result<Value> parse(std::string_view text);

// A reading error: the message and the place where reading stopped. An error raised by a typed
// reader (missing field, invalid type, ...) starts unplaced (line 0) and is placed by the reader.
struct Error {
  std::string message;
  std::size_t line = 0;  // 1-based; 0: not placed yet
  std::size_t column = 0;  // bytes since the last line feed
  // "{message} at line {line} column {column}" (the bare message while unplaced).
  std::string text() const;
};

template <class T>
using Parsed = std::expected<T, Error>;

// Stores a read value in a record's field, or passes its error on.
template <class T>
Parsed<void> assign(T& out, Parsed<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// How messages describe a value found where another was expected:
// null, boolean `true`, integer `5`, integer `-1`, floating point `1.5`, string "x", sequence, map.
std::string unexpected(const Value& found);
// A number in a message: the shortest text that reads back to the same double, always with a
// fraction or an exponent: 1.5, 1000.0, -0.0, 1e-7, 1.8446744073709552e+19.
std::string float_text(double d);
// A text in a message: in double quotes, with backslash escapes for quotes, backslashes and
// control or invisible characters ("\n", "\t", "\u{1}").
std::string debug_text(std::string_view s);

// The messages of typed readers, unplaced.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// One field of a record: its key and whether it must be given.
struct Field {
  std::string_view key;
  bool required = true;
};

// A record's reading rules: "struct Manifest" (what a wrong value is told it should have been),
// "struct Manifest with 9 elements" (what a short array form is told), and its fields in order.
struct Record {
  std::string_view expecting;
  std::string_view array_expecting;
  std::span<const Field> fields;
};

// A pull reader over one JSON text. Typed readers call it value by value; every error carries the
// line and column where reading stopped. Used by json::parse and by every record reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Ends a document: only whitespace may follow ("trailing characters").
  Parsed<void> end();

  // Any value, as a document tree.
  Parsed<Value> value();
  // Any value, checked for well-formedness and dropped (nothing stored; nesting counts as anywhere).
  Parsed<void> skip();
  // A JSON string ("a string" is what anything else is told it should have been).
  Parsed<std::string> string(std::string_view expecting = "a string");
  // A non-negative integer that fits in 64 (32) bits.
  Parsed<std::uint64_t> u64();
  Parsed<std::uint32_t> u32();
  Parsed<bool> boolean();
  // Reads a null and gives true; leaves anything else in place and gives false (optional values).
  Parsed<bool> null();

  // Elements of an array being read.
  class Seq {
   public:
    explicit Seq(Reader& r) : r_(r) {}
    // True when another element follows; the reader then stands at it.
    Parsed<bool> next();

   private:
    Reader& r_;
    bool first_ = true;
  };

  // Entries of an object being read.
  class Map {
   public:
    explicit Map(Reader& r) : r_(r) {}
    // The next key, or none at the closing brace. Then `colon()`, and read or skip its value.
    Parsed<std::optional<std::string>> next_key();
    Parsed<void> colon() { return r_.colon(); }

   private:
    Reader& r_;
    bool first_ = true;
  };

  // An array read by `visit(Seq&)`; anything else is an invalid type against `expecting`.
  template <class F>
  Parsed<void> seq(std::string_view expecting, F&& visit);
  // An object read by `visit(Map&)`.
  template <class F>
  Parsed<void> map(std::string_view expecting, F&& visit);
  // A record in object or array form; `read_field(i)` reads the value of field i. Fields that do
  // not occur keep what the caller put there (their defaults).
  template <class F>
  Parsed<void> record(const Record& rec, F&& read_field);

  // An array of elements read by `read_element()` ("a sequence").
  template <class T, class F>
  Parsed<std::vector<T>> list(F&& read_element);
  // An object of values read by `read_value()` into a map sorted by key ("a map"); a repeated key
  // keeps its last value.
  template <class T, class F>
  Parsed<std::map<std::string, T>> string_map(F&& read_value);

  // Errors placed at the current position (after the last byte read) or at the next byte.
  Error error(std::string message) const;
  Error peek_error(std::string message) const;
  // Places an unplaced error at the current position.
  Error fix(Error e) const;
  // Reads the value at hand and tells it was not `expecting`.
  Error peek_invalid_type(std::string_view expecting);

 private:
  struct Number {
    enum Kind { kU64, kI64, kF64 } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  std::optional<unsigned char> peek() const {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  void eat() { ++i_; }
  std::optional<unsigned char> whitespace();
  Error error_at(std::size_t index, std::string message) const;

  Parsed<void> ident(std::string_view rest);
  Parsed<std::string> parse_str();
  Parsed<void> ignore_str();
  Parsed<void> parse_escape(std::string& out);
  Parsed<void> ignore_escape();
  Parsed<std::uint16_t> hex_escape();
  // A non-negative integer of 64 bits; the error texts name `expecting`.
  Parsed<std::uint64_t> unsigned_integer(std::string_view expecting);
  Parsed<Number> parse_integer(bool positive);
  Parsed<Number> parse_number(bool positive, std::uint64_t significand);
  Parsed<double> parse_long_integer(bool positive, std::uint64_t significand);
  Parsed<double> parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent_before);
  Parsed<double> parse_decimal_overflow(bool positive, std::uint64_t significand, std::int32_t exponent);
  Parsed<double> parse_exponent(bool positive, std::uint64_t significand, std::int32_t starting_exp);
  Parsed<double> parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp);
  Parsed<double> float_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent);
  Parsed<void> ignore_integer();
  Parsed<void> ignore_decimal();
  Parsed<void> ignore_exponent();
  Parsed<void> colon();
  Parsed<void> end_seq();
  Parsed<void> end_map();
  // Opens an array or object: false when it would nest deeper than the limit.
  bool enter() {
    if (remaining_depth_ == 0) return false;
    --remaining_depth_;
    return true;
  }
  void leave() { ++remaining_depth_; }
  Parsed<Value> array_value();
  Parsed<Value> object_value();
  // Combines a visitor's outcome with the closing of its array or object.
  Parsed<void> close(Parsed<void> visited, Parsed<void> ended) const {
    if (!visited) return std::unexpected(fix(std::move(visited.error())));
    if (!ended) return std::unexpected(std::move(ended.error()));
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t number_start_ = 0;
  int remaining_depth_ = 128;
};

template <class F>
Parsed<void> Reader::seq(std::string_view expecting, F&& visit) {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*p != '[') return std::unexpected(fix(peek_invalid_type(expecting)));
  if (!enter()) return std::unexpected(peek_error("recursion limit exceeded"));
  eat();
  Seq seq(*this);
  Parsed<void> visited = visit(seq);
  leave();
  Parsed<void> ended = end_seq();
  return close(std::move(visited), std::move(ended));
}

template <class F>
Parsed<void> Reader::map(std::string_view expecting, F&& visit) {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*p != '{') return std::unexpected(fix(peek_invalid_type(expecting)));
  if (!enter()) return std::unexpected(peek_error("recursion limit exceeded"));
  eat();
  Map map(*this);
  Parsed<void> visited = visit(map);
  leave();
  Parsed<void> ended = end_map();
  return close(std::move(visited), std::move(ended));
}

template <class F>
Parsed<void> Reader::record(const Record& rec, F&& read_field) {
  auto p = whitespace();
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*p != '[' && *p != '{') return std::unexpected(fix(peek_invalid_type(rec.expecting)));
  if (!enter()) return std::unexpected(peek_error("recursion limit exceeded"));
  eat();
  Parsed<void> visited;
  if (*p == '[') {
    Seq seq(*this);
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      auto more = seq.next();
      if (!more) {
        visited = std::unexpected(std::move(more.error()));
        break;
      }
      if (!*more) {
        if (!rec.fields[i].required) continue;
        visited = std::unexpected(invalid_length(i, rec.array_expecting));
        break;
      }
      Parsed<void> r = read_field(i);
      if (!r) {
        visited = std::move(r);
        break;
      }
    }
    leave();
    Parsed<void> ended = end_seq();
    return close(std::move(visited), std::move(ended));
  }
  Map map(*this);
  std::vector<bool> seen(rec.fields.size(), false);
  for (;;) {
    auto key = map.next_key();
    if (!key) {
      visited = std::unexpected(std::move(key.error()));
      break;
    }
    if (!*key) {
      for (std::size_t i = 0; i < rec.fields.size(); ++i) {
        if (rec.fields[i].required && !seen[i]) {
          visited = std::unexpected(missing_field(rec.fields[i].key));
          break;
        }
      }
      break;
    }
    std::size_t index = rec.fields.size();
    for (std::size_t i = 0; i < rec.fields.size(); ++i) {
      if (rec.fields[i].key == **key) index = i;
    }
    if (index < rec.fields.size() && seen[index]) {
      visited = std::unexpected(duplicate_field(rec.fields[index].key));
      break;
    }
    if (auto c = colon(); !c) {
      visited = std::move(c);
      break;
    }
    Parsed<void> r = index < rec.fields.size() ? Parsed<void>(read_field(index)) : skip();
    if (!r) {
      visited = std::move(r);
      break;
    }
    if (index < rec.fields.size()) seen[index] = true;
  }
  leave();
  Parsed<void> ended = end_map();
  return close(std::move(visited), std::move(ended));
}

template <class T, class F>
Parsed<std::vector<T>> Reader::list(F&& read_element) {
  std::vector<T> out;
  auto r = seq("a sequence", [&](Seq& s) -> Parsed<void> {
    for (;;) {
      auto more = s.next();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      Parsed<T> element = read_element();
      if (!element) return std::unexpected(std::move(element.error()));
      out.push_back(std::move(*element));
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class T, class F>
Parsed<std::map<std::string, T>> Reader::string_map(F&& read_value) {
  std::map<std::string, T> out;
  auto r = map("a map", [&](Map& m) -> Parsed<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      if (auto c = m.colon(); !c) return c;
      Parsed<T> v = read_value();
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Compact JSON: no spaces, no line end, object keys in ascending byte order.
std::string write(const Value& value);

// A JSON string literal with the escapes for quote, backslash and control characters.
std::string quote(std::string_view text);
// The same literal appended to `out`.
void append_quoted(std::string& out, std::string_view text);

}  // namespace norvane::json
