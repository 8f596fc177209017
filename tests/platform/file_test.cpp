/*
 * Tests the platform file layer: joining UTF-8 relative paths onto a base path, a held Folder that
 * looks up and opens files by relative path, InputFile reading in blocks until a zero-length read,
 * and 64-bit seeking on C streams. Each test builds its files in a TempDir. It checks results
 * against std::filesystem or direct calls such as file_info, and checks failures against the
 * shared kOsErrors texts.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/path_text.h"
#include "support/test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Appends each read's count of bytes until a read returns zero. A failed read is recorded as a
// test failure and returns what was gathered so far. With block 2 and "hello", the reads give 2,
// 2, 1, then 0.
std::string read_all(InputFile& file, std::size_t block) {
  std::string out, buf(block, '\0');
  for (;;) {
    auto got = file.read(buf);
    EXPECT_TRUE(got) << (got ? 0 : got.error());
    if (!got || *got == 0) return out;
    out.append(buf.data(), *got);
  }
}

// Joined as one text, the path is the one that joining part by part gives, parts included.
TEST(JoinUtf8, JoinsAndExtendsAsPartByPart) {
  // Uses the platform's own separator, so each relative text holds real path parts.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  struct Case {
    fs::path base;
    std::string rel;
  } cases[] = {
      {fs::path("/data") / "game", "mods" + sep + "a.jar"},
      {path_from_utf8("/노르베인/게임/"), "config" + sep + "설정.txt"},
      {fs::path(), "a.jar"},
      {fs::path("game"), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const fs::path joined = join_utf8(c.base, c.rel);
    const fs::path expected = c.base / path_from_utf8(c.rel);
    EXPECT_EQ(joined.native(), expected.native());
    // Compares part by part as well as by native text, so a join that gives the same text but
    // different parts still fails.
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), expected.begin(), expected.end()));
    // The suffix goes on the filename alone: ".../mods/a.jar" becomes ".../mods/a.jar.dl" in the
    // same folder.
    const fs::path partial = with_suffix(joined, ".dl");
    EXPECT_EQ(partial.native(), (fs::path(expected) += ".dl").native());
    EXPECT_EQ(partial.parent_path(), expected.parent_path());
    EXPECT_EQ(path_to_utf8(partial.filename()), path_to_utf8(expected.filename()) + ".dl");
  }
}

TEST(Folder, LooksAtAndOpensFilesBelowItByRelativePath) {
  TempDir dir;
  write_file(dir / "sub/a.txt", "hello");
  fs::create_directories(dir / "sub/inner");
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder) << folder.error();

  auto info = folder->info("sub/a.txt");
  ASSERT_TRUE(info) << info.error();
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->size, 5u);
  auto direct = file_info(dir / "sub/a.txt");
  ASSERT_TRUE(direct);
  // Looking through the held folder must give the same time as by path, down to the nanosecond.
  EXPECT_EQ(direct->mtime_s, info->mtime_s);
  EXPECT_EQ(direct->mtime_ns, info->mtime_ns);
  auto inner = folder->info("sub/inner");
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->regular);

  auto file = folder->open_file("sub/a.txt");
  ASSERT_TRUE(file) << file.error();
  // A block of 2 forces several reads and the zero read at the end.
  EXPECT_EQ(read_all(*file, 2), "hello");
  auto open_info = file->info();
  ASSERT_TRUE(open_info);
  EXPECT_EQ(open_info->size, 5u);

  const auto& errors = testing::kOsErrors;
  EXPECT_EQ(folder->info("missing").error(), errors.missing);
  EXPECT_EQ(folder->open_file("sub/missing").error(), errors.missing);
  // A path that runs through a regular file gives its own error, not missing.
  EXPECT_EQ(folder->info("sub/a.txt/x").error(), errors.file_on_the_way);
  EXPECT_EQ(Folder::open(dir / "sub/a.txt").error(), errors.not_a_folder);
  EXPECT_EQ(Folder::open(dir / "missing").error(), errors.missing);
  EXPECT_EQ(file_info(dir / "missing").error(), errors.missing);
}

TEST(Folder, FollowsLinksBelowIt) {
  TempDir dir;
  write_file(dir / "sub/a.txt", "hello");
  // The target "a.txt" is taken from the link's folder, so the link points at sub/a.txt.
  NORVANE_SYMLINK("a.txt", dir / "sub/link", false);
  auto folder = Folder::open(dir.path());
  ASSERT_TRUE(folder) << folder.error();
  auto linked = folder->info("sub/link");
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->regular) << "links are followed";
  EXPECT_EQ(linked->size, 5u);
}

TEST(InputFile, ReadsToTheEndAndReportsFolders) {
  TempDir dir;
  // 3 * 65536 + 17 bytes: with 65536-byte blocks, three full reads, then 17 bytes, then zero.
  std::string big(3 * 65'536 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + (i >> 8));
  write_file(dir / "big", big);
  auto file = InputFile::open(dir / "big");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(read_all(*file, 65'536), big);

  // On Linux a folder opens for reading and the read is what fails; Windows refuses the open.
  auto folder = InputFile::open(dir.path());
  if (testing::kOnWindows) {
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), testing::kOsErrors.folder_read);
  } else {
    ASSERT_TRUE(folder);
    char buf[8];
    EXPECT_EQ(folder->read(buf).error(), testing::kOsErrors.folder_read);
  }
  EXPECT_EQ(InputFile::open(dir / "missing").error(), testing::kOsErrors.missing);
}

// Archives past 2 GiB: a stream is positioned and its size read with 64-bit offsets (the C
// library's long is 32 bits on Windows). The file is sparse: nothing but its last bytes is written.
TEST(SeekFile, ReachesOffsetsPastTwoGibibytes) {
  TempDir dir;
  // 2 << 30 is 2147483648, so the mark is 2147483651.
  constexpr std::uint64_t kMark = (std::uint64_t{2} << 30) + 3;  // past what a 32-bit long holds
  {
    std::FILE* f = open_file(dir / "big.zip", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(seek_file(f, kMark));
    std::fputs("PK", f);
    ASSERT_TRUE(close_file(f));
  }
  std::FILE* f = open_file(dir / "big.zip", "rb");
  ASSERT_NE(f, nullptr);
  // "PK" written at the mark makes the size kMark + 2.
  EXPECT_EQ(stream_size(f), kMark + 2);
  ASSERT_TRUE(seek_file(f, kMark));
  char two[2] = {};
  EXPECT_EQ(std::fread(two, 1, 2, f), 2u);
  EXPECT_EQ(std::string(two, 2), "PK");
  ASSERT_TRUE(seek_file(f, 1));
  // Everything before the mark was never written, so it reads back as zero bytes.
  EXPECT_EQ(std::fgetc(f), 0);
  std::fclose(f);
}

}  // namespace
}  // namespace norvane::platform
