#include "main/app_config.h"

#include <algorithm>
#include <string>

namespace norvane {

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
  std::sort(keys.begin(), keys.end());
  for (auto& k : keys) c.permissions.push_back({std::move(k), {std::string(MAIN_WINDOW)}});

  c.icon.assign(icon.begin(), icon.end());
  c.pages = [assets](std::string_view path) -> std::optional<platform::PageFile> {
    auto a = serve_asset(assets, path);
    if (!a) return std::nullopt;
    return platform::PageFile{std::move(a->body), std::move(a->content_type)};
  };
  return c;
}

}  // namespace norvane
