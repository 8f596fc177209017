#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http.h"
#include "core/paths.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "support/http_server.h"
#include "support/test_support.h"


namespace norvane::platform {
namespace {

Child start_shell(const char* script) {
  auto child = spawn(SpawnRequest{"/bin/sh", {"-c", script}, {}});
  EXPECT_TRUE(child.has_value()) << child.error();
  return std::move(*child);
}

void wait_until_exited(Child& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!child.has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child.has_exited());
}

TEST(Child, ExitCodeSurvivesAMove) {
  Child first = start_shell("exit 3");
  wait_until_exited(first);

  Child constructed(std::move(first));
  EXPECT_EQ(constructed.wait(), 3) << "a child reaped before the move keeps its exit code";

  Child assigned;
  assigned = std::move(constructed);
  EXPECT_EQ(assigned.wait(), 3);
}

TEST(Child, WaitGivesTheExitCodeAndFindProcessSeesARunningChild) {
  Child running = start_shell("exec sleep 600");
  EXPECT_TRUE(find_process(running.pid()).has_value());
  ASSERT_TRUE(running.kill().has_value());
  EXPECT_EQ(running.wait(), -1) << "a killed child has no exit code";
  EXPECT_FALSE(find_process(running.pid()).has_value());

  Child ok = start_shell("exit 0");
  EXPECT_EQ(ok.wait(), 0);
}

TEST(Child, MoveAssignmentIsWellDefined) {
  Child running = start_shell("exec sleep 600");
  const std::uint32_t first = running.pid();
  Child& same = running;
  running = std::move(same);
  EXPECT_EQ(running.pid(), first) << "a move onto itself changes nothing";
  EXPECT_FALSE(running.has_exited());

  // Onto a handle whose child still runs: that child runs on unheld, and is reaped once it ends.
  running = start_shell("exit 5");
  EXPECT_EQ(running.wait(), 5);
  EXPECT_TRUE(find_process(first).has_value());
  ASSERT_TRUE(kill_process(first).has_value());
  EXPECT_TRUE(testing::wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(first)); }))
      << "no zombie is left";

  Child from = start_shell("exit 2");
  Child to;
  to = std::move(from);
  EXPECT_EQ(to.wait(), 2);
  EXPECT_EQ(from.pid(), 0u) << "the handle moved from holds nothing";
  EXPECT_TRUE(from.has_exited());
  EXPECT_EQ(from.wait(), -1);
  EXPECT_TRUE(from.kill().has_value());
}

// The sanitizers reserve address space of their own, which a limit on it would starve.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Lets go of a running child when there is no room left for another thread's stack.
[[noreturn]] void let_go_without_room_for_a_thread() {
  Child held = start_shell("exec sleep 600");
  Child next = start_shell("exit 0");
  (void)kill_process(held.pid());
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1u << 20);
  const rlimit as{limit, limit};
  if (setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(2);
  held = std::move(next);
  std::_Exit(0);
}

