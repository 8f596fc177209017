#pragma once

// The fixed description the window shell builds the application from: identity, the one window,
// the permission list, the window icon and the embedded page files.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "main/assets.h"
#include "platform/shell.h"

namespace norvane {

inline constexpr std::string_view PRODUCT_NAME = "Norvane Launcher";
inline constexpr std::string_view APP_VERSION = "0.2.0";
inline constexpr std::string_view APP_IDENTIFIER = "dev.talvik.norvane.launcher";
inline constexpr std::string_view PACKAGE_NAME = "norvane-launcher";
inline constexpr std::string_view MAIN_WINDOW = "main";

// The executable's icon group resource, which the Windows window shows.
inline constexpr int ICON_RESOURCE = 32512;

// The window icon's size in pixels: the desktop's usual size for a window's icon.
inline constexpr int ICON_SIZE = 32;

// The image of an ICO file that suits `size` pixels, as an image file of its own: its own size when
// present, else the next larger, else the largest. A PNG image comes out as it is stored, a bitmap
// image as an ICO file holding only it. Empty when `ico` is no readable ICO file.
std::vector<std::uint8_t> icon_image(std::span<const std::uint8_t> ico, int size);

// The application configuration over the given page files and icon (EMBEDDED_ASSETS and
// EMBEDDED_ICON in the program).
platform::ShellConfig app_context(AssetTable assets, std::span<const std::uint8_t> icon = EMBEDDED_ICON);

}  // namespace norvane
