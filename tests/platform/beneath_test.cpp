#include "platform/beneath.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/test_support.h"

namespace norvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// An entry's file that has another name (a hard link planted to a file outside) is replaced, never
// written through: the file outside keeps its bytes.
TEST(CreateFileBeneath, ReplacesAFileWithAnotherNameInsteadOfWritingThroughIt) {
  TempDir root;
  const fs::path outside = root / "outside" / "important.txt";
  write_file(outside, "keep");
  fs::create_directories(root / "prism" / "bin");
  std::error_code ec;
  fs::create_hard_link(outside, root / "prism" / "bin" / "a.dll", ec);
  if (ec) GTEST_SKIP() << "this system cannot make a hard link here: " << ec.message();

  auto file = create_file_beneath(root / "prism", fs::path("bin") / "a.dll");
  ASSERT_TRUE(file) << file.error();
  std::fputs("entry", *file);
  ASSERT_TRUE(close_file(*file));
  EXPECT_EQ(read_file(root / "prism" / "bin" / "a.dll"), "entry");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(fs::hard_link_count(outside), 1u);

  // A file of one name is written in place, emptied first.
  auto again = create_file_beneath(root / "prism", fs::path("bin") / "a.dll");
  ASSERT_TRUE(again) << again.error();
  std::fputs("new", *again);
  ASSERT_TRUE(close_file(*again));
  EXPECT_EQ(read_file(root / "prism" / "bin" / "a.dll"), "new");
}

}  // namespace
}  // namespace norvane::platform
