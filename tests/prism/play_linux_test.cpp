// Default key bindings when the file system refuses the write or its flush: a resource limit on
// file sizes and injected system call errors, which only Linux has.

#include "prism/play.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "core/state.h"
#include "support/syscall_trace.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using testing::log_lines;
using testing::read_file;
using testing::TempDataDir;
using testing::write_file;

// The rename was made and only the folder's flush after it failed: options.txt is the new one, so
// its bindings are handled; writing them again at the next play would undo the player's changes.
TEST(DefaultKeys, ARenameWhoseFolderFlushFailedCountsAsWritten) {
  TempDataDir data;
  write_file(game_dir() / "options.txt", "k:old\nlang:ko_kr\n");
  ASSERT_EQ(testing::run_with_failing_flush(NORVANE_FILE_PROBE, {"keys", data_dir().string(), "k", "new"}, game_dir(),
                                            data.path()),
            0);
  EXPECT_EQ(read_file(game_dir() / "options.txt"), "k:new\nlang:ko_kr\n");
  EXPECT_EQ(load_state().keys_applied, std::vector<std::string>{"k=new"});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"기본 키 적용 1"});
}

TEST(DefaultKeys, AFailedWriteLeavesTheBindingsPending) {
  TempDataDir data;
  write_file(game_dir() / "options.txt", "k:old\n");
  const std::string value(300, 'v');
  // Files may not grow past 100 bytes: the new options.txt cannot be written, a log line could.
  signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  State state;
  apply_default_keys(state, {{"k", value}});
  setrlimit(RLIMIT_FSIZE, &before);

  EXPECT_TRUE(state.keys_applied.empty());
  EXPECT_TRUE(log_lines().empty());
  EXPECT_NE(read_file(game_dir() / "options.txt"), "k:" + value + "\n");
}

}  // namespace
}  // namespace norvane
