#pragma once

// The one JSON module of the program: a document model, a reader whose error texts give the
// message and the line and column where reading stopped, and a compact writer.
//
// Error texts: "{message} at line {line} column {column}", e.g.
// "missing field `files` at line 1 column 120", "trailing characters at line 1 column 3".
// Typed readers for the program's records are built on `Reader` (see manifest.h, state.h).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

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

// Reads exactly one JSON value (whitespace around it allowed), nested at most 128 deep.
Result<Value> parse(std::string_view text);

// Compact JSON: no spaces, no line end, object keys in ascending byte order.
std::string write(const Value& value);

// A JSON string literal with the escapes for quote, backslash and control characters.
std::string quote(std::string_view text);

}  // namespace norvane::json
