/*
 * Runs a program under strace and gathers the traced calls it made, one list per traced process or
 * thread. strace is looked up on PATH, and the child gets leak detection turned off for the
 * duration of the spawn only. strace writes one file per traced task, each named after a shared
 * prefix. After the run ends, each of those files is parsed line by line with parse_traced_call.
 * Any failure to set the run up is reported through ADD_FAILURE and returns an empty TracedRun.
 */
#include "support/syscall_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/process.h"
#include "support/test_support.h"

namespace norvane::testing {

namespace fs = std::filesystem;

namespace {

// Splits PATH at each colon and returns the first non-empty directory that holds a "strace" entry.
// When PATH is unset, it searches "/usr/bin:/bin" instead.
std::optional<fs::path> find_strace() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && fs::exists(fs::path(dir) / "strace")) return fs::path(dir) / "strace";
  }
  return std::nullopt;
}

}  // namespace

TracedRun run_traced(const fs::path& program, const std::vector<std::string>& args, const fs::path& folder,
                     bool closes) {
  TracedRun run;
  auto strace = find_strace();
  if (!strace) {
    ADD_FAILURE() << "strace is not installed (tools/setup installs it)";
    return run;
  }
  const fs::path prefix = folder / "trace";
  // -f with -ff and -o makes strace follow child processes and write one file per task, named
  // "trace.<id>". -y shows file paths for descriptors, and -qq quiets strace's own messages.
  // Signals are not printed, and only the sync and rename calls are traced, plus close when
  // `closes` is set.
  std::vector<std::string> strace_args = {"-f", "-ff", "-y", "-qq", "--timestamps=unix,ns", "--syscall-times=ns",
                                          "-e", "signal=none", "-e",
                                          std::string("trace=fsync,fdatasync,syncfs,rename,renameat,renameat2") + (closes ? ",close" : ""),
                                          "-o", prefix.string(), program.string()};
  // The program's own arguments come after the program, so strace passes them through to it
  // unchanged.
  strace_args.insert(strace_args.end(), args.begin(), args.end());
  // The leak checker cannot work in a traced process; the traced program runs without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The old value is saved so it can be put back. For example, "halt_on_error=1" becomes
  // "halt_on_error=1:detect_leaks=0", and an unset variable becomes just "detect_leaks=0".
  const std::string asan_before = asan != nullptr ? asan : "";
  ::setenv("ASAN_OPTIONS", (asan_before + (asan_before.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  auto child = platform::spawn({*strace, strace_args, folder});
  // Restored straight after spawning, whether or not the spawn worked, so this test process keeps
  // its own setting. A variable that was absent is removed rather than left set to empty.
  if (asan != nullptr) {
    ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  } else {
    ::unsetenv("ASAN_OPTIONS");
  }
  if (!child) {
    ADD_FAILURE() << "cannot start strace: " << child.error();
    return run;
  }
  run.exit_code = child->wait();

  // Only files starting with "trace." are trace files. directory_iterator gives no set order, so
  // the order of run.threads carries no meaning.
  const std::string stem = prefix.filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with(stem)) continue;
    std::vector<TracedCall> calls;
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) {
      // Lines that parse_traced_call does not accept are dropped.
      if (auto call = parse_traced_call(line)) calls.push_back(std::move(*call));
    }
    run.threads.push_back(std::move(calls));
  }
  return run;
}

}  // namespace norvane::testing