TEST(ChildDeathTest, LettingGoOfARunningChildNeedsNoRoomForAThread) {
  EXPECT_EXIT(let_go_without_room_for_a_thread(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(Child, AFailedExitTestCountsAsRunning) {
  testing::NotAChild stranger;
  Child held(stranger.pid());  // waiting for it fails: it is not this process's child
  EXPECT_FALSE(held.has_exited());
  EXPECT_FALSE(held.has_exited()) << "a second test does not take it for ended either";
}

TEST(Spawn, AMissingProgramIsAnError) {
  auto child = spawn(SpawnRequest{"/nonexistent/program", {}, {}});
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

// ---- what started programs inherit -------------------------------------------------------------

namespace fs = std::filesystem;

// This process's descriptors that are TCP connections to `port` (the client's side).
std::vector<int> connections_to(int port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.starts_with("socket:[") && inodes.contains(target.substr(8, target.size() - 9))) {
      fds.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return fds;
}

// The descriptor open on `file` in this process; -1 when there is none.
int descriptor_of(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == file && !ec) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

bool closed_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Prism, the game, the restarted launcher and the desktop's viewer get the standard streams and
// nothing else: no HTTP connection, no lock, no log, and nothing that a library left open.
TEST(StartedPrograms, InheritOnlyTheStandardStreams) {
  testing::TempDataDir data;
  testing::LoopbackServer srv;
  srv.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  srv.start();

  ASSERT_EQ(acquire_single_instance_in(data.path(), "inherit-test", std::chrono::milliseconds(0)),
            InstanceLock::acquired);
  log_line("a line before the programs start");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(http_get_text(srv.url("ping")));
  const std::vector<int> connections = connections_to(srv.port());
  ASSERT_FALSE(connections.empty()) << "a kept-alive connection waits in the HTTP client's pool";
  for (int fd : connections) EXPECT_TRUE(closed_on_exec(fd)) << "HTTP connection " << fd;
  const int lock = descriptor_of(data / "inherit-test.lock");
  ASSERT_GE(lock, 0);
  EXPECT_TRUE(closed_on_exec(lock)) << "the single-instance lock";
  // As a library might leave one: the started program must not get it either.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);

  // The viewer is "xdg-open" from the search path: here, the lister under that name.
  const fs::path bin = data / "bin";
  fs::create_directories(bin);
  fs::create_symlink(NORVANE_FD_LISTER, bin / "xdg-open");
  const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + path_before).c_str(), 1);

  struct Case {
    const char* how;
    std::function<bool(const fs::path&)> start;  // true when the listing is to be awaited
  } cases[] = {
      {"spawn", [](const fs::path& out) {
         auto child = spawn({NORVANE_FD_LISTER, {out.string()}, {}});
         return child && child->wait() == 0;
       }},
      {"spawn_detached", [](const fs::path& out) {
         return spawn_detached({NORVANE_FD_LISTER, {out.string()}, {}}) &&
                testing::wait_until([&] { return fs::exists(out); });
       }},
      {"open_file_in_viewer", [](const fs::path& out) { return open_file_in_viewer(out); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const fs::path out = data / (std::string(c.how) + ".txt");
    ASSERT_TRUE(c.start(out));
    std::istringstream listed(testing::read_file(out));
    for (int fd; listed >> fd;) EXPECT_LE(fd, 2) << "inherited descriptor " << fd << " in: " << testing::read_file(out);
  }
  ::setenv("PATH", path_before.c_str(), 1);
  ::close(stray);
}

// Each started program leads a session and process group of its own, so that a hang-up or Ctrl+C at
// the launcher's terminal does not reach Prism or the game; it gets the launcher's environment with
// the request's variables in the place of inherited ones of the same name.
TEST(StartedPrograms, RunInASessionOfTheirOwnWithTheRequestsEnvironment) {
  testing::TempDir dir;
  const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir / "bin").string() + ":" + path_before).c_str(), 1);
  ::setenv("NORVANE_PROBE_EXIT", "1", 1);
  ::setenv("NORVANE_INHERITED", "from the launcher", 1);
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "0", 1);
  const std::vector<std::pair<std::string, std::string>> added = {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                                                  {"NORVANE_ADDED", "a=b"}};
  struct Case {
    const char* how;
    fs::path exe;
    std::function<bool(const fs::path&)> start;
    std::vector<std::string> args;
    std::string qt;                    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON as the program sees it
    std::optional<std::string> added;  // NORVANE_ADDED
  } cases[] = {
      {"spawn", dir / "spawn" / "probe",
       [&](const fs::path& exe) {
         auto child = spawn({exe, {"-l", "norvane"}, {}, added});
         return child && child->wait() == 0;
       },
       {"-l", "norvane"}, "1", "a=b"},
      {"spawn_detached", dir / "detached" / "probe",
       [&](const fs::path& exe) { return spawn_detached({exe, {"-l", "norvane"}, {}, added}).has_value(); },
       {"-l", "norvane"}, "1", "a=b"},
      {"open_folder_in_viewer", dir / "bin" / "xdg-open",
       [&](const fs::path&) { return open_folder_in_viewer(dir / "a folder"); }, {(dir / "a folder").string()}, "0",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fs::create_directories(c.exe.parent_path());
    fs::copy_file(NORVANE_PROCESS_PROBE, c.exe);
    ASSERT_TRUE(c.start(c.exe));
    auto report = testing::probe_report(c.exe);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->sid, report->pid) << "it leads a session of its own";
    EXPECT_EQ(report->pgid, report->pid) << "and a process group of its own";
    EXPECT_NE(report->sid, static_cast<std::uint32_t>(::getsid(0)));
    EXPECT_EQ(report->args, c.args);
    EXPECT_EQ(report->variable("NORVANE_INHERITED"), "from the launcher");
    EXPECT_EQ(report->variable("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), c.qt);
    EXPECT_EQ(std::count_if(report->environment.begin(), report->environment.end(),
                            [](const std::string& e) { return e.starts_with("QT_LINUX_ACCESSIBILITY_ALWAYS_ON="); }),
              1)
        << "a variable of the request replaces the inherited one";
    EXPECT_EQ(report->variable("NORVANE_ADDED"), c.added);
  }
  ::setenv("PATH", path_before.c_str(), 1);
  ::unsetenv("NORVANE_PROBE_EXIT");
  ::unsetenv("NORVANE_INHERITED");
  ::unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
}

}  // namespace
}  // namespace norvane::platform
