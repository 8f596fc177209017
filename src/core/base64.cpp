/*
 * Decodes Base64 four symbols at a time into a 24-bit group and writes one to three bytes from it.
 * Padding is counted only in the last group, and the unused bits it leaves must be zero. Each
 * error names the byte offset of the offending symbol.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace norvane {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

std::string bad_symbol(std::size_t offset) { return "invalid base64 symbol at offset " + std::to_string(offset); }

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  // After this check every group has exactly four symbols.
  if (text.size() % 4 != 0) return fail("invalid base64 length " + std::to_string(text.size()));
  std::string out;
  // This is an upper bound, reached when there is no padding.
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // "=" is taken only as the third or fourth symbol of the last group. It shifts in zero bits
      // so that the byte positions stay the same.
      if (c == '=' && last && j >= 2) {
        ++pad;
        group <<= 6;
        continue;
      }
      // A symbol after padding, or "=" where it may not stand.
      if (pad > 0 || c == '=') return fail(bad_symbol(i + j));
      const std::int8_t v = kTable[static_cast<unsigned char>(c)];
      if (v < 0) return fail(bad_symbol(i + j));
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>(group >> 16));
    // Two "=" leave one byte and one "=" leaves two.
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
    // The bits that padding leaves over must be zero.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
      return fail(bad_symbol(i + 3 - static_cast<std::size_t>(pad)));
    }
  }
  return out;
}

}  // namespace norvane
