// Runs the launcher's self-update against the distribution site given by --base, and appends what
// happened to the file given by --out, one line each:
//   run <SHA-1 of this executable> old=<0|1: a ".old" file lay beside it> args=<arguments joined by "|">
//   exit <code>                     (the self-update asked the program to end)
//   result none | result updated | error <text>
// A run's lines are written together when it ends, so that the lines of a restarted build never
// fall between them.
// Exit code: the one the self-update asked for, else 0 without an update and 2 on an error.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/path_text.h"
#include "main/check.h"
#include "core/hashing.h"
#include "core/http.h"
#include "core/manifest.h"
#include "platform/arguments.h"
#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

fs::path g_out;
std::string g_lines;

void record(const std::string& line) { g_lines += line + '\n'; }

int finish(int code) {
  std::ofstream out(g_out, std::ios::binary | std::ios::app);
  out << g_lines << std::flush;
  return code;
}

class ProbeHandle : public norvane::AppHandle {
 public:
  void emit(std::string_view, const norvane::json::Value&) override {}
  norvane::AppWindow* get_window(std::string_view) override { return nullptr; }
  void exit(int code) override {
    record("exit " + std::to_string(code));
    exit_code = code;
  }
  std::optional<int> exit_code;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = norvane::platform::program_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  std::string base;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--out" && g_out.empty()) g_out = norvane::path_from_utf8(args[i + 1]);
    if (args[i] == "--base" && base.empty()) base = args[i + 1];
  }
  if (g_out.empty() || base.empty()) {
    std::fprintf(stderr, "usage: norvane-update-probe --base URL --out FILE [more arguments]\n");
    return 64;
  }
  if (base.back() != '/') base.push_back('/');
  norvane::set_base_override(base);
  norvane::set_restart_arguments(args);

  auto exe = norvane::platform::executable_path();
  std::string hash = exe ? norvane::sha1_file_hex(*exe).value_or("?") : "?";
  bool old_present = exe && fs::exists(fs::path(*exe) += ".old");
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) joined += (i ? "|" : "") + args[i];
  record("run " + hash + " old=" + (old_present ? "1" : "0") + " args=" + joined);

  auto text = norvane::http_get_text(norvane::base_url() + "manifest.json");
  if (!text) {
    record("error " + text.error());
    return finish(2);
  }
  auto manifest = norvane::parse_manifest(*text);
  if (!manifest) {
    record("error " + manifest.error());
    return finish(2);
  }
  ProbeHandle handle;
  auto updated = norvane::self_update(handle, *manifest);
  if (!updated) {
    record("error " + updated.error());
    return finish(2);
  }
  record(*updated ? "result updated" : "result none");
  return finish(handle.exit_code.value_or(0));
}
