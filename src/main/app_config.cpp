/*
 * Builds the shell's application configuration and extracts one image from an ICO file for the
 * window icon. icon_image reads the ICO header and directory as little-endian fields and keeps
 * entries whose data lies inside the file. It picks the best width for the requested size,
 * returning PNG data as stored or wrapping a bitmap in a one-entry ICO. app_context fills in the
 * identity, the single window, the sorted permission list limited to the main window, the icon,
 * and a page callback that serves embedded assets.
 */
#include "main/app_config.h"

#include <algorithm>
#include <string>

namespace norvane {

namespace {

// Reads n bytes starting at `at`, least significant first: bytes 01 02 give 0x0201.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> icon_image(std::span<const std::uint8_t> ico, int size) {
  // The 6-byte header holds a reserved 0, the type 1 and the entry count.
  if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return {};
  std::size_t count = le(ico, 4, 2);
  // Each directory entry is 16 bytes after the header, so two entries need at least 38 bytes.
  if (count == 0 || ico.size() < 6 + 16 * count) return {};

  struct Entry {
    int width;
    std::size_t at;  // the directory entry's offset
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 6 + 16 * i;
    // Bytes 8 to 11 of an entry give the image length and bytes 12 to 15 its offset. Reading them
    // as 64-bit keeps offset + length from wrapping.
    std::uint64_t length = le(ico, at + 8, 4), offset = le(ico, at + 12, 4);
    if (length == 0 || offset + length > ico.size()) continue;
    // A width byte of 0 stands for 256.
    entries.push_back({ico[at] == 0 ? 256 : ico[at], at});
  }
  if (entries.empty()) return {};

  const Entry* best = nullptr;
  // Example for size 32 with widths 16, 48, 32: 16 is taken first, then 48 because it is larger,
  // then 32 because it is large enough and smaller. On equal widths the earlier entry stays.
  for (const auto& e : entries) {
    bool better;
    if (best == nullptr) {
      better = true;
    } else if (best->width < size) {
      better = e.width > best->width;  // nothing large enough yet: the largest so far
    } else {
      better = e.width >= size && e.width < best->width;  // the smallest that is large enough
    }
    if (better) best = &e;
  }

  std::size_t length = le(ico, best->at + 8, 4), offset = le(ico, best->at + 12, 4);
  // Kept entries lie within the file, so this subspan stays in bounds.
  auto image = ico.subspan(offset, length);
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (image.size() >= 8 && std::equal(image.begin(), image.begin() + 8, std::begin(kPng))) {
    return {image.begin(), image.end()};
  }
  std::vector<std::uint8_t> out;
  // New header: reserved 0, type 1, one entry. The first 12 bytes of the chosen entry (everything
  // up to its offset) are copied after it.
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  out.insert(out.end(), ico.begin() + static_cast<std::ptrdiff_t>(best->at),
             ico.begin() + static_cast<std::ptrdiff_t>(best->at + 12));
  // The image starts right after the 6-byte header and the single 16-byte entry: 6 + 16 = 22.
  put_le(out, 22, 4);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

platform::ShellConfig app_context(AssetTable assets, std::span<const std::uint8_t> icon) {
  platform::ShellConfig c;
  c.app = {std::string(PRODUCT_NAME), std::string(APP_VERSION), std::string(APP_IDENTIFIER), std::string(PACKAGE_NAME)};

  // Only these differ from the shell's defaults; the label, the page and the height are its own.
  platform::WindowSettings w;
  w.title = "Norvane II";
  w.width = 960;
  w.center = true;
  w.decorations = false;
  w.resizable = false;
  w.maximizable = false;
  c.windows.push_back(std::move(w));

  // The shell's defaults plus the page's minimise button and drag handle, for the window "main" only.
  std::vector<std::string> keys = platform::default_permission_keys();
  keys.push_back("plugin:window|minimize");
  keys.push_back("plugin:window|start_dragging");
  // Sorting makes the final order independent of where the two added keys were appended.
  std::sort(keys.begin(), keys.end());
  for (auto& k : keys) c.permissions.push_back({std::move(k), {std::string(MAIN_WINDOW)}});

  c.icon = icon_image(icon, ICON_SIZE);
  c.icon_resource = ICON_RESOURCE;
  // The callback copies the table span, not the files. Each request decompresses again, and none
  // means the page file is not found.
  c.pages = [assets](std::string_view path) -> std::optional<platform::PageFile> {
    auto a = serve_asset(assets, path);
    if (!a) return std::nullopt;
    return platform::PageFile{std::move(a->body), std::move(a->content_type)};
  };
  return c;
}

}  // namespace norvane
