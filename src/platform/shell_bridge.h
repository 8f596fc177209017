#pragma once

// What both window shells share above their web views: the page's bridge script, the messages
// between page and program, the shell operations and their permission checks, reply routing, and the
// queue that brings work from any thread onto the window thread in order. A back end (GTK and
// WebKitGTK, Win32 and WebView2) derives its shell from BridgeShell and its windows from
// BridgeWindow, and supplies the view, the loop and the native window operations.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace norvane::platform {

// The page's side of the bridge for the window `label`, over the web view's message channel:
// "webkit" (a script message handler named "norvane") or "webview2" (window.chrome.webview).
std::string bridge_script(std::string_view label, std::string_view channel);

// Program-to-page messages (JSON texts): the answer to the invocation `id`, and an event.
std::string reply_message(std::uint64_t id, const Result<json::Value>& result);
std::string event_message(std::string_view event, const json::Value& payload);

// One window as the bridge sees it; the back end's window derives from it. Everything here is used
// on the window thread only.
struct BridgeWindow : AppWindow {
  WindowSettings settings;
  std::uint64_t generation = 0;  // counts committed page loads; replies to an older page are dropped
  std::uint64_t next_listener = 1;

  // A new page has been committed to the view: its invocations and listeners start afresh.
  void page_committed() {
    ++generation;
    next_listener = 1;
  }

  // Whether the view exists and shows one of our own pages (only those may hear from the program).
  virtual bool shows_our_page() const = 0;
  // Hands a program-to-page message to the page.
  virtual void deliver(const std::string& message) = 0;
  // The window operations a page may be granted.
  virtual void minimize_now() = 0;
  virtual void start_dragging_now() = 0;
};

class BridgeShell : public Shell {
 public:
  BridgeShell(ShellConfig config, CommandHandler handler);

  // From any thread: delivered to every window's page, in the order emitted.
  void emit(std::string_view event, const json::Value& payload) override;
  AppWindow* get_window(std::string_view label) override;

  // A message the page of `w` sent (window thread): a program command, or a shell operation
  // ("plugin:...") checked against the permission list for the window's label.
  void handle_message(BridgeWindow& w, std::string_view text);

  // Runs `task` on the window thread after every task posted before it; false once the loop has
  // ended (the task is then dropped).
  bool post(std::function<void()> task);

  const ShellConfig& config() const { return config_; }

 protected:
  // Asks the window thread to call run_posted() soon; called from the posting thread, once for each
  // batch of posted tasks.
  virtual void wake() = 0;
  // Runs the posted tasks, on the window thread.
  void run_posted();
  // The loop has ended: no further task is taken.
  void end_posting();

  ShellConfig config_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<BridgeWindow>> windows_;

 private:
  Reply reply_for(BridgeWindow& w, std::uint64_t id);
  void shell_operation(BridgeWindow& w, const std::string& cmd, const json::Value& args, const Reply& reply);

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool ended_ = false;
};

// Makes and builds a back end's shell: S takes (config, handler) and has `Status build()`.
template <class S>
Result<std::unique_ptr<Shell>> build_shell(ShellConfig config, CommandHandler handler) {
  auto shell = std::make_unique<S>(std::move(config), std::move(handler));
  if (auto built = shell->build(); !built) return fail(built.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace norvane::platform
