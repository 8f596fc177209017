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

}  // namespace norvane
