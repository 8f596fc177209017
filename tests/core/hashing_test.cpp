/*
 * Checks SHA-1 of files and of bytes fed in pieces against known digests and against
 * testing::sha1_hex_of. It covers files that cross the 1 MiB read blocks, unreadable paths, a
 * clean start after a failure, and an already-open file hashed from its current position.
 */
#include "core/hashing.h"

#include <gtest/gtest.h>

#include "platform/system.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using testing::TempDir;

TEST(Sha1FileHex, HashesWholeFilesAcrossBlocks) {
  TempDir dir;
  std::string big;
  // Past two 1 MiB blocks, ending inside the third.
  for (unsigned i = 0; big.size() < 2 * 1'048'576 + 12'345; ++i) big.push_back(static_cast<char>((i * 131) ^ (i >> 9)));
  struct Case {
    std::string name, content, want;
  } cases[] = {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"million-a", std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"one-block", std::string(1'048'576, 'b'), testing::sha1_hex_of(std::string(1'048'576, 'b'))},
      {"big", big, testing::sha1_hex_of(big)},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / c.name, c.content);
    auto got = sha1_file_hex(dir / c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Sha1FileHex, GivesTheSystemsTextForUnreadablePaths) {
  TempDir dir;
  auto missing = sha1_file_hex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), platform::os_error_text(testing::kOsCodes.no_such_file));
  // Hashing a folder as a file must give the system's own error text, not a text of the hashing
  // code.
  auto folder = sha1_file_hex(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), platform::os_error_text(testing::kOsCodes.folder_as_file));
}

TEST(Sha1FileHex, StartsAfreshAfterAFailureAndFromWhereAnOpenFileStands) {
  TempDir dir;
  testing::write_file(dir / "abc", "abc");
  // The same thread's digest and block serve the next file as if new.
  ASSERT_FALSE(sha1_file_hex(dir.path()));
  EXPECT_EQ(sha1_file_hex(dir / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");

  testing::write_file(dir / "xabc", "xabc");
  auto file = platform::InputFile::open(dir / "xabc");
  ASSERT_TRUE(file);
  char skip[1];
  ASSERT_EQ(file->read(skip), 1u);
  // The byte already read is not hashed again: hashing goes from where the open file stands, so
  // "xabc" with "x" consumed hashes as "abc".
  EXPECT_EQ(sha1_file_hex(*file), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, DigestsBytesGivenInPiecesAndStartsAnewAfterEachDigest) {
  Sha1 digest;
  // Nothing fed gives the digest of the empty input.
  EXPECT_EQ(digest.hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  digest.update("a");
  digest.update("");
  digest.update("bc");
  EXPECT_EQ(digest.hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  digest.update("abc");
  // hex() starts the digest anew, so after the previous hex() only this "abc" is counted.
  EXPECT_EQ(digest.hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  digest.update("dropped");
  // reset() throws away "dropped" without producing a digest.
  digest.reset();
  digest.update("abc");
  EXPECT_EQ(digest.hex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace norvane
