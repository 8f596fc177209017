#pragma once

// The windows of the managed Prism and of the game: finding the game's window, keeping Prism's
// windows out of sight while it starts, and showing them again when the user has to see them.
// Nothing is kept between calls: every query takes a fresh window enumeration.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "prism/processes.h"

namespace norvane {

// A window kept out of sight is a layered tool window without an app-window entry.
inline constexpr std::uint64_t kHiddenStyleBits = platform::kExLayered | platform::kExToolWindow;

// Whether the style already has both bits of a window kept out of sight.
bool has_hidden_style(std::uint64_t style);
// The style with both bits set and the app-window bit cleared, every other bit kept.
std::uint64_t hidden_style(std::uint64_t style);

// One visible, titled top-level window, as the game's window is looked for among them.
struct WindowEntry {
  std::uint32_t pid = 0;
  std::string title;  // at most 255 UTF-16 units
};

// Keeps, in the given order, the visible windows whose title (cut to 255 UTF-16 units) is not
// empty and does not begin with "Fabric Loader" (the loader's own splash, exact case).
std::vector<WindowEntry> collect_window_titles(const std::vector<platform::TopWindow>& windows);

// The process id of the first entry whose process is the game; `snapshot` gives the process
// list and is called only when there is an entry to look up.
std::optional<std::uint32_t> game_window_among(const std::vector<WindowEntry>& entries,
                                               const std::function<ProcessTable()>& snapshot);

// The process id of the topmost visible, titled window of the game; none when there is none.
std::optional<std::uint32_t> game_window_visible();

// Makes every visible top-level window of the managed Prism opaque and asks for it to come to
// the foreground, in window order. The style stays as the hook left it.
void reveal_prism_windows();

// The watch callback: makes a top-level window that was shown transparent and keeps it off the
// task bar. Child objects, child windows and show events without a window are left alone. A window
// whose program did not answer the style change is handled again when it answers.
void hide_new_window_hook(platform::Desktop& desktop, const platform::ShowEvent& event);

// Starts a detached thread, on a stack of the system's default size, that hides every window
// process `pid` shows, until post_hook_quit() with the id returned here. Gives the thread's id
// once the thread has sent it, before the watch is installed; 0 when the thread could not start
// or ended without sending it, and for pid 0 (every process), for which no thread is started.
std::uint32_t spawn_window_hook_thread(std::uint32_t pid);

// Tells the hook thread to end; false when no such thread takes the message (0 included).
bool post_hook_quit(std::uint32_t thread_id);

// The one quit that a job owes the hook thread it started: post() sends it, and when that has not
// happened the end of the owner's scope sends it, so that no way out of a job (an error, an early
// return, an exception) leaves the thread hiding windows.
class HookThreadQuit {
 public:
  explicit HookThreadQuit(std::uint32_t thread_id) : thread_id_(thread_id) {}
  HookThreadQuit(const HookThreadQuit&) = delete;
  HookThreadQuit& operator=(const HookThreadQuit&) = delete;
  ~HookThreadQuit();

  // Sends the quit unless it went out before.
  void post();
  // Sends the quit unless it went out before, then waits, at most `limit`, until the thread has
  // ended: show events already queued reach the hook before the quit, so a window may still be
  // hidden until then. True when the thread has ended (or there was none).
  bool post_and_wait_end(std::chrono::milliseconds limit);
  bool posted() const { return posted_; }

 private:
  std::uint32_t thread_id_;
  bool posted_ = false;
};

}  // namespace norvane
