#include "prism/processes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/path_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/process_handle.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::string folded(const fs::path& p) { return lowercase(path_to_utf8(p)); }

// The lower-cased name after the last separator of either system's kind.
std::string file_name(const fs::path& p) {
  const std::string text = folded(p);
  const std::size_t cut = text.find_last_of("/\\");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Lower-cased with "/" turned into "\", the form in which command lines and folders are compared.
std::string comparable(std::string_view text) {
  std::string out = lowercase(text);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::vector<std::uint32_t> matching_ids(const std::vector<platform::ProcessInfo>& processes) {
  const fs::path target = prism_exe_path();
  const fs::path target_final = canonical_path_text(target);
  std::vector<std::uint32_t> ids;
  for (const auto& p : processes) {
    if (p.exe.empty()) continue;
    if (same_executable(p.exe, target, target_final, canonical_path_text)) ids.push_back(p.pid);
  }
  return ids;
}

std::atomic<ProcessSource*> g_process_source{nullptr};

std::vector<platform::ProcessInfo> running_processes() {
  if (ProcessSource* fake = g_process_source.load()) return fake->list();
  return platform::list_processes();
}

}  // namespace

bool same_path_ci(const fs::path& a, const fs::path& b) { return folded(a) == folded(b); }

bool same_executable(const fs::path& exe, const fs::path& target, const fs::path& target_final,
                     const std::function<fs::path(const fs::path&)>& resolve) {
  if (same_path_ci(exe, target)) return true;
  // Only a file of Prism's name is resolved: one system call, not one for every process.
  if (file_name(exe) != file_name(target)) return false;
  return same_path_ci(resolve(exe), target_final);
}

void set_process_source_for_tests(ProcessSource* source) { g_process_source.store(source); }

std::vector<std::uint32_t> prism_process_ids() { return matching_ids(running_processes()); }

platform::SpawnRequest prism_spawn_request(std::vector<std::string> args) {
  return {prism_exe_path(), std::move(args), prism_dir(), platform::accessibility_environment()};
}

void kill_prism_processes() {
  for (std::uint32_t pid : matching_ids(running_processes())) {
    // Ended at once, like a forced end; a copy that survives is not looked for again.
    (void)platform::kill_process(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
}

ProcessTable::ProcessTable(std::vector<platform::ProcessInfo> processes) : processes_(std::move(processes)) {
  for (std::size_t i = 0; i < processes_.size(); ++i) by_pid_.emplace(processes_[i].pid, i);
}

const platform::ProcessInfo* ProcessTable::find(std::uint32_t pid) const {
  auto it = by_pid_.find(pid);
  return it == by_pid_.end() ? nullptr : &processes_[it->second];
}

ProcessTable process_snapshot() { return ProcessTable(running_processes()); }

bool is_game_process(const platform::ProcessInfo& process) {
  if (!lowercase(process.name).starts_with("java")) return false;
  const std::string command = comparable(process.command_line);
  if (command.find("javacheck") != std::string::npos) return false;

  std::string resolved = comparable(path_to_utf8(canonical_path_text(instance_dir())));
  while (resolved.starts_with("\\\\?\\")) resolved.erase(0, 4);
  if (command.find(resolved) != std::string::npos) return true;
  return command.find(comparable(path_to_utf8(instance_dir()))) != std::string::npos;
}

bool game_running() {
  const ProcessTable table = process_snapshot();
  return std::any_of(table.processes().begin(), table.processes().end(),
                     [](const platform::ProcessInfo& p) { return is_game_process(p); });
}

bool process_running(std::uint32_t pid) {
  if (ProcessSource* fake = g_process_source.load()) return fake->find(pid).has_value();
  return platform::find_process(pid).has_value();
}

namespace {

class HeldWatch final : public WatchedProcess {
 public:
  explicit HeldWatch(platform::HeldProcess held) : held_(std::move(held)) {}
  bool ended() override { return held_.ended(); }

 private:
  platform::HeldProcess held_;
};

// A process that could not be opened: gone before it was found to be held.
class EndedWatch final : public WatchedProcess {
 public:
  bool ended() override { return true; }
};

}  // namespace

std::unique_ptr<WatchedProcess> watch_process(std::uint32_t pid) {
  if (ProcessSource* fake = g_process_source.load()) return fake->watch(pid);
  // Both systems let any program wait for another's end: the open fails only when it is gone.
  if (auto held = platform::HeldProcess::open(pid)) return std::make_unique<HeldWatch>(std::move(*held));
  return std::make_unique<EndedWatch>();
}

}  // namespace norvane
