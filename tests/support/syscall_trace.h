#pragma once

// Runs a program under strace and gives the file system calls that make writes last: the flushes
// (fsync, fdatasync) and the renames, thread by thread in the order each thread made them.
// Descriptors appear with their paths ("fsync(3</tmp/x/state.tmp>) = 0"); numbers are left out
// ("fsync(</tmp/x/state.tmp>) = 0"), so that the lines can be compared with fixed texts.

#include <filesystem>
#include <string>
#include <vector>

namespace norvane::testing {

struct TracedRun {
  int exit_code = -1;
  std::vector<std::vector<std::string>> threads;  // the calls of each traced thread and process

  // Whether some thread flushed `file` (as a descriptor), and later renamed it to `to`.
  bool flushed_then_renamed(const std::filesystem::path& file, const std::filesystem::path& to) const;
};

// Runs `program` with `args` in `folder`, under strace; the trace files go to `folder` too.
// strace comes from the system (tools/setup installs it); without it the run fails the test.
TracedRun run_traced(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder);

// "fsync(</path>) = 0" and "rename(\"/from\", \"/to\") = 0": the lines as run_traced gives them.
std::string flush_line(const std::filesystem::path& p);
std::string rename_line(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace norvane::testing
