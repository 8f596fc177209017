#pragma once

// What the jobs see of the window shell: events to the page, the main window, the program's end.
// The shell implements it; tests use a recorder.

#include <string_view>

#include "base/json.h"

namespace norvane {

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the page, from any thread; delivery is not confirmed and failures are ignored.
  virtual void emit(std::string_view event, const json::Value& payload) = 0;
  // The window with this label; null when there is none.
  virtual AppWindow* get_window(std::string_view label) = 0;
  // Ends the program with this exit code.
  virtual void exit(int code) = 0;
};

}  // namespace norvane
