/*
 * Serialises a json::Value into compact JSON text with no whitespace by walking its variant
 * recursively. Strings go through one escaper, which quote also uses, and non-finite doubles
 * become null. find looks a key up only when the value is an object.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>

namespace norvane::json {

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  // A value that is not an object gives null, the same as an absent key.
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

namespace {

void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  // Bytes are taken as unsigned, so bytes at or above 0x80 pass through unchanged and UTF-8 stays
  // as it is; only bytes below 0x20 are escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // With no format given, to_chars writes the shortest text that reads back to the same double:
  // 2.0 gives "2", which then gains ".0", while 1e20 gives "1e+20" and is left as it is.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keep a written float a float when read back.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void write_value(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          // Integers, signed or unsigned, are written exactly in decimal, never through a double.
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
          // Members are written in the Object's own iteration order, and each key is escaped like
          // any string.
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

// Gives the same escaped, quoted form a string value gets inside write.
std::string quote(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

}  // namespace norvane::json
