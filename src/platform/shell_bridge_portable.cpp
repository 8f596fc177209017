/*
 * Turns page messages into command calls and replies, and runs posted work on the shell's event
 * thread. The embedded bridge script is tailored per window by putting its label and channel in as
 * JSON strings. handle_message routes "plugin:" commands to the built-in operations and all others
 * to the configured handler, giving each a Reply that answers through post. post, run_posted and
 * end_posting share one locked queue: wake makes the loop thread call run_posted, and after
 * end_posting every post is refused.
 */
#include "platform/shell_bridge.h"

#include <utility>

namespace norvane::platform {

namespace {

// src/platform/shell_bridge.js, as the build embedded it.
constexpr std::string_view kBridgeScript =
#include "shell_bridge_js.inc"
    ;

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that itself contains the marker
  // is not replaced again.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view channel) {
  return replace_all(replace_all(std::string(kBridgeScript), "__LABEL__", json::quote(label)), "__CHANNEL__",
                     json::quote(channel));
}

std::string reply_message(std::uint64_t id, const Result<json::Value>& result) {
  // Success gives {"ok":true,"reply":7,"value":...}; a failure puts the error text in "value" with
  // "ok" false.
  return json::write(json::Object{
      {"ok", result.has_value()}, {"reply", id}, {"value", result ? *result : json::Value(result.error())}});
}

std::string event_message(std::string_view event, const json::Value& payload) {
  return json::write(json::Object{{"event", std::string(event)}, {"payload", payload}});
}

BridgeShell::BridgeShell(ShellConfig config, CommandHandler handler)
    : config_(std::move(config)), handler_(std::move(handler)) {}

bool BridgeShell::post(std::function<void()> task) {
  bool wake_now = false;
  {
    std::lock_guard lock(queue_mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
    // Only the first post since the last drain wakes the loop; later ones join the queue that
    // drain will empty anyway.
    wake_now = !scheduled_;
    scheduled_ = true;
  }
  if (wake_now) wake();
  return true;
}

void BridgeShell::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) {
        // Cleared under the same lock as the emptiness check, so a post racing this return sees
        // false and wakes the loop again.
        scheduled_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock, so a task may post more work, which this same loop then picks up.
    task();
  }
}

void BridgeShell::end_posting() {
  std::lock_guard lock(queue_mutex_);
  ended_ = true;
  queue_.clear();
}

void BridgeShell::emit(std::string_view event, const json::Value& payload) {
  // The message is serialised once, here, and delivered on the loop thread to each window showing
  // our page at that moment.
  post([this, message = event_message(event, payload)] {
    for (auto& w : windows_) {
      if (w->shows_our_page()) w->deliver(message);
    }
  });
}

AppWindow* BridgeShell::get_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->settings.label == label) return w.get();
  }
  return nullptr;
}

Reply BridgeShell::reply_for(BridgeWindow& w, std::uint64_t id) {
  BridgeWindow* win = &w;
  std::uint64_t generation = w.generation;
  // The reply may be settled later from anywhere; its message is delivered only if the window
  // still has the same generation and shows our page.
  return Reply([this, win, generation, id](Result<json::Value> r) {
    post([win, generation, message = reply_message(id, r)] {
      if (win->generation == generation && win->shows_our_page()) win->deliver(message);
    });
  });
}

void BridgeShell::handle_message(BridgeWindow& w, std::string_view text) {
  auto msg = json::parse(text);
  if (!msg) return;
  const json::Value* id = msg->find("id");
  const json::Value* cmd = msg->find("cmd");
  // Without a numeric id there is nothing to answer to, so a malformed message is dropped with no
  // reply.
  if (id == nullptr || id->as_u64() == nullptr || cmd == nullptr || !cmd->is_string()) return;
  const json::Value* found = msg->find("args");
  json::Value args = found != nullptr ? *found : json::Value(json::Object{});

  Reply reply = reply_for(w, *id->as_u64());
  const std::string& name = *cmd->as_string();
  if (name.starts_with("plugin:")) {
    shell_operation(w, name, args, reply);
    return;
  }
  if (!handler_ || !handler_(*this, name, args, reply)) reply.reject(unknown_command_text(name));
}

void BridgeShell::shell_operation(BridgeWindow& w, const std::string& cmd, const json::Value& args,
                                  const Reply& reply) {
  // Every plugin: command is checked against the window's permissions before any of it is carried
  // out.
  if (!permission_granted(config_.permissions, w.settings.label, cmd)) {
    reply.reject(not_permitted_text(cmd, w.settings.label));
    return;
  }
  if (cmd == "plugin:event|listen") {
    const json::Value* event = args.find("event");
    if (event == nullptr || !event->is_string()) {
      reply.reject(argument_error_text(cmd, "event", "expected a string"));
      return;
    }
    reply.resolve(w.next_listener++);
  } else if (cmd == "plugin:event|unlisten") {
    reply.resolve(nullptr);
  } else if (cmd == "plugin:window|minimize") {
    w.minimize_now();
    reply.resolve(nullptr);
  } else if (cmd == "plugin:window|start_dragging") {
    w.start_dragging_now();
    reply.resolve(nullptr);
  } else {
    reply.reject(unknown_command_text(cmd));
  }
}

}  // namespace norvane::platform
