/*
 * Tests that app_context builds the app identity, one main window, its permission list, the icon
 * and a page server from an asset table and an icon file, and that icon_image picks one image out
 * of an ICO container for a requested size. The ico helper assembles ICO bytes from known images,
 * so each test can predict exactly which bytes icon_image should return. Images that begin with
 * kPngSig count as PNG; any other image is treated as a bitmap. Each test builds its own context,
 * and no state is shared between tests.
 */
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
// Five bytes cannot hold an ICO header plus even one 16-byte directory entry, so icon_image yields
// nothing for kIcon.
const std::uint8_t kIcon[] = {0, 0, 1, 0, 9};

// An ICO file of the given images (width, image bytes); a width of 256 is stored as 0.
std::vector<std::uint8_t> ico(const std::vector<std::pair<int, std::string>>& images) {
  std::vector<std::uint8_t> out;
  // Appends the low n bytes of v, least significant first; for example, put(0x0102, 2) appends
  // 0x02 and then 0x01.
  auto put = [&out](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(0, 2);
  put(1, 2);
  put(static_cast<std::uint32_t>(images.size()), 2);
  // Image data starts after the 6-byte header and one 16-byte entry per image; with four images,
  // the first image sits at 6 + 64 = 70.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& [width, bytes] : images) {
    put(width == 256 ? 0 : width, 1);
    // The height byte repeats the width, so every image is square.
    put(width == 256 ? 0 : width, 1);
    put(0, 2);
    put(1, 2);
    put(32, 2);
    put(static_cast<std::uint32_t>(bytes.size()), 4);
    put(offset, 4);
    // Each offset advances by the previous image's size, so the data lands in directory order.
    offset += static_cast<std::uint32_t>(bytes.size());
  }
  // All the data follows the whole directory, which matches the offsets computed above.
  for (const auto& [width, bytes] : images) out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

const std::string kPngSig = "\x89PNG\r\n\x1a\n";
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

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
    // Window labels match exactly too, so "Main" is not "main".
    EXPECT_FALSE(permission_granted(list, "Main", p.key)) << p.key;
    EXPECT_FALSE(permission_granted(list, "", p.key)) << p.key;
    EXPECT_EQ(p.windows, std::vector<std::string>{"main"}) << p.key;
  }
  // Kept ordered by key, each key once.
  std::vector<std::string> keys;
  for (const auto& p : list) keys.push_back(p.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // On a sorted list, adjacent_find returns end only when no two neighbours are equal, which rules
  // out duplicate keys.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  // The shell's defaults are all there.
  for (const auto& key : platform::default_permission_keys()) {
    EXPECT_TRUE(permission_granted(list, "main", key)) << key;
  }
}

TEST(IconImage, ChoosesTheImageForTheSize) {
  // The directory is deliberately out of size order, so the choice cannot rely on an image's
  // position.
  auto file = ico({{16, kPngSig + "16"}, {256, kPngSig + "256"}, {32, kPngSig + "32"}, {48, kPngSig + "48"}});
  // An exact size wins; otherwise the smallest larger image is chosen: 24 gets 32, 64 gets 256 (48
  // is too small) and 1 gets 16. A size above every image, such as 300, gets the largest, 256.
  struct Case {
    int size;
    std::string image;
  } cases[] = {
      {32, kPngSig + "32"}, {16, kPngSig + "16"}, {24, kPngSig + "32"}, {64, kPngSig + "256"},
      {300, kPngSig + "256"}, {1, kPngSig + "16"},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_image(file, c.size), bytes_of(c.image)) << c.size;
}

TEST(IconImage, BitmapImageBecomesAnIcoOfItsOwn) {
  // "DIB-32" lacks the PNG signature, so it is treated as a bitmap.
  auto file = ico({{16, kPngSig + "16"}, {32, "DIB-32"}});
  auto one = icon_image(file, 32);
  // The bitmap comes back wrapped as a one-image ICO whose data sits at offset 6 + 16 = 22.
  EXPECT_EQ(one, ico({{32, "DIB-32"}}));
}

TEST(IconImage, UnreadableFilesGiveNoIcon) {
  auto good = ico({{32, kPngSig + "32"}});
  // Dropping three bytes makes the entry's size and offset run past the end of the file.
  std::vector<std::uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<std::uint8_t> not_ico = bytes_of(kPngSig + "plain png");
  for (const auto& file : {std::vector<std::uint8_t>{}, truncated, not_ico,
                           std::vector<std::uint8_t>(std::begin(kIcon), std::end(kIcon)), ico({})}) {
    EXPECT_TRUE(icon_image(file, 32).empty());
  }
}

TEST(AppContext, ServesTheGivenPageFilesAndIcon) {
  auto file = ico({{16, kPngSig + "16"}, {32, kPngSig + "32"}});
  auto c = app_context(kTable, file);
  // With a 16 and a 32 image available, the context keeps the 32 one.
  EXPECT_EQ(c.icon, bytes_of(kPngSig + "32"));
  ASSERT_TRUE(c.pages);
  auto page = c.pages("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "Norvane 런처\n");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_FALSE(c.pages("/app.js").has_value());
}

}  // namespace
}  // namespace norvane
