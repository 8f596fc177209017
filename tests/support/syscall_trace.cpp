/*
 * Turns strace output lines into TracedCalls and checks a traced run for a file that was made
 * lasting before it was renamed into place. Each line is split into a start time, a call text and
 * a duration. The text is normalized so that it can be compared with the fixed texts from
 * flush_line, close_line, file_system_flush_line and rename_line. flushed_then_renamed uses those
 * texts to look for a rename that some flush covers.
 */
#include "support/syscall_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>

#include "support/test_support.h"

namespace norvane::testing {

namespace fs = std::filesystem;

namespace {

// For example, "fsync(3</tmp/x>)    = 0" becomes "fsync(</tmp/x>) = 0".
std::string normalized(std::string line) {
  // Descriptor numbers differ between runs; their paths say what they are.
  static const std::regex number_before_path(R"(([(, ])\d+<)");
  // Only digits that come right after "(", "," or a space and right before "<" are removed.
  line = std::regex_replace(line, number_before_path, "$1<");
  // A rename relative to the working folder reads as the plain call.
  static const std::regex renameat(R"(renameat2?\(AT_FDCWD<[^>]*>, (".*"), AT_FDCWD<[^>]*>, (".*?")(, 0)?\))");
  // renameat2(AT_FDCWD</w>, "a.tmp", AT_FDCWD</w>, "a", 0) = 0 becomes rename("a.tmp", "a") = 0.
  line = std::regex_replace(line, renameat, "rename($1, $2)");
  // strace pads the call to line up the results.
  static const std::regex padding(R"(\)\s+= )");
  return std::regex_replace(line, padding, ") = ");
}

std::int64_t nanoseconds(const std::string& seconds_dot_nanoseconds) {
  const auto dot = seconds_dot_nanoseconds.find('.');
  std::string fraction = seconds_dot_nanoseconds.substr(dot + 1);
  // Pads the fraction to nine digits, cutting any longer one: "12.5" gives 12 s plus 500000000 ns,
  // so 12500000000 in all.
  fraction.resize(9, '0');
  return std::stoll(seconds_dot_nanoseconds.substr(0, dot)) * 1'000'000'000 + std::stoll(fraction);
}

}  // namespace

std::optional<TracedCall> parse_traced_call(const std::string& line) {
  // A call that returned ends with its duration in angle brackets; the leading time is when it
  // began.
  static const std::regex timed(R"(^(\d+\.\d+) (.*\S)\s+<(\d+\.\d+)>$)");
  std::smatch m;
  if (!std::regex_match(line, m, timed)) return std::nullopt;  // a call that did not return, an exit
  const std::int64_t began = nanoseconds(m[1].str());
  return TracedCall{normalized(m[2].str()), began, began + nanoseconds(m[3].str())};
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
  // For /tmp/x/s.tmp this collects /tmp/x, /tmp and /. The root check is needed because the parent
  // of "/" is "/" again; a relative path ends on the empty path instead.
  for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    covering.push_back(file_system_flush_line(folder));
    if (folder == folder.root_path()) break;
  }
  // The matcher keeps a reference to text, so it relies on the strings above outliving it.
  auto is = [](const std::string& text) { return [&text](const TracedCall& call) { return call.text == text; }; };
  auto any_call = [&](auto&& wanted) {
    return std::any_of(threads.begin(), threads.end(), [&](const std::vector<TracedCall>& calls) {
      return std::any_of(calls.begin(), calls.end(), wanted);
    });
  };
  // True when some thread's first rename of file to `to` passes either of the two tests below.
  return std::any_of(threads.begin(), threads.end(), [&](const std::vector<TracedCall>& calls) {
    auto renamed = std::find_if(calls.begin(), calls.end(), is(rename));
    if (renamed == calls.end()) return false;
    // A descriptor flush counts only when the same thread made it before that rename.
    if (std::find_if(calls.begin(), renamed, is(flush)) != renamed) return true;
    // The last close of `file` that ended before the rename began, in any thread.
    std::int64_t last_close = -1;
    for (const auto& other : threads) {
      for (const TracedCall& call : other) {
        if (call.text == closed && call.ended_ns < renamed->began_ns) last_close = std::max(last_close, call.ended_ns);
      }
    }
    // Without a traced close before the rename, as when closes are not traced, only the
    // same-thread flush can pass.
    if (last_close < 0) return false;
    // The syncfs must begin after that close ended and end before the rename began, and it may
    // come from any thread.
    return any_call([&](const TracedCall& call) {
      return call.began_ns > last_close && call.ended_ns < renamed->began_ns &&
             std::find(covering.begin(), covering.end(), call.text) != covering.end();
    });
  });
}

}  // namespace norvane::testing
