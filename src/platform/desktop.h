#pragma once

// Other programs' windows and their accessibility tree: what the launcher needs to keep Prism's
// windows out of sight, read its progress dialog, press its buttons and find the game's window.
//
// Windows are named by an opaque id (0: none). Their "extended style" is kept in the Windows bits
// below so that the rules over it read the same on every system; a backend maps the bits onto what
// its desktop has (on X11: an opacity property for LAYERED, skip-taskbar and skip-pager for
// TOOLWINDOW, a normal task-bar entry for APPWINDOW).
//
// Every call can be made from any thread unless it says otherwise; failures are absorbed as the
// comments say, since the callers ignore them anyway.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace norvane::platform {

using WindowId = std::uint64_t;

inline constexpr std::uint64_t kExLayered = 0x80000;
inline constexpr std::uint64_t kExToolWindow = 0x80;
inline constexpr std::uint64_t kExAppWindow = 0x40000;

// One top-level window as the enumeration gives it.
struct TopWindow {
  WindowId id = 0;
  std::uint32_t pid = 0;  // 0 when the owner cannot be told
  bool visible = false;   // shown (mapped, or minimised), whatever its opacity
  std::string title;      // UTF-8, whole; empty when it has none or it cannot be read
};

// One show event of a window of the watched process.
struct ShowEvent {
  WindowId window = 0;
  std::int32_t object_id = 0;  // 0: the window itself
  std::int32_t child_id = 0;   // 0: the object itself
};

// Dialog: a dialog window, where the desktop tells dialogs apart (AT-SPI's dialog role).
enum class ControlType { Other, Button, Text, ProgressBar, Dialog };

// A progress bar's range; each read can fail on its own.
struct RangeValue {
  std::optional<double> value;
  std::optional<double> minimum;
  std::optional<double> maximum;
};

// One element of the accessibility tree, held by the object that gave it.
class Element {
 public:
  virtual ~Element() = default;
};
using ElementRef = std::shared_ptr<const Element>;

// A search condition, held like an element by the object that made it.
class Condition {
 public:
  virtual ~Condition() = default;
};
using ConditionRef = std::shared_ptr<const Condition>;

// The accessibility object a job creates once and uses only on its own thread. Elements it gives
// must not outlive it.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  virtual Result<ElementRef> root() = 0;
  // The top-level elements under `root` that belong to process `pid`.
  virtual Result<std::vector<ElementRef>> process_windows(const ElementRef& root, std::uint32_t pid) = 0;
  // The condition that every element meets, made once for the searches of a pass over the tree.
  virtual Result<ConditionRef> true_condition() = 0;
  // Every element below `element` that meets `condition` (one that true_condition() gave), in tree
  // order (depth first, parents before children).
  virtual Result<std::vector<ElementRef>> descendants(const ElementRef& element, const ConditionRef& condition) = 0;
  virtual Result<std::string> class_name(const ElementRef& element) = 0;
  virtual Result<ControlType> control_type(const ElementRef& element) = 0;
  virtual Result<std::string> name(const ElementRef& element) = 0;
  virtual Result<bool> enabled(const ElementRef& element) = 0;
  virtual Result<bool> offscreen(const ElementRef& element) = 0;
  // The top-level window behind the element; 0 when it has none of its own.
  virtual Result<WindowId> native_window(const ElementRef& element) = 0;
  // Presses the element by its invoke action (its first action), looked up once for the press.
  // False when it has none, so nothing was pressed; an error when the press was made and failed.
  virtual Result<bool> invoke(const ElementRef& element) = 0;
  // An error when the element has no range value.
  virtual Result<RangeValue> range_value(const ElementRef& element) = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Every top-level window, topmost first.
  virtual std::vector<TopWindow> top_level_windows() = 0;
  virtual std::uint32_t window_pid(WindowId window) = 0;  // 0 when it cannot be told
  virtual bool window_visible(WindowId window) = 0;
  // Whether the window is its own top-level window (not a child inside another one).
  virtual bool is_top_level(WindowId window) = 0;

  virtual std::uint64_t ex_style(WindowId window) = 0;  // 0 when it cannot be read
  // False when the window's program did not answer within a second: where the change waits for
  // it (Windows), the style is then left as it is rather than hold the caller. Other failures
  // are absorbed (true).
  virtual bool set_ex_style(WindowId window, std::uint64_t style) = 0;
  virtual void set_alpha(WindowId window, std::uint8_t alpha) = 0;
  virtual void hide(WindowId window) = 0;
  virtual void show_no_activate(WindowId window) = 0;
  virtual void bring_to_foreground(WindowId window) = 0;

  // The calling thread's id as post_quit names it; never 0.
  virtual std::uint32_t current_thread_id() = 0;
  // Runs on the calling thread until post_quit(current_thread_id()) (also one posted before the
  // watch began): delivers each show event of a window of process `pid` to `on_show`, one at a
  // time on this thread. Gives false when the watch could not be installed (always for pid 0,
  // which would name every process); it still waits for the quit then, delivering nothing.
  virtual bool run_show_watch(std::uint32_t pid, const std::function<void(const ShowEvent&)>& on_show) = 0;
  // Only from a show watch's callback, on its thread: once `window`'s program answers again, the
  // window's show event (object 0, child 0) reaches this watch once more. Nothing waits meanwhile;
  // a window that never answers is dropped when the watch ends. Where a style change does not wait
  // for the window's program (X11), nothing comes of it.
  virtual void show_again_when_answering(WindowId window) = 0;
  // Asks the thread `thread_id` to end its show watch. False for 0 or an unknown thread.
  virtual bool post_quit(std::uint32_t thread_id) = 0;
  // Waits, at most `limit`, until the thread `thread_id` (as current_thread_id gave it) has ended.
  // True when it has, or when no such thread runs (0 included).
  virtual bool wait_thread_end(std::uint32_t thread_id, std::chrono::milliseconds limit) = 0;

  virtual Result<std::unique_ptr<Accessibility>> create_accessibility() = 0;
};

// What a program started for its accessibility tree needs in its environment, on this system
// (on Linux, Qt's bridge switched on whatever the desktop's own setting says).
std::vector<std::pair<std::string, std::string>> accessibility_environment();

// The desktop the program runs on, or the one a test put in its place.
Desktop& desktop();
// Tests only: puts `fake` in the place of the real desktop; nullptr restores it.
void set_desktop_for_tests(Desktop* fake);

}  // namespace norvane::platform
