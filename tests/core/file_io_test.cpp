#include "core/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/process.h"
#include "platform/system.h"
#include "support/file_probe/rewrite_content.h"
#include "support/syscall_trace.h"
#include "support/test_os.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::flush_line;
using testing::rename_line;
using testing::run_traced;
using testing::TracedRun;
using testing::write_file;

TEST(ReadWholeFile, TellsMissingFromUnreadable) {
  TempDir dir;
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(20000, 'x');
  write_file(dir / "f", bytes);
  FileBytes read = read_whole_file(dir / "f");
  EXPECT_EQ(read.outcome, FileBytes::Outcome::Ok);
  EXPECT_EQ(read.bytes, bytes);

  EXPECT_EQ(read_whole_file(dir / "none").outcome, FileBytes::Outcome::Missing);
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
  ASSERT_TRUE(write_whole_file(dir / "created.cfg", "fresh"));
  EXPECT_EQ(read_file(dir / "created.cfg"), "fresh");

  auto r = write_whole_file(dir / "missing" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), platform::os_error_text(testing::kOsCodes.no_such_folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "no temporary file is left beside the written ones";
}

TEST(WriteWholeFile, WritesThroughATemporaryFileBesideIt) {
  const std::pair<fs::path, fs::path> cases[] = {
      {"/d/state.json", "/d/state.tmp"},
      {"/d/prismlauncher.cfg", "/d/prismlauncher.tmp"},
      {"/d/.version", "/d/.version.tmp"},
      {"/d/options.txt", "/d/options.tmp"},
      {"/d/already.tmp", "/d/already.tmp.tmp"},
  };
  for (const auto& [file, temp] : cases) EXPECT_EQ(whole_file_temp_path(file), temp) << file;
}

// The data is on the disk before the rename makes it the file, and the rename is on the disk
// before the call returns: a power cut never leaves an empty or a lost file.
TEST(WriteWholeFile, FlushesTheDataBeforeTheRenameAndTheFolderAfterIt) {
  NORVANE_LINUX_ONLY("system calls are traced with strace");
  TempDir dir;
  const fs::path file = dir / "mmc-pack.json";
  write_file(file, "old");
  TracedRun run = run_traced(NORVANE_FILE_PROBE, {"write", file.string(), "{\"components\":[]}"}, dir.path());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(file), "{\"components\":[]}");
  ASSERT_EQ(run.threads.size(), 1u);
  EXPECT_EQ(run.texts(0), (std::vector<std::string>{flush_line(dir / "mmc-pack.tmp"),
                                                   rename_line(dir / "mmc-pack.tmp", file), flush_line(dir.path())}));
}

// The folder's flush after the rename fails: the new file is in place, and the write reports the
// failure all the same (it may not outlast a power cut).
TEST(WriteWholeFile, AFailedFolderFlushAfterTheRenameIsReportedWithTheNewFileInPlace) {
  NORVANE_LINUX_ONLY("flush errors are injected with strace");
  TempDir dir;
  const fs::path file = dir / "state.json";
  write_file(file, "old");
  EXPECT_EQ(testing::run_with_failing_flush(NORVANE_FILE_PROBE, {"write", file.string(), "new"}, dir.path(), dir.path()),
            2);
  EXPECT_EQ(read_file(file), "new");
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));
}

// A kill at any moment leaves the old file or the new one, never a part or a mix.
TEST(WriteWholeFile, AKillAtAnyMomentLeavesAWholeFile) {
  TempDir dir;
  const fs::path file = dir / "options.txt";
  const std::string contents[] = {testing::rewrite_content(0), testing::rewrite_content(1)};
  write_file(file, contents[1]);
  std::minstd_rand delays(12345);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto child = testing::spawn_program({NORVANE_FILE_PROBE, {"rewrite", file.string()}, dir.path()});
    ASSERT_TRUE(child) << child.error();
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + delays() % 40000));
    ASSERT_TRUE(child->kill());
    child->wait();
    const std::string now = read_file(file);
    ASSERT_TRUE(now == contents[0] || now == contents[1]) << "a file of " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace norvane
