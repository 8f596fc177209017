#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// The game vendor's profile service; tests point it at a loopback server.
inline constexpr std::string_view DEFAULT_PROFILE_SERVICE = "https://sessionserver.mojang.com";

// The player's skin address (https), or none on any failure.
std::optional<std::string> fetch_skin_url(std::string_view id,
                                          std::string_view service = DEFAULT_PROFILE_SERVICE);

// The profile address for a player id: every "-" dropped, nothing else changed.
std::string profile_lookup_url(std::string_view id, std::string_view service = DEFAULT_PROFILE_SERVICE);

// The skin address inside a profile text, "http://" turned into "https://"; none when anything
// on the way is missing, mistyped or invalid.
std::optional<std::string> skin_url_from_profile(std::string_view profile_text);

}  // namespace norvane
