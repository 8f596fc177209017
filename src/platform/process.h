#pragma once

// Processes: listing, lookup, ending, starting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norvane::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string name;                 // the executable's file name ("java", "prismlauncher.exe")
  std::filesystem::path exe;        // empty when it cannot be read
  std::string command_line;         // the arguments joined by single spaces
};

// Every running process that can be seen, in no defined order.
std::vector<ProcessInfo> list_processes();

// One process by id; none when it does not run (or has exited and not been reaped).
std::optional<ProcessInfo> find_process(std::uint32_t pid);

// Ends a process at once. On Windows this runs System32's "taskkill.exe /PID id /F" without a
// console window and waits for it; its failure is the error.
Status kill_process(std::uint32_t pid);

// A program to start. On Linux every started program runs in a session and process group of its
// own, so that a hang-up or an interrupt sent to the launcher's terminal does not reach it. On
// Windows spawn starts it with no creation flags (the launcher has no console there) and
// spawn_detached in a process group of its own.
struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;     // without the program itself
  std::filesystem::path working_dir; // empty: the current folder
  // Added to the launcher's own environment, which the program inherits; a name given here
  // replaces an inherited variable of that name.
  std::vector<std::pair<std::string, std::string>> environment = {};
};

// A started program the caller may watch and end.
class Child {
 public:
  Child() = default;
  explicit Child(std::uint32_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept;
  // Lets go of the child held so far (as the destructor does), then takes over the other one;
  // a move onto itself changes nothing. The handle moved from holds no child.
  Child& operator=(Child&& o) noexcept;
  ~Child();  // a child that still runs is left running and reaped in the background

  std::uint32_t pid() const { return pid_; }
  // Tests without blocking whether the child has ended. A test that fails (the child is no longer
  // this process's to wait for) tells nothing, and counts as still running.
  bool has_exited();
  Status kill();
  // Waits for the end; gives the exit code (-1 for a signal).
  int wait();

 private:
  friend Result<Child> spawn(const SpawnRequest& req);
  void let_go() noexcept;

  std::uint32_t pid_ = 0;
  bool exited_ = false;
  int code_ = -1;
  std::uintptr_t handle_ = 0;  // the process handle, where the system gives one (Windows)
};

// Starts a program and keeps a handle to it.
Result<Child> spawn(const SpawnRequest& req);

// Starts a program that outlives the launcher; nobody waits for it.
Status spawn_detached(const SpawnRequest& req);

}  // namespace norvane::platform
