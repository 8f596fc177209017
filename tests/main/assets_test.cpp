/*
 * Tests brotli_decompress on whole and damaged streams, content_type_for's mapping from extension
 * to type, exact-path lookup in serve_asset, and the build's EMBEDDED_ASSETS table. The last test
 * reads the NORVANE_ASSET_SOURCES listing, where each line holds a key and a source path separated
 * by a tab. It requires each embedded entry to decompress to its source file, and the table to
 * hold the same keys in the same order as the listing.
 */
#include "main/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace norvane {
namespace {

// Each int is narrowed to a byte, so tables can be written as plain int literals.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// "Norvane 런처\n", compressed by the brotli tool.
const std::vector<std::uint8_t> kSmall = bytes({0x0f, 0x07, 0x80, 0x4e, 0x6f, 0x72, 0x76, 0x61, 0x6e, 0x65, 0x20, 0xeb,
                                                0x9f, 0xb0, 0xec, 0xb2, 0x98, 0x0a, 0x03});
// "norvane" 30,000 times (210,000 bytes: more than one output buffer).
const std::vector<std::uint8_t> kLarge = bytes({0x5f, 0x4f, 0x34, 0x83, 0xdf, 0x48, 0x55, 0xfb, 0x4b, 0xb7, 0x37, 0xb9,
                                                0x0c, 0x2b, 0xb3, 0x8b, 0xdb, 0x22, 0x81, 0x03, 0x2c, 0x03, 0x7a, 0x02});

TEST(BrotliDecompress, DecodesWholeStreams) {
  EXPECT_EQ(brotli_decompress(kSmall), "Norvane 런처\n");
  std::string many;
  for (int i = 0; i < 30000; ++i) many += "norvane";
  EXPECT_EQ(brotli_decompress(kLarge), many);
  // A complete stream that carries no data decodes to an empty string, not an error.
  EXPECT_EQ(brotli_decompress(bytes({0x3f})), "");
}

TEST(BrotliDecompress, RefusesDamagedStreams) {
  std::vector<std::uint8_t> truncated(kSmall.begin(), kSmall.end() - 1);
  std::vector<std::uint8_t> padded = kSmall;
  // A byte after the end of the stream counts as damage, so the whole input must be consumed.
  padded.push_back(0);
  std::vector<std::uint8_t> garbage = bytes({0xff, 0xff, 0xff, 0xff});
  for (const auto& stream : {truncated, padded, garbage, std::vector<std::uint8_t>{}}) {
    auto r = brotli_decompress(stream);
    // The message is built only when the assertion fails, which is exactly when r holds a value,
    // so dereferencing it is valid.
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_TRUE(r.error().starts_with("brotli: ")) << r.error();
  }
}

TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/logo.png", "image/png"},
      {"/bg.jpg", "image/jpeg"},
      {"/BG.JPEG", "image/jpeg"},
      {"/fonts/PretendardVariable.woff2", "font/woff2"},
      {"/fonts/LICENSE.txt", "text/plain"},
      {"/fonts.d/README", "application/octet-stream"},
      {"/archive.zip", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(ServeAsset, FindsByExactPath) {
  // "/broken.js" holds only the first five bytes of a stream, so serving it fails instead of
  // returning a partial body.
  const EmbeddedAsset table[] = {{"/index.html", kSmall}, {"/broken.js", std::span(kSmall).first(5)}};
  auto page = serve_asset(table, "/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, "Norvane 런처\n");
  EXPECT_EQ(page->content_type, "text/html");
  // No slash is added, no case is folded and no trailing slash is stripped.
  for (const char* missing : {"index.html", "/INDEX.HTML", "/index.html/", "/", "", "/broken.js"}) {
    EXPECT_FALSE(serve_asset(table, missing).has_value()) << missing;
  }
}

// Each file the build embedded comes out byte for byte as the file it was made from.
TEST(EmbeddedAssets, EveryPageFileDecompressesToItsSource) {
  std::ifstream listing(NORVANE_ASSET_SOURCES);
  ASSERT_TRUE(listing) << NORVANE_ASSET_SOURCES;
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(listing, line)) {
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string key = line.substr(0, tab);
    std::string source = line.substr(tab + 1);
    keys.push_back(key);
    SCOPED_TRACE(key);
    const EmbeddedAsset* a = find_asset(EMBEDDED_ASSETS, key);
    ASSERT_NE(a, nullptr);
    auto body = brotli_decompress(a->stored);
    ASSERT_TRUE(body.has_value()) << body.error();
    EXPECT_TRUE(*body == testing::read_file(source)) << "differs from " << source;
    // Every embedded file must map to a known content type.
    EXPECT_NE(content_type_for(key), "application/octet-stream");
  }
  std::vector<std::string> table_keys;
  for (const auto& a : EMBEDDED_ASSETS) table_keys.emplace_back(a.path);
  // The table must list exactly the listing's keys, in the listing's order, with no extras.
  EXPECT_EQ(table_keys, keys);
}

}  // namespace
}  // namespace norvane
