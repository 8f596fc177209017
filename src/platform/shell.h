#pragma once

// The window shell: one native window holding a web view that shows the embedded page, the bridge
// between the page's script and the program's commands, the shell's own operations (checked against
// a permission list per window label), and the application handle the jobs talk to.
//
// The page sees one global object, window.__NORVANE__:
//   invoke(cmd, args) -> Promise            a program command, or a shell operation "plugin:..."
//   event.listen(name, handler) -> Promise  of an unlisten function; handler gets {event, payload}
//   window.getCurrent().minimize() -> Promise
// A press of the primary button on an element carrying the attribute data-drag-region moves the window.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace norvane::platform {

struct AppInfo {
  std::string product_name;
  std::string version;     // "major.minor.patch"
  std::string identifier;  // reverse domain name
  std::string package_name;
};

// One window. The members' initial values are the shell's defaults.
struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";  // a path inside the embedded page files
  std::string title;
  int width = 800;   // inner size in logical pixels
  int height = 600;
  bool center = false;
  bool decorations = true;  // the system's title bar and borders
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;  // page zoom by keyboard or mouse wheel
};

// One granted shell operation: its key ("plugin:window|minimize") for the windows whose label
// equals one of `windows`.
struct Permission {
  std::string key;
  std::vector<std::string> windows;
};

// Whether a page in the window `label` may use the shell operation `key`.
inline bool permission_granted(std::span<const Permission> list, std::string_view label, std::string_view key) {
  for (const auto& p : list) {
    if (p.key != key) continue;
    for (const auto& w : p.windows) {
      if (w == label) return true;
    }
  }
  return false;
}

// The shell operations a page may need in every application: its own event registrations.
inline std::vector<std::string> default_permission_keys() {
  return {"plugin:event|listen", "plugin:event|unlisten"};
}

// A page file as the web view receives it.
struct PageFile {
  std::string body;
  std::string content_type;
};
// A page file by its path ("/index.html"); none when there is no such file.
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;

struct ShellConfig {
  AppInfo app;
  std::vector<WindowSettings> windows;
  std::vector<Permission> permissions;
  std::vector<std::uint8_t> icon;  // an image file (ICO, PNG); empty: the system's default icon
  // Where the system keeps a program's icons as its resources (Windows): the icon group resource of
  // the running executable that the windows show in place of `icon`; 0: none.
  int icon_resource = 0;
  // Where the web view keeps its profile (Windows: WebView2's user-data folder); empty: its default.
  std::filesystem::path web_data_folder;
  PageSource pages;
  // Where the shell reports what went wrong inside it that no caller hears of (the page's process
  // failing, an exception caught at the system's boundary); empty: the standard error stream.
  std::function<void(const std::string&)> log;
};

// The one answer to one invocation. Copies share it; the first answer counts, later ones are dropped.
// May be answered from any thread.
class Reply {
 public:
  using Sink = std::function<void(Result<json::Value>)>;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(json::Value value) const { send(std::move(value)); }
  void reject(std::string text) const { send(fail(std::move(text))); }
  bool answered() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    std::mutex mutex;
    bool done = false;
    Sink sink;
  };
  void send(Result<json::Value> r) const {
    Sink sink;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->done) return;
      state_->done = true;
      sink = std::move(state_->sink);
    }
    if (sink) sink(std::move(r));
  }
  std::shared_ptr<State> state_;
};

// The shell's own error texts, which the page receives as a rejected invocation.
inline std::string unknown_command_text(std::string_view cmd) {
  return "command " + std::string(cmd) + " not found";
}
inline std::string argument_error_text(std::string_view cmd, std::string_view key, std::string_view problem) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(problem);
}
inline std::string not_permitted_text(std::string_view key, std::string_view label) {
  return std::string(key) + " not allowed on window " + std::string(label);
}

// Answers a program command; returns false when it does not know the command (the shell then
// rejects the invocation with unknown_command_text). Runs on the main thread.
using CommandHandler =
    std::function<bool(AppHandle& app, std::string_view cmd, const json::Value& args, Reply reply)>;

class Shell : public AppHandle {
 public:
  // Opens the display and creates the configured windows (shown once run() starts).
  static Result<std::unique_ptr<Shell>> create(ShellConfig config, CommandHandler handler);
  // Runs the event loop on the calling (main) thread until exit() or the last window closes;
  // gives the exit code.
  virtual int run() = 0;
};

}  // namespace norvane::platform
