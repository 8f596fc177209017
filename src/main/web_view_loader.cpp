/*
 * Places the loader library the program carries into the data folder, writing it only when no file
 * of the same size is there.
 */
#include "main/web_view_loader.h"

#include <string_view>

#include "platform/file.h"

namespace norvane {

std::filesystem::path web_view_loader_path(const std::filesystem::path& data_dir) {
  return data_dir / "bin" / "WebView2Loader.dll";
}

bool place_web_view_loader(const std::filesystem::path& target, std::span<const std::uint8_t> image) {
  if (auto info = platform::file_info(target); info && info->size == image.size()) return false;
  (void)platform::create_folders(target.parent_path());  // a failure shows in the write
  // The image is written to "<target>.tmp" first, and the result is whether replace_file reports
  // the move onto the target.
  auto temp = target;
  temp += ".tmp";
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  return platform::replace_file(target, temp, bytes).renamed;
}

}  // namespace norvane
