// Test helper: takes the single-instance lock like the launcher does and reports the outcome.
// Usage: norvane_lock_holder DIR NAME WAIT_MS REPORT [--spawn-sleeper]
// Writes "acquired" or "timed_out" (and, with --spawn-sleeper, " PID" of a started `sleep`) to
// REPORT. When acquired it keeps the lock until REPORT.release exists (or it is killed); with
// --spawn-sleeper it ends at once, leaving the sleeper running.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/single_instance.h"

namespace fs = std::filesystem;
using namespace norvane::platform;

static void report(const fs::path& file, const std::string& text) {
  fs::path tmp = file;
  tmp += ".tmp";
  { std::ofstream(tmp) << text; }
  fs::rename(tmp, file);
}

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  fs::path dir = argv[1];
  std::string name = argv[2];
  auto wait = std::chrono::milliseconds(std::stoll(argv[3]));
  fs::path out = argv[4];
  bool sleeper = argc > 5 && std::string(argv[5]) == "--spawn-sleeper";

  if (acquire_single_instance_in(dir, name, wait) == InstanceLock::timed_out) {
    report(out, "timed_out");
    return 0;
  }
  if (sleeper) {
    auto child = spawn({"/bin/sleep", {"300"}, {}});
    if (!child) return 3;
    report(out, "acquired " + std::to_string(child->pid()));
    std::_Exit(0);  // leaves the sleeper running
  }
  report(out, "acquired");
  fs::path release = out;
  release += ".release";
  while (!fs::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
