#include "prism/window_hiding.h"

#include <algorithm>
#include <future>
#include <memory>

#include "core/text.h"
#include "platform/thread.h"

namespace norvane {

namespace {

// A title is read into a 256-unit buffer with its terminating zero.
constexpr std::size_t kTitleUnits = 255;

// The hook thread's body: its id goes to the spawner before anything else, so the watch begins
// only after the spawner has it; a window shown in that moment stays as it is.
void window_hide_hook_thread(std::promise<std::uint32_t> sender, platform::Desktop& desktop, std::uint32_t pid) {
  sender.set_value(desktop.current_thread_id());
  // A watch that could not be installed still waits for the quit; nothing is hidden then.
  (void)desktop.run_show_watch(pid, [&](const platform::ShowEvent& event) { hide_new_window_hook(desktop, event); });
}

}  // namespace

bool has_hidden_style(std::uint64_t style) { return (style & kHiddenStyleBits) == kHiddenStyleBits; }

std::uint64_t hidden_style(std::uint64_t style) {
  return (style & ~(kHiddenStyleBits | platform::kExAppWindow)) | kHiddenStyleBits;
}

std::vector<WindowEntry> collect_window_titles(const std::vector<platform::TopWindow>& windows) {
  std::vector<WindowEntry> entries;
  for (const auto& w : windows) {
    if (!w.visible) continue;
    std::string title = utf16_prefix(w.title, kTitleUnits);
    if (title.empty()) continue;
    if (title.starts_with("Fabric Loader")) continue;
    entries.push_back({w.pid, std::move(title)});
  }
  return entries;
}

std::optional<std::uint32_t> game_window_among(const std::vector<WindowEntry>& entries,
                                               const std::function<ProcessTable()>& snapshot) {
  if (entries.empty()) return std::nullopt;
  const ProcessTable table = snapshot();
  for (const auto& entry : entries) {
    const platform::ProcessInfo* process = table.find(entry.pid);
    if (process && is_game_process(*process)) return entry.pid;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> game_window_visible() {
  return game_window_among(collect_window_titles(platform::desktop().top_level_windows()), process_snapshot);
}

void reveal_prism_windows() {
  const std::vector<std::uint32_t> ids = prism_process_ids();
  platform::Desktop& desktop = platform::desktop();
  for (const auto& w : desktop.top_level_windows()) {
    if (!w.visible || std::find(ids.begin(), ids.end(), w.pid) == ids.end()) continue;
    desktop.set_alpha(w.id, 255);
    desktop.bring_to_foreground(w.id);
  }
}

void hide_new_window_hook(platform::Desktop& desktop, const platform::ShowEvent& event) {
  if (event.object_id != 0 || event.child_id != 0 || event.window == 0) return;
  if (!desktop.is_top_level(event.window)) return;
  const std::uint64_t style = desktop.ex_style(event.window);
  const bool styled = has_hidden_style(style) || desktop.set_ex_style(event.window, hidden_style(style));
  // Also when the style was already right: the window may have been made opaque since.
  desktop.set_alpha(event.window, 0);
  // A window that did not answer is not layered, so the alpha did not take either: it is handled
  // again once it answers, without this thread waiting for it.
  if (!styled) desktop.show_again_when_answering(event.window);
}

std::uint32_t spawn_window_hook_thread(std::uint32_t pid) {
  if (pid == 0) return 0;
  std::promise<std::uint32_t> sender;
  std::future<std::uint32_t> receiver = sender.get_future();
  platform::Desktop* desktop = &platform::desktop();
  // The body must be copyable; the promise moves into the thread through a shared holder.
  auto held = std::make_shared<std::promise<std::uint32_t>>(std::move(sender));
  const Status started = platform::spawn_detached(platform::kSystemStack, [held, desktop, pid] {
    window_hide_hook_thread(std::move(*held), *desktop, pid);
  });
  if (!started) return 0;
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return 0;  // the thread ended without sending
  }
}

bool post_hook_quit(std::uint32_t thread_id) { return platform::desktop().post_quit(thread_id); }

HookThreadQuit::~HookThreadQuit() {
  try {
    post();
  } catch (...) {
    // An end by an exception is already under way; the thread is left as it is.
  }
}

void HookThreadQuit::post() {
  if (posted_) return;
  posted_ = true;
  (void)post_hook_quit(thread_id_);
}

bool HookThreadQuit::post_and_wait_end(std::chrono::milliseconds limit) {
  post();
  return platform::desktop().wait_thread_end(thread_id_, limit);
}

}  // namespace norvane
