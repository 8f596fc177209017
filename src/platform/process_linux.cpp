#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/thread.h"

extern char** environ;

namespace norvane::platform {

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& p) {
  std::string out;
  std::FILE* f = open_file(p, "rb");
  if (f == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  std::fclose(f);
  return out;
}

std::optional<ProcessInfo> read_process(std::uint32_t pid) {
  fs::path dir = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::string stat = read_whole(dir / "stat");
  if (stat.empty()) return std::nullopt;
  // A zombie has ended; it only waits to be reaped.
  auto close = stat.rfind(')');
  if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return std::nullopt;

  ProcessInfo info;
  info.pid = pid;
  info.exe = fs::read_symlink(dir / "exe", ec);
  if (ec) info.exe.clear();
  // The kernel marks a replaced executable; the path is still the one it ran from.
  std::string exe_text = info.exe.string();
  const std::string deleted = " (deleted)";
  if (exe_text.size() > deleted.size() && exe_text.ends_with(deleted)) {
    info.exe = exe_text.substr(0, exe_text.size() - deleted.size());
  }
  std::string cmd = read_whole(dir / "cmdline");
  while (!cmd.empty() && cmd.back() == '\0') cmd.pop_back();
  for (char& c : cmd) {
    if (c == '\0') c = ' ';
  }
  info.command_line = std::move(cmd);
  if (!info.exe.empty()) {
    info.name = info.exe.filename().string();
  } else {
    std::string comm = read_whole(dir / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    info.name = std::move(comm);
  }
  return info;
}

std::vector<std::string> argv_strings(const SpawnRequest& req) {
  std::vector<std::string> v;
  v.push_back(req.program.string());
  v.insert(v.end(), req.args.begin(), req.args.end());
  return v;
}

// The launcher's environment with the request's variables put in place of inherited ones of the
// same name.
std::vector<std::string> environment_strings(const SpawnRequest& req) {
  std::vector<std::string> v;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(req.environment.begin(), req.environment.end(),
                                      [&](const auto& added) { return added.first == name; });
    if (!replaced) v.emplace_back(entry);
  }
  for (const auto& [name, value] : req.environment) v.push_back(name + "=" + value);
  return v;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

enum class Lookup { exact, search_path };

Result<pid_t> spawn_raw(const SpawnRequest& req, Lookup lookup = Lookup::exact) {
  std::vector<std::string> strings = argv_strings(req);
  std::vector<char*> argv = pointers(strings);
  std::vector<std::string> environment = environment_strings(req);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!req.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, req.working_dir.c_str());
  // The child keeps only the standard streams: descriptors that some library opened without
  // close-on-exec (or that another thread opens right now) must not live on in Prism or the game.
  // glibc closes them with close_range, else by walking /proc/self/fd.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A session of its own: the terminal's hang-up and Ctrl+C go to the launcher's group only, so
  // Prism and the game outlive a launcher started from a terminal.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = lookup == Lookup::search_path
               ? posix_spawnp(&pid, req.program.c_str(), &actions, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, req.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  std::error_code ec;
  // Processes come and go while /proc is read: step with the non-throwing increment.
  fs::directory_iterator it("/proc", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto info = read_process(static_cast<std::uint32_t>(std::stoul(name)))) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<ProcessInfo> find_process(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  return read_process(pid);
}

Status kill_process(std::uint32_t pid) {
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(os_error_text(errno));
  return {};
}

void Child::let_go() noexcept {
  if (pid_ != 0 && !exited_) {
    // Left running; a small thread reaps it when it ends. Without one (the system has no room
    // for another thread) it is reaped now if it has ended already, else never.
    const auto pid = static_cast<pid_t>(pid_);
    bool started = false;
    try {
      started = spawn_detached(kJobStack, [pid] { waitpid(pid, nullptr, 0); }).has_value();
    } catch (...) {
    }
    if (!started) waitpid(pid, nullptr, WNOHANG);
  }
  pid_ = 0;
  exited_ = false;
  code_ = -1;
}

bool Child::has_exited() {
  if (pid_ == 0 || exited_) return true;
  int status = 0;
  pid_t r = 0;
  do {
    r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // 0: still running; a failure tells nothing, so the child counts as running too.
  if (r <= 0) return false;
  exited_ = true;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

Status Child::kill() {
  if (pid_ == 0 || exited_) return {};
  return kill_process(pid_);
}

int Child::wait() {
  if (pid_ == 0) return -1;
  if (!exited_) {
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid_), &status, 0);
    exited_ = true;
    code_ = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
  return code_;
}

Result<Child> spawn(const SpawnRequest& req) {
  auto pid = spawn_raw(req);
  if (!pid) return fail(pid.error());
  return Child(static_cast<std::uint32_t>(*pid));
}

Status spawn_detached(const SpawnRequest& req) {
  // A reaper thread collects it should it end before the launcher.
  auto pid = spawn_raw(req);
  if (!pid) return fail(pid.error());
  Child reaped(static_cast<std::uint32_t>(*pid));
  return {};
}

namespace {

bool open_in_viewer(const fs::path& p) {
  // Found on the search path, with a shell-free argument list.
  auto pid = spawn_raw(SpawnRequest{"xdg-open", {p.string()}, {}, {}}, Lookup::search_path);
  if (!pid) return false;
  // xdg-open returns quickly after handing the file over; reap it so no zombie is left.
  int status = 0;
  waitpid(*pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// xdg-open tells a folder from a file itself.
bool open_folder_in_viewer(const fs::path& folder) { return open_in_viewer(folder); }
bool open_file_in_viewer(const fs::path& file) { return open_in_viewer(file); }

}  // namespace norvane::platform
