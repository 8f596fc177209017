#include "support/syscall_trace.h"

#include <gtest/gtest.h>

namespace norvane::testing {

// strace follows Linux system calls; tests that trace skip themselves on Windows before they get here.
TracedRun run_traced(const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&,
                     bool) {
  ADD_FAILURE() << "system calls are traced on Linux only";
  return {};
}

int run_with_failing_flush(const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&,
                           const std::filesystem::path&) {
  ADD_FAILURE() << "system calls are traced on Linux only";
  return -1;
}

}  // namespace norvane::testing
