#pragma once

// The fixed description the window shell builds the application from: identity, the one window,
// the permission list, the window icon and the embedded page files.

#include <cstdint>
#include <span>
#include <string_view>

#include "main/assets.h"
#include "platform/shell.h"

namespace norvane {

inline constexpr std::string_view PRODUCT_NAME = "Norvane Launcher";
inline constexpr std::string_view APP_VERSION = "0.2.0";
inline constexpr std::string_view APP_IDENTIFIER = "dev.talvik.norvane.launcher";
inline constexpr std::string_view PACKAGE_NAME = "norvane-launcher";
inline constexpr std::string_view MAIN_WINDOW = "main";

// The application configuration over the given page files and icon (EMBEDDED_ASSETS and
// EMBEDDED_ICON in the program).
platform::ShellConfig app_context(AssetTable assets, std::span<const std::uint8_t> icon = EMBEDDED_ICON);

}  // namespace norvane
