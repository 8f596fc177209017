/*
 * Test support for the desktop cases: Process starts a child with posix_spawn, with an edited
 * environment and, if asked, pipes on its stdin and stdout. request sends one line on that pipe
 * and reads back one line of answer. WindowProcess uses this to drive a helper program that
 * creates and maps X11 windows. listed and order_of read the desktop's top-level listing. XProbe
 * opens its own Xlib connection to read properties, focus and the window tree straight from the
 * server, and a process-wide error handler keeps errors on that connection from reaching the
 * handler installed before it.
 */
#include "desktop/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

// After everything else: Xlib defines None and Status as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The process's own environment, copied as the base for each child's.
extern char** environ;

namespace norvane::testing::desktop {

namespace fs = std::filesystem;

// Each entry of `env` replaces what it names: "NAME=VALUE" sets the variable, and a bare "NAME"
// removes it. For example, "DISPLAY" drops DISPLAY from the child's environment.
Process::Process(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
                 bool piped) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& change : env) {
    // With no '=' in the entry, substr takes the whole entry as the name.
    std::string name = change.substr(0, change.find('='));
    std::erase_if(env_text, [&](const std::string& s) { return s.starts_with(name + "="); });
    if (change.find('=') != std::string::npos) env_text.push_back(change);
  }
  // These pointers point into env_text and argv_copy, which stay alive until posix_spawn has
  // returned.
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // An empty cwd leaves the child in the parent's working directory.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  if (piped) {
    // O_CLOEXEC keeps the parent's ends out of the child. The dup2 copies on fds 0 and 1 do not
    // carry the flag, so the child keeps them. stderr is not redirected.
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  }
  pid_t pid = 0;
  // posix_spawn, not posix_spawnp, so args[0] must be a path.
  int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so reads on out_ see end of file once the child closes its
  // stdout.
  if (piped) {
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  pid_ = pid;
}

