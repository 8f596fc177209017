#pragma once

// The web view's loader library that the Windows program carries inside itself and loads from the
// data folder before the window exists, so that no copy needs to lie beside the executable.

#include <cstdint>
#include <filesystem>
#include <span>

namespace norvane {

// WebView2Loader.dll (x64) of the WebView2 SDK the build used, byte for byte; empty in a build
// whose window needs no loader (Linux).
extern const std::span<const std::uint8_t> WEBVIEW2_LOADER_IMAGE;

// "bin/WebView2Loader.dll" in the data folder.
std::filesystem::path web_view_loader_path(const std::filesystem::path& data_dir);

// Writes `image` to `target`, with every missing folder, unless a file of the image's size is there
// already: the size is the only test, so a file of that size stays as it is. Gives whether it wrote;
// a failure is left for the window's creation to report.
bool place_web_view_loader(const std::filesystem::path& target, std::span<const std::uint8_t> image);

}  // namespace norvane
