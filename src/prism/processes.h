#pragma once

// The running programs of the managed Prism and of the game it starts: finding and ending them.
// Nothing is kept between calls: every query takes a fresh process list.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process.h"

namespace norvane {

// Equal as text after the full Unicode lower-case mapping; nothing else is normalised
// ("/" and "\" differ, so do a trailing separator and a relative form).
bool same_path_ci(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether a process's executable `exe` is the file `target`, whose final path is `target_final`:
// equal by same_path_ci, or, for an executable of the same file name, equal final paths as
// `resolve` gives them (canonical_path_text in the program). The system reports a process's path
// resolved, so a launcher run through a junction, a subst or mapped drive or a short (8.3) name
// builds another text for the same Prism.
bool same_executable(const std::filesystem::path& exe, const std::filesystem::path& target,
                     const std::filesystem::path& target_final,
                     const std::function<std::filesystem::path(const std::filesystem::path&)>& resolve);

// The ids of every running process whose executable is prism_exe_path() (see same_executable), in
// the lister's order.
std::vector<std::uint32_t> prism_process_ids();

// How Prism is started: prism_exe_path() with `args`, in prism_dir(), with what the system's
// accessibility tree needs of it (on Linux Qt's bridge switched on, without which a Qt program
// shows no buttons and no dialogs in the tree of a desktop whose own accessibility is off).
platform::SpawnRequest prism_spawn_request(std::vector<std::string> args);

// Ends every running copy of the managed Prism, one after the other, then pauses 800 ms
// (also when none ran). Failures are ignored; it does not look again whether they are gone.
void kill_prism_processes();

// Every running process, walkable in the lister's order and looked up by id.
class ProcessTable {
 public:
  explicit ProcessTable(std::vector<platform::ProcessInfo> processes);
  const std::vector<platform::ProcessInfo>& processes() const { return processes_; }
  // Null when no process has this id.
  const platform::ProcessInfo* find(std::uint32_t pid) const;

 private:
  std::vector<platform::ProcessInfo> processes_;
  std::unordered_map<std::uint32_t, std::size_t> by_pid_;
};

ProcessTable process_snapshot();

// The game started from the managed instance: a process named "java…" whose command line names
// the instance folder (resolved or as built) and does not contain "javacheck".
bool is_game_process(const platform::ProcessInfo& process);

// Whether some running process passes is_game_process.
bool game_running();

// Whether a process with this id still runs.
bool process_running(std::uint32_t pid);

// One process followed from the moment it is found to its end. The system may give its id to a
// new process soon after, so the end is told by a handle held on it, not by the id.
class WatchedProcess {
 public:
  virtual ~WatchedProcess() = default;
  virtual bool ended() = 0;
};

// Holds process `pid`; one that no longer runs has ended at once.
std::unique_ptr<WatchedProcess> watch_process(std::uint32_t pid);

// Where the functions above take their process list from: the system's, or a test's.
class ProcessSource {
 public:
  virtual ~ProcessSource() = default;
  virtual std::vector<platform::ProcessInfo> list() = 0;
  virtual std::optional<platform::ProcessInfo> find(std::uint32_t pid) = 0;
  virtual std::unique_ptr<WatchedProcess> watch(std::uint32_t pid) = 0;
};
// Tests only: lists `source` in the place of the system's processes; nullptr restores them.
void set_process_source_for_tests(ProcessSource* source);

}  // namespace norvane
