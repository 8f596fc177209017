#pragma once

// An in-process desktop for the tests: scripted top-level windows with a record of every change
// the code under test makes to them, scripted show events for the window watch, and a scripted
// accessibility tree per process with failures that can be switched on per element or per call.
//
// Everything may be read and changed from any thread, also while a job or a watch thread uses
// the desktop; show-event callbacks run without the desktop's lock held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace norvane::testing {

struct FakeWindow {
  std::uint32_t pid = 0;
  bool visible = true;
  std::string title{};
  bool top_level = true;  // false: a child window, never enumerated
  std::uint64_t style = 0;
  std::uint8_t alpha = 255;  // takes only on a layered window, as on Windows
  // false: its program takes no messages (a hung Prism), so a style change is refused; once it
  // answers again, the watches that asked for it (show_again_when_answering) get its show event.
  bool answers = true;
};

// One element of the accessibility tree. The `fail_*` flags make that read (or search) fail.
struct FakeNode {
  std::string class_name{};
  platform::ControlType control_type = platform::ControlType::Other;
  std::string name{};
  bool enabled = true;
  bool offscreen = false;
  platform::WindowId native_window = 0;
  bool invokable = false;
  std::optional<platform::RangeValue> range{};  // none: the element has no range value

  bool fail_class_name = false;
  bool fail_control_type = false;
  bool fail_name = false;
  bool fail_enabled = false;
  bool fail_offscreen = false;
  bool fail_native_window = false;
  bool fail_invoke = false;       // invoke() gives an error (the press is still recorded)
  bool fail_descendants = false;  // a search below this element fails
};

// Elements as the tests most often need them.
inline FakeNode window_node(std::string class_name, platform::WindowId native = 0) {
  FakeNode n;
  n.class_name = std::move(class_name);
  n.native_window = native;
  return n;
}
inline FakeNode text_node(std::string name) {
  FakeNode n;
  n.control_type = platform::ControlType::Text;
  n.name = std::move(name);
  return n;
}
inline FakeNode button_node(std::string name, bool enabled = true) {
  FakeNode n;
  n.control_type = platform::ControlType::Button;
  n.name = std::move(name);
  n.enabled = enabled;
  n.invokable = true;
  return n;
}

using NodeId = int;
inline constexpr NodeId kRootNode = 0;

// How often the code under test listed or searched something.
struct FakeCounts {
  int top_level_windows = 0;
  int create_accessibility = 0;
  int root = 0;
  int process_windows = 0;
  int true_condition = 0;
  int descendants = 0;
};

class FakeDesktop final : public platform::Desktop {
 public:
  FakeDesktop();
  // Ends every watch still running (as a posted quit would) and waits for it to return.
  ~FakeDesktop() override;
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // --- Windows -------------------------------------------------------------------------------
  // Adds a window below every window added before, so windows added in turn read topmost first.
  platform::WindowId add_window(FakeWindow window);
  void update_window(platform::WindowId id, const std::function<void(FakeWindow&)>& change);
  void remove_window(platform::WindowId id);
  void raise(platform::WindowId id);  // to the top of the window order
  // The window as it is now; a default FakeWindow for an unknown id.
  FakeWindow window(platform::WindowId id) const;
  // Every top-level window's id, topmost first.
  std::vector<platform::WindowId> window_order() const;

  // Every change the code under test asked of a window, in order, as texts:
  // "set_ex_style <id> 0x<hex>", "set_alpha <id> <n>", "hide <id>", "show_no_activate <id>",
  // "foreground <id>"; a style change the window did not answer: "set_ex_style <id> unanswered".
  std::vector<std::string> calls() const;
  std::vector<std::string> calls_for(platform::WindowId id) const;
  void clear_calls();

