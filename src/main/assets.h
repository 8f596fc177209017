#pragma once

// The page files built into the executable, each one Brotli stream, decompressed when the page asks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane {

struct EmbeddedAsset {
  std::string_view path;                 // below the page folder, with a leading "/": "/index.html"
  std::span<const std::uint8_t> stored;  // one Brotli stream holding the whole file
};
using AssetTable = std::span<const EmbeddedAsset>;

// The page files of the "ui" folder and the font, as the build embedded them.
extern const AssetTable EMBEDDED_ASSETS;
// The window icon (icons/icon.ico) as stored in the project; empty when the build had none.
extern const std::span<const std::uint8_t> EMBEDDED_ICON;

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

// The whole content of one Brotli stream; an error for a damaged, truncated or padded stream.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream);

// The usual content type of a file's extension; "application/octet-stream" for any other.
std::string_view content_type_for(std::string_view path);

struct ServedAsset {
  std::string body;
  std::string content_type;
};
// The file at `path` decompressed, with its content type; none when the table has no such file
// or its stream cannot be decompressed.
std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path);

}  // namespace norvane
