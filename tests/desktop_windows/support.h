#pragma once

// What the Windows desktop tests share: the Win32 stand-ins started as programs of their own, and
// direct user32 reads to check what the backend did.

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace norvane::testing::desktop_windows {

// Wine's version as major * 100 + minor; none on Windows itself.
std::optional<int> wine_version();

// Show events of other processes reach a WinEvent hook (not under Wine before 10).
bool show_events_delivered();

// Whether an error text of the UI Automation backend is Wine's "not implemented" (E_NOTIMPL),
// which it answers for much of what a tree of real windows needs.
bool wine_lacks(const std::string& error);

// The build's Win32 stand-in folder beside the test program (prismlauncher.exe, java\bin\java.exe).
std::filesystem::path standin_dir();

// A started program, ended when dropped.
class Program {
 public:
  // `env` adds or replaces "NAME=value" entries of this process's environment.
  Program(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd,
          const std::vector<std::string>& env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  std::uint32_t pid() const { return pid_; }
  bool running() const;

 private:
  HANDLE process_ = nullptr;
  std::uint32_t pid_ = 0;
};

struct Window {
  HWND hwnd = nullptr;
  std::uint32_t pid = 0;
  bool visible = false;
  std::string title;
  std::string class_name;
};

// Every top-level window, topmost first.
std::vector<Window> windows();
// The first top-level window of `pid` with that title; none when it has none.
std::optional<Window> window_of(std::uint32_t pid, const std::string& title);
// A child control of `parent` with that text.
HWND control(HWND parent, const std::string& text);

std::uint64_t ex_style(HWND hwnd);
// The alpha a layered window was given; none when it has none.
std::optional<int> alpha(HWND hwnd);

// The lines of the stand-ins' event log so far.
std::vector<std::string> log_lines(const std::filesystem::path& log);

}  // namespace norvane::testing::desktop_windows