  // --- Show events ---------------------------------------------------------------------------
  // Only these two make show events; the code's own hide and show_no_activate do not, so that
  // what a watch sees is what the test sent.
  // Makes the window visible and sends its show event (object 0, child 0) to every running watch
  // of the window's process. Gives the number of watches it reached.
  int show_window(platform::WindowId id);
  // Sends an event as given to every running watch of the process that owns `event.window`.
  int send_show_event(const platform::ShowEvent& event);
  // Waits until every watch has handled every event sent to it (false after `limit`).
  bool wait_events_handled(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Waits until a watch of `pid` runs (false after `limit`).
  bool wait_watching(std::uint32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Whether a watch of `pid` runs now.
  bool watching(std::uint32_t pid) const;
  // The processes that running watches watch, in the order of their threads' ids.
  std::vector<std::uint32_t> watched() const;
  // Later watches report that they could not be installed (they still wait for their quit).
  void set_watch_install_fails(bool fails);
  // A hook that runs late, as a busy system may run it: a watch handles its queued events only
  // after its quit has been posted and the poster has taken its next step (a window change from
  // another thread, or a wait for the watch thread's end), and then all of them before it ends.
  void set_late_hook(bool late);
  // Runs `probe` on each watch's thread as the watch begins.
  void set_on_watch_start(std::function<void()> probe);
  // How many quits were posted to this thread id (also those that reached no watch).
  int quits_posted(std::uint32_t thread_id) const;
  // The ids of the threads that ran a watch (of any process), in the order they began.
  std::vector<std::uint32_t> watch_threads() const;
  // Whether the thread with this id (as current_thread_id gave it) has ended.
  static bool thread_ended(std::uint32_t thread_id);

  // --- Accessibility tree --------------------------------------------------------------------
  // A top-level element of process `pid` (found by process_windows), after those added before.
  NodeId add_process_window(std::uint32_t pid, FakeNode node);
  // A child of `parent`, after its children added before.
  NodeId add_child(NodeId parent, FakeNode node);
  void update_node(NodeId id, const std::function<void(FakeNode&)>& change);
  // Removes the element and everything below it; elements already handed out then fail every read.
  void remove_node(NodeId id);
  FakeNode node(NodeId id) const;
  // Every press made by invoke(), in order (also those that failed); an element without an
  // invoke action is not pressed.
  std::vector<NodeId> presses() const;
  // How many reads and searches were made on this element.
  int reads(NodeId id) const;

  void set_create_accessibility_error(std::optional<std::string> error);
  void set_root_fails(bool fails);
  void set_true_condition_fails(bool fails);
  void set_process_windows_fails(std::uint32_t pid, bool fails);

  FakeCounts counts() const;

  // --- platform::Desktop ---------------------------------------------------------------------
  std::vector<platform::TopWindow> top_level_windows() override;
  std::uint32_t window_pid(platform::WindowId window) override;
  bool window_visible(platform::WindowId window) override;
  bool is_top_level(platform::WindowId window) override;
  std::uint64_t ex_style(platform::WindowId window) override;
  bool set_ex_style(platform::WindowId window, std::uint64_t style) override;
  void set_alpha(platform::WindowId window, std::uint8_t alpha) override;
  void hide(platform::WindowId window) override;
  void show_no_activate(platform::WindowId window) override;
  void bring_to_foreground(platform::WindowId window) override;
  std::uint32_t current_thread_id() override;
  bool run_show_watch(std::uint32_t pid, const std::function<void(const platform::ShowEvent&)>& on_show) override;
  void show_again_when_answering(platform::WindowId window) override;
  bool post_quit(std::uint32_t thread_id) override;
  // Waits at least a minute, whatever the limit; lets a late hook run first.
  bool wait_thread_end(std::uint32_t thread_id, std::chrono::milliseconds limit) override;
  Result<std::unique_ptr<platform::Accessibility>> create_accessibility() override;

 private:
  class Access;
  friend class Access;

  struct StoredWindow {
    platform::WindowId id = 0;
    FakeWindow window;
  };
  struct StoredNode {
    FakeNode node;
    std::uint32_t pid = 0;  // for top-level elements
    std::vector<NodeId> children;
    NodeId parent = kRootNode;
    int reads = 0;
  };
  // One thread that asked for its id; a watch runs on it while `watching`.
  struct ThreadState {
    bool quit = false;
    bool watching = false;
    std::uint32_t pid = 0;
    bool installed = false;
    bool busy = false;      // in the callback
    bool released = false;  // a late hook may handle its events
    std::deque<platform::ShowEvent> queue;
    std::set<platform::WindowId> awaited;  // show_again_when_answering
  };

  StoredWindow* find_window(platform::WindowId id);
  const StoredWindow* find_window(platform::WindowId id) const;
  void record(std::string call);
  int queue_event(const platform::ShowEvent& event);  // lock held
  void deliver_answers();                             // lock held
  const StoredNode* live_node(NodeId id) const;       // lock held
  void remove_subtree(NodeId id);                     // lock held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StoredWindow> windows_;  // top-level and child windows, topmost first
  platform::WindowId next_window_ = 0x1000;
  std::vector<std::string> calls_;

  std::map<std::uint32_t, ThreadState> threads_;
  bool watch_install_fails_ = false;
  bool late_hook_ = false;
  std::function<void()> on_watch_start_;
  std::map<std::uint32_t, int> quit_posts_;
  std::vector<std::uint32_t> watch_threads_;

  std::map<NodeId, StoredNode> nodes_;
  NodeId next_node_ = 1;
  std::vector<NodeId> presses_;
  std::optional<std::string> create_error_;
  bool root_fails_ = false;
  bool true_condition_fails_ = false;
  std::set<std::uint32_t> process_windows_fail_;
  FakeCounts counts_;
};

// Puts a desktop in the place of the real one for the guard's lifetime.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(platform::Desktop& desktop);
  ~ScopedDesktop();
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;
};

}  // namespace norvane::testing
