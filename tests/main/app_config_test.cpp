#include "main/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace norvane {
namespace {

using platform::permission_granted;

// "Norvane 런처\n", compressed by the brotli tool.
const std::uint8_t kPage[] = {0x0f, 0x07, 0x80, 0x4e, 0x6f, 0x72, 0x76, 0x61, 0x6e, 0x65,
                              0x20, 0xeb, 0x9f, 0xb0, 0xec, 0xb2, 0x98, 0x0a, 0x03};
const EmbeddedAsset kTable[] = {{"/index.html", kPage}};
const std::uint8_t kIcon[] = {0, 0, 1, 0, 9};

TEST(AppContext, Identity) {
  auto c = app_context(kTable, kIcon);
  EXPECT_EQ(c.app.product_name, "Norvane Launcher");
  EXPECT_EQ(c.app.version, "0.2.0");
  EXPECT_EQ(c.app.identifier, "dev.talvik.norvane.launcher");
  EXPECT_EQ(c.app.package_name, "norvane-launcher");
}

TEST(AppContext, OneFramelessFixedWindowNamedMain) {
  auto c = app_context(kTable, kIcon);
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Norvane II");
  EXPECT_EQ(w.width, 960);
  EXPECT_EQ(w.height, 600);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximizable);
  EXPECT_TRUE(w.minimizable);
  EXPECT_TRUE(w.closable);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focus);
  EXPECT_FALSE(w.zoom_hotkeys);
}

TEST(AppContext, PermissionsGrantTheMainWindowMinimiseAndDragOnly) {
  auto c = app_context(kTable, kIcon);
  const auto& list = c.permissions;

  for (const char* key : {"plugin:window|minimize", "plugin:window|start_dragging", "plugin:event|listen",
                          "plugin:event|unlisten"}) {
    EXPECT_TRUE(permission_granted(list, "main", key)) << key;
  }
  for (const char* key : {"plugin:window|close", "plugin:window|hide", "plugin:window|show",
                          "plugin:window|set_size", "plugin:window|set_position", "plugin:window|maximize",
                          "plugin:window|toggle_maximize", "plugin:window|set_title", "plugin:window|set_focus",
                          "plugin:window|destroy", "plugin:window|minimize ", "PLUGIN:WINDOW|MINIMIZE", ""}) {
    EXPECT_FALSE(permission_granted(list, "main", key)) << key;
  }
  // Another window gets nothing at all.
  for (const auto& p : list) {
    EXPECT_FALSE(permission_granted(list, "other", p.key)) << p.key;
    EXPECT_FALSE(permission_granted(list, "Main", p.key)) << p.key;
    EXPECT_FALSE(permission_granted(list, "", p.key)) << p.key;
    EXPECT_EQ(p.windows, std::vector<std::string>{"main"}) << p.key;
  }
  // Kept ordered by key, each key once.
  std::vector<std::string> keys;
  for (const auto& p : list) keys.push_back(p.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // The shell's defaults are all there.
  for (const auto& key : platform::default_permission_keys()) {
    EXPECT_TRUE(permission_granted(list, "main", key)) << key;
  }
}

TEST(AppContext, ServesTheGivenPageFilesAndIcon) {
  auto c = app_context(kTable, kIcon);
  EXPECT_EQ(c.icon, std::vector<std::uint8_t>(std::begin(kIcon), std::end(kIcon)));
  ASSERT_TRUE(c.pages);
  auto page = c.pages("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "Norvane 런처\n");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_FALSE(c.pages("/app.js").has_value());
}

}  // namespace
}  // namespace norvane
