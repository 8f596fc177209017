#include "prism/account.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/paths.h"

namespace norvane {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<Account> read_prism_account() {
  std::ifstream in(prism_dir() / "accounts.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad() || !valid_utf8(text)) return std::nullopt;

  // Prism may be writing the file right now: a cut-off document simply reads as no account.
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  const json::Value* accounts_value = doc->find("accounts");
  if (accounts_value == nullptr) return std::nullopt;
  const json::Array* accounts = accounts_value->as_array();
  if (accounts == nullptr || accounts->empty()) return std::nullopt;

  const json::Value* chosen = &accounts->front();
  for (const auto& a : *accounts) {
    const json::Value* active = a.find("active");
    if (active != nullptr && active->as_bool() != nullptr && *active->as_bool()) {
      chosen = &a;
      break;
    }
  }

  // No fall-back to another account: the one Prism would use decides.
  const json::Value* profile = chosen->find("profile");
  if (profile == nullptr || !profile->is_object()) return std::nullopt;
  const json::Value* name = profile->find("name");
  if (name == nullptr || name->as_string() == nullptr || name->as_string()->empty()) return std::nullopt;
  const json::Value* id = profile->find("id");
  std::string id_text = (id != nullptr && id->as_string() != nullptr) ? *id->as_string() : std::string();
  return Account{*name->as_string(), std::move(id_text)};
}

}  // namespace norvane
