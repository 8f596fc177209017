#pragma once

// What the desktop tests share: other processes with windows (plain X11 windows driven line by
// line, and the stand-in Prism), and direct X11 reads to check what the backend did.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

struct _XDisplay;  // Xlib's Display, without Xlib's macros in every test

namespace norvane::testing::desktop {

// A started program, ended (TERM, then KILL) and reaped when dropped.
class Process {
 public:
  // `env` adds or replaces "NAME=value" entries of this process's environment; a bare "NAME"
  // removes one. With `piped`, the program's standard input and output are ours.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
          const std::vector<std::string>& env = {}, bool piped = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  bool running();
  // Waits for the end; the exit code, or -1 after a signal.
  int wait();
  // Writes one line and reads the one-line answer (piped only).
  std::string request(const std::string& line);
  // Everything the program wrote to its output until it closed it (piped only).
  std::string read_all();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffered_;
};

// A process with plain X11 windows (tests/desktop/window_process.cpp).
class WindowProcess {
 public:
  WindowProcess();
  std::uint32_t pid() const { return process_.pid(); }
  // Creates an unmapped top-level window with that title; gives its id.
  unsigned long create(const std::string& name, const std::string& title);
  // Creates and maps one, and waits until it is shown.
  unsigned long show(const std::string& name, const std::string& title);
  // Any other command of the window process ("map a", "raise a", ...); fails the test on an error.
  void command(const std::string& line);

 private:
  Process process_;
};

std::filesystem::path standin_prism();

// The window as the enumeration lists it; none when it is not listed.
std::optional<platform::TopWindow> listed(platform::WindowId id);
// The position of each window in the enumeration; -1 for one not listed.
std::vector<int> order_of(const std::vector<platform::WindowId>& ids);

// Our own X11 connection for looking at what the backend did.
class XProbe {
 public:
  XProbe();
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  // A window inside `parent` (of any client), made by this connection.
  unsigned long create_child(unsigned long parent);
  // The first 32-bit item of a property; none when it is missing.
  std::optional<unsigned long> cardinal(unsigned long window, const char* property);
  // The names of the atoms in an ATOM property.
  std::vector<std::string> atoms(unsigned long window, const char* property);
  // The root's child that holds the window (a window manager's frame).
  unsigned long frame_of(unsigned long window);
  unsigned long root();
  // Mapped and on the screen (a minimised window is not).
  bool viewable(unsigned long window);
  // Asks the window manager to minimise the window, as a task bar does.
  void iconify(unsigned long window);
  // Unmaps the window as its program would to hide it.
  void withdraw(unsigned long window);
  unsigned long active_window();
  // The window that has the input focus.
  unsigned long input_focus();

 private:
  _XDisplay* dpy_ = nullptr;
};

}  // namespace norvane::testing::desktop
