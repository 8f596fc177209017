/*
 * Builds a profile-service address from a player id, fetches that profile over HTTP and extracts
 * the skin address from it. The profile JSON has a "properties" array; its "textures" entry holds
 * a base64 value that decodes to a second JSON document, whose textures.SKIN.url is the address.
 * Each step returns none as soon as a piece is missing, mistyped or fails to parse or decode.
 */
#include "core/skin.h"

#include "core/base64.h"
#include "core/http.h"
#include "base/json.h"

namespace norvane {

namespace {

// Scans "properties" in order and returns the first element whose "name" is the string "textures";
// nullptr when "properties" is absent, not an array, or holds no such entry.
const json::Value* textures_property(const json::Value& profile) {
  const json::Value* properties = profile.find("properties");
  if (properties == nullptr || !properties->is_array()) return nullptr;
  for (const json::Value& p : *properties->as_array()) {
    const json::Value* name = p.find("name");
    if (name != nullptr && name->as_string() != nullptr && *name->as_string() == "textures") return &p;
  }
  return nullptr;
}

std::string upgrade_http(std::string_view url) {
  constexpr std::string_view from = "http://";
  std::string out;
  out.reserve(url.size() + 8);
  for (;;) {
    auto at = url.find(from);
    if (at == std::string_view::npos) break;
    out.append(url.substr(0, at));
    out.append("https://");
    url.remove_prefix(at + from.size());
  }
  out.append(url);
  return out;
}

}  // namespace

// The service text is used as given, so it must not end in "/": "ab-cd" under service S gives
// "S/session/minecraft/profile/abcd".
std::string profile_lookup_url(std::string_view id, std::string_view service) {
  std::string url(service);
  url += "/session/minecraft/profile/";
  for (char c : id) {
    if (c != '-') url.push_back(c);
  }
  return url;
}

std::optional<std::string> skin_url_from_profile(std::string_view profile_text) {
  auto profile = json::parse(profile_text);
  if (!profile) return std::nullopt;
  const json::Value* property = textures_property(*profile);
  if (property == nullptr) return std::nullopt;
  const json::Value* value = property->find("value");
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  auto decoded = base64_decode(*value->as_string());
  if (!decoded) return std::nullopt;
  auto textures = json::parse(*decoded);
  if (!textures) return std::nullopt;
  const json::Value* url = textures->find("textures");
  if (url != nullptr) url = url->find("SKIN");
  if (url != nullptr) url = url->find("url");
  if (url == nullptr || url->as_string() == nullptr) return std::nullopt;
  return upgrade_http(*url->as_string());
}

std::optional<std::string> fetch_skin_url(std::string_view id, std::string_view service) {
  auto text = http_get_text(profile_lookup_url(id, service));
  if (!text) return std::nullopt;
  return skin_url_from_profile(*text);
}

}  // namespace norvane
