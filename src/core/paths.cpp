#include "core/paths.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/path_text.h"
#include "platform/file.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::once_flag g_data_dir_once;
std::mutex g_data_dir_mutex;
fs::path g_data_dir;
std::mutex g_log_lock;

// A thread whose body throws ends alone; the log keeps what it threw. Set before main runs, so
// before the program starts any thread.
[[maybe_unused]] const bool g_escaped_exceptions_logged = [] {
  platform::set_escaped_exception_reporter(
      [](std::exception_ptr caught) { log_line("스레드 오류: " + exception_text(caught)); });
  return true;
}();

}  // namespace

fs::path data_dir_for_executable(const fs::path* exe) {
  if (exe != nullptr && exe->has_parent_path()) return exe->parent_path() / "NorvaneData";
  return fs::path("NorvaneData");
}

fs::path data_dir() {
  std::call_once(g_data_dir_once, [] {
    auto exe = platform::executable_path();
    std::lock_guard lock(g_data_dir_mutex);
    if (g_data_dir.empty()) g_data_dir = data_dir_for_executable(exe ? &*exe : nullptr);
  });
  std::lock_guard lock(g_data_dir_mutex);
  return g_data_dir;
}

void set_data_dir_for_tests(const fs::path& dir) {
  std::call_once(g_data_dir_once, [] {});
  std::lock_guard lock(g_data_dir_mutex);
  g_data_dir = dir;
}

fs::path state_path() { return data_dir() / "state.json"; }
fs::path launcher_json_path() { return data_dir() / "launcher.json"; }
fs::path log_path() { return data_dir() / "launcher.log"; }
fs::path prism_dir() { return data_dir() / "prism"; }
fs::path prism_exe_path() { return prism_dir() / "prismlauncher.exe"; }
fs::path instance_dir() { return prism_dir() / "instances" / std::string(INSTANCE_NAME); }
fs::path game_dir() { return instance_dir() / "minecraft"; }

bool is_plain_name(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos) return false;
  }
  if (part.back() == '.' || part.back() == ' ') return false;
  // A device name is matched on the part before the first dot, trailing spaces dropped, in any case.
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  auto same = [](std::string_view text, std::string_view name) {
    return text.size() == name.size() && std::equal(name.begin(), name.end(), text.begin(), [](char n, char c) {
             return n == (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
           });
  };
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (same(stem, device)) return false;
  }
  // COM and LPT with one digit, 0 to 9 or a superscript one, two or three (which Windows also takes
  // as digits there).
  if (stem.size() < 4 || !(same(stem.substr(0, 3), "COM") || same(stem.substr(0, 3), "LPT"))) return true;
  const std::string_view number = stem.substr(3);
  const bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
  const bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
  return !digit && !superscript;
}

bool pack_relative_path(std::string_view manifest_path, std::string& out) {
  out.clear();
  if (manifest_path.empty() || manifest_path.find('\0') != std::string_view::npos) return false;
  // Both separators count, so that a path means the same here and on Windows.
  if (manifest_path.front() == '/' || manifest_path.front() == '\\') return false;
  std::size_t start = 0;
  while (start <= manifest_path.size()) {
    std::size_t end = manifest_path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = manifest_path.size();
    std::string_view part = manifest_path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." climbs out; ":" marks a drive ("C:") or an alternate stream on Windows.
    if (!is_plain_name(part)) return false;
    if (!out.empty()) out.push_back(static_cast<char>(fs::path::preferred_separator));
    out.append(part);
  }
  return !out.empty();
}

Result<fs::path> pack_file_path(std::string_view manifest_path) {
  std::string rel;
  return pack_file_path(game_dir(), manifest_path, rel);
}

Result<fs::path> pack_file_path(const fs::path& game, std::string_view manifest_path, std::string& rel) {
  if (!pack_relative_path(manifest_path, rel)) return fail("잘못된 파일 경로: " + std::string(manifest_path));
  return platform::join_utf8(game, rel);
}

fs::path canonical_path_text(const fs::path& p) {
  auto resolved = platform::final_path(p);
  return resolved ? *resolved : p;
}

std::string format_log_line(long long seconds_since_1970, std::string_view message) {
  std::string line = std::to_string(seconds_since_1970 < 0 ? 0 : seconds_since_1970);
  line.push_back(' ');
  line.append(message);
  line.push_back('\n');
  return line;
}

void log_line(std::string_view message) {
  // The paths first: the log lock is the innermost lock, so no other is taken while it is held.
  const fs::path dir = data_dir();
  const fs::path log = log_path();
  std::lock_guard lock(g_log_lock);
  (void)platform::create_folders(dir);
  std::FILE* out = platform::open_file(log, "ab");
  if (out == nullptr) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string line = format_log_line(std::chrono::duration_cast<std::chrono::seconds>(now).count(), message);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fclose(out);
}

}  // namespace norvane
