#include "support/syscall_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

std::int64_t nanoseconds(const std::string& seconds_dot_nanoseconds) {
  const auto dot = seconds_dot_nanoseconds.find('.');
  std::string fraction = seconds_dot_nanoseconds.substr(dot + 1);
  fraction.resize(9, '0');
  return std::stoll(seconds_dot_nanoseconds.substr(0, dot)) * 1'000'000'000 + std::stoll(fraction);
}

// "1797124671.020301303 close(3</x>) = 0 <0.000049995>": the call, when it began and how long it took.
std::optional<TracedCall> parsed(const std::string& line) {
  static const std::regex timed(R"(^(\d+\.\d+) (.*\S)\s+<(\d+\.\d+)>$)");
  std::smatch m;
  if (!std::regex_match(line, m, timed)) return std::nullopt;  // a call that did not return, an exit
  const std::int64_t began = nanoseconds(m[1].str());
  return TracedCall{normalized(m[2].str()), began, began + nanoseconds(m[3].str())};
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
  std::vector<std::string> strace_args = {"-f", "-ff", "-y", "-qq", "--timestamps=unix,ns", "--syscall-times=ns",
                                          "-e", "signal=none", "-e",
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
    std::vector<TracedCall> calls;
    std::istringstream text(read_file(entry.path()));
    for (std::string line; std::getline(text, line);) {
      if (auto call = parsed(line)) calls.push_back(std::move(*call));
    }
    run.threads.push_back(std::move(calls));
  }
  return run;
}

int run_with_failing_flush(const fs::path& program, const std::vector<std::string>& args, const fs::path& failing,
                           const fs::path& folder) {
  auto strace = find_strace();
  if (!strace) {
    ADD_FAILURE() << "strace is not installed (tools/setup installs it)";
    return -1;
  }
  // Only calls on `failing` itself are traced, and so only they are failed.
  std::vector<std::string> strace_args = {"-f", "-qq", "-o", "/dev/null", "-P", failing.string(),
                                          "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO",
                                          program.string()};
  strace_args.insert(strace_args.end(), args.begin(), args.end());
  // The leak checker cannot work in a traced process; the traced program runs without it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                                   "detect_leaks=0";
  auto child = platform::spawn({*strace, strace_args, folder, {{"ASAN_OPTIONS", asan_options}}});
  if (!child) {
    ADD_FAILURE() << "cannot start strace: " << child.error();
    return -1;
  }
  return child->wait();
}

std::string flush_line(const fs::path& p) { return "fsync(<" + p.string() + ">) = 0"; }

std::string close_line(const fs::path& p) { return "close(<" + p.string() + ">) = 0"; }

std::string file_system_flush_line(const fs::path& folder) { return "syncfs(<" + folder.string() + ">) = 0"; }

std::string rename_line(const fs::path& from, const fs::path& to) {
  return "rename(\"" + from.string() + "\", \"" + to.string() + "\") = 0";
}

std::vector<std::string> TracedRun::texts(std::size_t thread) const {
  std::vector<std::string> out;
  for (const TracedCall& call : threads.at(thread)) out.push_back(call.text);
  return out;
}

bool TracedRun::flushed_then_renamed(const fs::path& file, const fs::path& to) const {
  const std::string flush = flush_line(file), closed = close_line(file), rename = rename_line(file, to);
  // The folders above `file`, whose file system flush covers it.
  std::vector<std::string> covering;
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    covering.push_back(file_system_flush_line(folder));
    if (folder == folder.root_path()) break;
  }
  auto is = [](const std::string& text) { return [&text](const TracedCall& call) { return call.text == text; }; };
  auto any_call = [&](auto&& wanted) {
    return std::any_of(threads.begin(), threads.end(), [&](const std::vector<TracedCall>& calls) {
      return std::any_of(calls.begin(), calls.end(), wanted);
    });
  };
  return std::any_of(threads.begin(), threads.end(), [&](const std::vector<TracedCall>& calls) {
    auto renamed = std::find_if(calls.begin(), calls.end(), is(rename));
    if (renamed == calls.end()) return false;
    if (std::find_if(calls.begin(), renamed, is(flush)) != renamed) return true;
    // The last close of `file` that ended before the rename began, in any thread.
    std::int64_t last_close = -1;
    for (const auto& other : threads) {
      for (const TracedCall& call : other) {
        if (call.text == closed && call.ended_ns < renamed->began_ns) last_close = std::max(last_close, call.ended_ns);
      }
    }
    if (last_close < 0) return false;
    return any_call([&](const TracedCall& call) {
      return call.began_ns > last_close && call.ended_ns < renamed->began_ns &&
             std::find(covering.begin(), covering.end(), call.text) != covering.end();
    });
  });
}

}  // namespace norvane::testing
