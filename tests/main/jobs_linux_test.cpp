#include "main/jobs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/test_support.h"

namespace norvane {
namespace {

using testing::RecordingHandle;

// The process's mapped size in bytes, from /proc/self/statm (in pages).
std::size_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Starts a job with too little address space left for its 2 MiB stack, so the system refuses the thread.
void start_without_room_for_a_stack() {
  RecordingHandle h;
  App st;
  rlimit limit{};
  limit.rlim_cur = mapped_bytes() + 512 * 1024;
  limit.rlim_max = RLIM_INFINITY;
  setrlimit(RLIMIT_AS, &limit);
  start_job(h, st, "wait", []() -> Status { return {}; });
  std::_Exit(0);
}

TEST(JobStartDeathTest, AJobThreadThatCannotStartEndsTheProgramWith101) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own mappings need the address space this test takes away";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_room_for_a_stack(), ::testing::ExitedWithCode(101), "cannot start the job thread");
}

}  // namespace
}  // namespace norvane
