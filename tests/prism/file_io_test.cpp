/*
 * Checks the whole-file helpers: reading returns the exact bytes and tells a missing path from one
 * that cannot be read, and writing replaces earlier content or returns the system's error text.
 */
#include "prism/file_io.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ReadWholeFile, TellsMissingFromUnreadable) {
  TempDir dir;
  // A NUL, a CR LF and 20000 more bytes show that reading is binary and is not cut short at a NUL.
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(20000, 'x');
  write_file(dir / "f", bytes);
  FileBytes read = read_whole_file(dir / "f");
  EXPECT_EQ(read.outcome, FileBytes::Outcome::Ok);
  EXPECT_EQ(read.bytes, bytes);

  EXPECT_EQ(read_whole_file(dir / "none").outcome, FileBytes::Outcome::Missing);
  // A path below a regular file also counts as Missing, not as Failed.
  EXPECT_EQ(read_whole_file(dir / "f" / "below").outcome, FileBytes::Outcome::Missing);

  fs::create_directories(dir / "folder");
  read = read_whole_file(dir / "folder");
  EXPECT_EQ(read.outcome, FileBytes::Outcome::Failed);
  EXPECT_NE(read.error.find("(os error "), std::string::npos) << read.error;
}

TEST(WriteWholeFile, ReplacesTheFileOrGivesTheSystemsText) {
  TempDir dir;
  write_file(dir / "f", "a much longer earlier content");
  ASSERT_TRUE(write_whole_file(dir / "f", "new"));
  EXPECT_EQ(read_file(dir / "f"), "new");

  // The parent folder does not exist, so the write fails with the system's text.
  auto r = write_whole_file(dir / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

}  // namespace
}  // namespace norvane
