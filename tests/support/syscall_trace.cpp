#include "support/syscall_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "platform/process.h"
#include "support/test_support.h"

namespace norvane::testing {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> find_strace() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && fs::exists(fs::path(dir) / "strace")) return fs::path(dir) / "strace";
  }
  return std::nullopt;
}

std::string normalized(std::string line) {
  // Descriptor numbers differ between runs; their paths say what they are.
  static const std::regex number_before_path(R"(([(, ])\d+<)");
  line = std::regex_replace(line, number_before_path, "$1<");
  // A rename relative to the working folder reads as the plain call.
  static const std::regex renameat(R"(renameat2?\(AT_FDCWD<[^>]*>, (".*"), AT_FDCWD<[^>]*>, (".*?")(, 0)?\))");
  line = std::regex_replace(line, renameat, "rename($1, $2)");
  // strace pads the call to line up the results.
  static const std::regex padding(R"(\)\s+= )");
  return std::regex_replace(line, padding, ") = ");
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
  std::vector<std::string> strace_args = {"-f", "-ff", "-y", "-qq", "-e", "signal=none", "-e",
                                          std::string("trace=fsync,fdatasync,syncfs,rename,renameat,renameat2") + (closes ? ",close" : ""),
                                          "-o", prefix.string(), program.string()};
  strace_args.insert(strace_args.end(), args.begin(), args.end());
  // The leak checker cannot work in a traced process; the traced program runs without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_before = asan != nullptr ? asan : "";
  ::setenv("ASAN_OPTIONS", (asan_before + (asan_before.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
  auto child = platform::spawn({*strace, strace_args, folder});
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

  const std::string stem = prefix.filename().string() + ".";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.path().filename().string().starts_with(stem)) continue;
    std::vector<std::string> calls;
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) calls.push_back(normalized(line));
    run.threads.push_back(std::move(calls));
  }
  return run;
}

std::string flush_line(const fs::path& p) { return "fsync(<" + p.string() + ">) = 0"; }

std::string close_line(const fs::path& p) { return "close(<" + p.string() + ">) = 0"; }

std::string file_system_flush_line(const fs::path& folder) { return "syncfs(<" + folder.string() + ">) = 0"; }

std::string rename_line(const fs::path& from, const fs::path& to) {
  return "rename(\"" + from.string() + "\", \"" + to.string() + "\") = 0";
}

bool TracedRun::flushed_then_renamed(const fs::path& file, const fs::path& to) const {
  const std::string flush = flush_line(file), closed = close_line(file), rename = rename_line(file, to);
  // The folders above `file`, whose file system flush covers it.
  std::vector<std::string> covering;
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    covering.push_back(file_system_flush_line(folder));
    if (folder == folder.root_path()) break;
  }
  return std::any_of(threads.begin(), threads.end(), [&](const std::vector<std::string>& calls) {
    auto renamed = std::find(calls.begin(), calls.end(), rename);
    if (renamed == calls.end()) return false;
    if (std::find(calls.begin(), renamed, flush) != renamed) return true;
    auto last_close = std::find(std::make_reverse_iterator(renamed), calls.rend(), closed);
    if (last_close == calls.rend()) return false;
    return std::any_of(last_close.base(), renamed, [&](const std::string& call) {
      return std::find(covering.begin(), covering.end(), call) != covering.end();
    });
  });
}

}  // namespace norvane::testing
