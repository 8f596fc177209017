// Default key bindings when the file system refuses the write: a resource limit on file sizes,
// which only Linux has.

#include "prism/play.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/paths.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using testing::log_lines;
using testing::read_file;
using testing::TempDataDir;
using testing::write_file;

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
