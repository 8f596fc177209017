#pragma once

// Runs a program under strace and gives the file system calls that make writes last: the flushes
// (fsync, fdatasync, and syncfs of a whole file system) and the renames, and when asked the closes,
// thread by thread in the order each thread made them, each with when it began and ended.
// Descriptors appear with their paths ("fsync(3</tmp/x/state.tmp>) = 0"); numbers are left out
// ("fsync(</tmp/x/state.tmp>) = 0"), so that the lines can be compared with fixed texts.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvane::testing {

struct TracedCall {
  std::string text;
  std::int64_t began_ns = 0;  // wall clock
  std::int64_t ended_ns = 0;
};

struct TracedRun {
  int exit_code = -1;
  std::vector<std::vector<TracedCall>> threads;  // the calls of each traced thread and process

  // The texts of one thread's calls.
  std::vector<std::string> texts(std::size_t thread) const;

  // Whether some thread renamed `file` to `to` after a flush that covers it: a flush of `file` (as a
  // descriptor) made before by that thread, or a flush of the file system through a folder above
  // it, by any thread, that began after `file` was last closed and ended before the rename began
  // (closes traced).
  bool flushed_then_renamed(const std::filesystem::path& file, const std::filesystem::path& to) const;
};

// One line of strace's output ("1797124671.020301303 close(3</x>) = 0 <0.000049995>"); none for a
// call that did not return or an exit.
std::optional<TracedCall> parse_traced_call(const std::string& line);

// Runs `program` with `args` in `folder`, under strace; the trace files go to `folder` too. With
// `closes` the closes of descriptors are traced as well.
// strace comes from the system (tools/setup installs it); without it the run fails the test.
TracedRun run_traced(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& folder, bool closes = false);

// "fsync(</path>) = 0" and "rename(\"/from\", \"/to\") = 0": the lines as run_traced gives them.
std::string flush_line(const std::filesystem::path& p);
std::string close_line(const std::filesystem::path& p);
std::string file_system_flush_line(const std::filesystem::path& folder);
std::string rename_line(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace norvane::testing