// The pipes are closed first, so a child reading stdin sees end of file. It then gets SIGTERM and
// up to 300 polls of 10 ms (3 s) to exit before SIGKILL and a blocking reap.
Process::~Process() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (reaped_ || pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// Once the child is reaped here, reaped_ stops later calls from waiting on a pid that is gone.
bool Process::running() {
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

int Process::wait() {
  int status = 0;
  if (!reaped_ && ::waitpid(pid_, &status, 0) == pid_) reaped_ = true;
  // The exit code, or -1 when the child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lines that arrive after the answer stay in buffered_ for the next call. Each read waits at most
// 60 s, and failures come back as answer strings starting with "error".
std::string Process::request(const std::string& line) {
  std::string text = line + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "error write";
  for (;;) {
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return answer;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return "error no answer";
    char buf[512];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return "error closed";
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads until end of file, then returns everything, including bytes left over from request, and
// empties the buffer.
std::string Process::read_all() {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
  return std::exchange(buffered_, {});
}

WindowProcess::WindowProcess() : process_({NORVANE_WINDOW_PROCESS}, {}, {}, true) {}

unsigned long WindowProcess::create(const std::string& name, const std::string& title) {
  std::string answer = process_.request("create " + name + " " + title);
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  // An answer of "ok <id>" gives the decimal id after the prefix; any other answer records a
  // failure and gives 0.
  return answer.starts_with("ok ") ? std::stoul(answer.substr(3)) : 0;
}

unsigned long WindowProcess::show(const std::string& name, const std::string& title) {
  auto id = create(name, title);
  command("map " + name);
  // Waits until the desktop reports the window visible, so callers can rely on it being mapped.
  EXPECT_TRUE(wait_until([&] { return platform::desktop().window_visible(id); })) << title;
  return id;
}

void WindowProcess::command(const std::string& line) {
  std::string answer = process_.request(line);
  EXPECT_EQ(answer, "ok") << line;
}

fs::path standin_prism() { return fs::path(NORVANE_STANDIN_DIR) / "prismlauncher.exe"; }

std::optional<platform::TopWindow> listed(platform::WindowId id) {
  for (const auto& w : platform::desktop().top_level_windows()) {
    if (w.id == id) return w;
  }
  return std::nullopt;
}

// Returns one index per id, in the order given, with -1 for an id that is not listed.
std::vector<int> order_of(const std::vector<platform::WindowId>& ids) {
  auto all = platform::desktop().top_level_windows();
  std::vector<int> out;
  for (auto id : ids) {
    auto it = std::find_if(all.begin(), all.end(), [&](const platform::TopWindow& w) { return w.id == id; });
    out.push_back(it == all.end() ? -1 : static_cast<int>(it - all.begin()));
  }
  return out;
}

namespace {

// Errors on the probe's own connection (a window gone meanwhile) are the test's to notice; every
// other connection's go on to the handler that was there before.
Display* g_probe_display = nullptr;
// Saved once, on the first probe, and used for errors on every other connection.
XErrorHandler g_before_probe = nullptr;

// Returning 0 ignores the error. Other connections still reach the earlier handler, and Xlib's
// default one ends the program.
int probe_errors(Display* dpy, XErrorEvent* error) {
  if (dpy == g_probe_display) return 0;
  return g_before_probe != nullptr ? g_before_probe(dpy, error) : 0;
}

}  // namespace

// The static flag installs the handler once per process. Only the most recent probe's connection
// is recorded as the probe's.
XProbe::XProbe() : dpy_(XOpenDisplay(nullptr)) {
  if (dpy_ == nullptr) throw std::runtime_error("no display");
  g_probe_display = dpy_;
  static bool installed = false;
  if (!installed) {
    g_before_probe = XSetErrorHandler(probe_errors);
    installed = true;
  }
}

XProbe::~XProbe() {
  XCloseDisplay(dpy_);
  g_probe_display = nullptr;
}

std::optional<unsigned long> XProbe::cardinal(unsigned long window, const char* property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy_, window, XInternAtom(dpy_, property, False), 0, 16, False, AnyPropertyType,
                              &actual, &format, &count, &after, &data);
  std::optional<unsigned long> out;
  if (rc == Success && actual != None && format == 32 && count > 0) {
    // Xlib hands back 32-bit property items as longs, so the first item is read as an unsigned
    // long and cut to 32 bits. A missing property, another format or no items give nullopt.
    out = reinterpret_cast<unsigned long*>(data)[0] & 0xFFFFFFFFUL;
  }
  if (data != nullptr) XFree(data);
  return out;
}

std::vector<std::string> XProbe::atoms(unsigned long window, const char* property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<std::string> out;
  // Reads up to 64 items of type ATOM and turns each into its name; an unreadable name becomes "".
  if (XGetWindowProperty(dpy_, window, XInternAtom(dpy_, property, False), 0, 64, False, XA_ATOM, &actual, &format,
                         &count, &after, &data) == Success &&
      actual == XA_ATOM && format == 32) {
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(dpy_, reinterpret_cast<Atom*>(data)[i]);
      out.emplace_back(name != nullptr ? name : "");
      if (name != nullptr) XFree(name);
    }
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Climbs parents until one is the root, returning the root's direct child above `window`: the
// manager's frame, or the window itself without one. Gives 0 after a failed query or 32 levels.
unsigned long XProbe::frame_of(unsigned long window) {
  Window root = DefaultRootWindow(dpy_);
  Window w = window;
  for (int i = 0; i < 32; ++i) {
    Window r = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy_, w, &r, &parent, &kids, &n) == 0) return 0;
    if (kids != nullptr) XFree(kids);
    if (parent == root) return w;
    w = parent;
  }
  return 0;
}

unsigned long XProbe::create_child(unsigned long parent) {
  Window w = XCreateSimpleWindow(dpy_, parent, 0, 0, 10, 10, 0, 0, 0);
  // Synced, so the window exists on the server before its id is used over other connections.
  XSync(dpy_, False);
  return w;
}

unsigned long XProbe::root() { return DefaultRootWindow(dpy_); }

bool XProbe::viewable(unsigned long window) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy_, window, &a) != 0 && a.map_state == IsViewable;
}

void XProbe::iconify(unsigned long window) {
  XIconifyWindow(dpy_, window, DefaultScreen(dpy_));
  // XSync sends the request and waits for the server, so the change is in place when this returns.
  XSync(dpy_, False);
}

void XProbe::withdraw(unsigned long window) {
  XWithdrawWindow(dpy_, window, DefaultScreen(dpy_));
  XSync(dpy_, False);
}

unsigned long XProbe::active_window() {
  // 0 when the root has no _NET_ACTIVE_WINDOW.
  return cardinal(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW").value_or(0);
}

// Returns the X input focus; the Xlib values None (0) and PointerRoot (1) come back as they are.
unsigned long XProbe::input_focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  return focus;
}

}  // namespace norvane::testing::desktop
