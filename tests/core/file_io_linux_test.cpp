// Writing a whole file where the system refuses part of it (a resource limit on file sizes) and
// keeping POSIX permissions: Linux only, with the system's own error texts.

#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Writes bigger than a few bytes fail with "File too large" while it lives, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit before_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(WriteWholeFile, AFailureLeavesTheOldFileWholeAndNoTemporaryFile) {
  TempDir dir;
  const std::string old_text = "[General]\nSomeoneElses=setting\n";
  const std::string new_text = old_text + "Language=ko\n" + std::string(5000, 'x');
  const fs::path file = dir / "prismlauncher.cfg";
  const fs::path temp = dir / "prismlauncher.tmp";

  struct Case {
    const char* what;
    bool size_limit;      // the write fails part way, as on a full disk
    bool folder_at_temp;  // a folder where the temporary file goes: not ours to remove
    std::string error;
  } cases[] = {
      {"the write fails part way", true, false, "File too large (os error 27)"},
      {"the temporary file cannot be made", false, true, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, old_text);
    if (c.folder_at_temp) fs::create_directories(temp / "inside");
    Status written;
    if (c.size_limit) {
      FileSizeLimit limit(16);
      written = write_whole_file(file, new_text);
    } else {
      written = write_whole_file(file, new_text);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_EQ(read_file(file), old_text) << "the old file stays as it was, every line of it";
    EXPECT_EQ(fs::exists(temp), c.folder_at_temp);
    fs::remove_all(temp);
  }

  // The rename fails: a folder where the file should go.
  fs::remove(file);
  fs::create_directories(file / "inside");
  auto blocked = write_whole_file(file, new_text);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(file / "inside"));
  EXPECT_FALSE(fs::exists(temp)) << "the temporary file is removed after a failed rename";
}

TEST(WriteWholeFile, KeepsThePermissionsOfTheFileItReplaces) {
  TempDir dir;
  write_file(dir / "instance.cfg", "old");
  fs::permissions(dir / "instance.cfg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_whole_file(dir / "instance.cfg", "new"));
  EXPECT_EQ(fs::status(dir / "instance.cfg").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace norvane
