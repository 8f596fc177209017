// The window shell on GTK 3 and WebKitGTK: one GtkWindow with a WebKitWebView per configured window,
// the page served from the "norvane" URI scheme, and a message bridge between page and program.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace norvane::platform {

namespace {

constexpr const char* kScheme = "norvane";
constexpr const char* kOrigin = "norvane://localhost/";

// The page's side of the bridge, injected at document start into the top frame of our own pages.
// {label} is replaced by the window's label as a JSON string.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__NORVANE__) return;
  const label = {label};
  const send = (m) => window.webkit.messageHandlers.norvane.postMessage(JSON.stringify(m));
  const pending = new Map();
  const handlers = new Map();
  let next = 1;
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    try {
      send({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      pending.delete(id);
      reject(String(e));
    }
  });
  const ipc = Object.freeze({
    reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    emit(event, payload) {
      for (const [id, h] of [...handlers]) {
        if (h.event !== event) continue;
        try { h.handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
  });
  const listen = (event, handler) => call('plugin:event|listen', { event }).then((id) => {
    handlers.set(id, { event, handler });
    return () => {
      handlers.delete(id);
      call('plugin:event|unlisten', { event, id }).catch(() => {});
    };
  });
  const current = Object.freeze({
    label,
    minimize: () => call('plugin:window|minimize', {}),
  });
  Object.defineProperty(window, '__NORVANE_IPC__', { value: ipc });
  Object.defineProperty(window, '__NORVANE__', {
    value: Object.freeze({
      invoke: (cmd, args) => call(cmd, args),
      event: Object.freeze({ listen }),
      window: Object.freeze({ getCurrent: () => current }),
    }),
  });
  // A press of the primary button on an element marked as the drag handle moves the window.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-drag-region')) return;
    e.preventDefault();
    call('plugin:window|start_dragging', {}).catch(() => {});
  }, true);
})();)JS";

struct Press {
  guint button = 0;
  gdouble x_root = 0, y_root = 0;
  guint32 time = 0;
};

class LinuxShell;

struct Window : AppWindow {
  LinuxShell* shell = nullptr;
  WindowSettings settings;
  GtkWidget* gtk = nullptr;      // null once destroyed
  WebKitWebView* view = nullptr; // null once destroyed
  std::uint64_t generation = 0;  // counts committed page loads; replies to an older page are dropped
  std::uint64_t next_listener = 1;
  Press last_press;

  void minimize() override;
  void unminimize() override;
  void set_focus() override;
};

class LinuxShell final : public Shell {
 public:
  LinuxShell(ShellConfig config, CommandHandler handler) : config_(std::move(config)), handler_(std::move(handler)) {}

  Status build();
  int run() override;

  void emit(std::string_view event, const json::Value& payload) override;
  AppWindow* get_window(std::string_view label) override;
  void exit(int code) override;

  // Runs `task` on the main loop after every task posted before it; false once the loop has ended.
  bool post(std::function<void()> task);

 private:
  static gboolean drain(gpointer self);
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer window);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);
  static void on_zoom(GObject* view, GParamSpec*, gpointer window);
  static void on_realize(GtkWidget* widget, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);

  void handle_message(Window& w, const std::string& text);
  void shell_operation(Window& w, const std::string& cmd, const json::Value& args, const Reply& reply);
  Reply reply_for(Window& w, std::uint64_t id);
  void close_window(Window& w);

  ShellConfig config_;
  CommandHandler handler_;
  std::vector<std::unique_ptr<Window>> windows_;
  int exit_code_ = 0;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool ended_ = false;
};

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool is_our_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && g_str_has_prefix(uri, kOrigin);
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

void Window::minimize() {
  shell->post([this] {
    if (gtk != nullptr) gtk_window_iconify(GTK_WINDOW(gtk));
  });
}
void Window::unminimize() {
  shell->post([this] {
    if (gtk != nullptr) gtk_window_deiconify(GTK_WINDOW(gtk));
  });
}
void Window::set_focus() {
  shell->post([this] {
    if (gtk != nullptr) gtk_window_present(GTK_WINDOW(gtk));
  });
}

bool LinuxShell::post(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    // An idle source is always dispatched by the loop's own thread, whichever thread adds it.
    g_idle_add_full(G_PRIORITY_DEFAULT, &LinuxShell::drain, this, nullptr);
  }
  return true;
}

gboolean LinuxShell::drain(gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(shell->queue_mutex_);
      if (shell->queue_.empty()) {
        shell->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(shell->queue_.front());
      shell->queue_.pop_front();
    }
    task();
  }
}

void LinuxShell::emit(std::string_view event, const json::Value& payload) {
  std::string script = "window.__NORVANE_IPC__&&window.__NORVANE_IPC__.emit(" + json::quote(event) + "," +
                       json::write(payload) + ")";
  post([this, script = std::move(script)] {
    for (auto& w : windows_) {
      if (w->view != nullptr && is_our_page(w->view)) run_script(w->view, script);
    }
  });
}

AppWindow* LinuxShell::get_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->settings.label == label) return w.get();
  }
  return nullptr;
}

void LinuxShell::exit(int code) {
  bool queued = post([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
  if (!queued) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
}

Reply LinuxShell::reply_for(Window& w, std::uint64_t id) {
  Window* win = &w;
  std::uint64_t generation = w.generation;
  return Reply([this, win, generation, id](Result<json::Value> r) {
    std::string script = "window.__NORVANE_IPC__&&window.__NORVANE_IPC__.reply(" + std::to_string(id) + "," +
                         (r ? "true," + json::write(*r) : "false," + json::quote(r.error())) + ")";
    post([win, generation, script = std::move(script)] {
      if (win->view != nullptr && win->generation == generation) run_script(win->view, script);
    });
  });
}

void LinuxShell::handle_message(Window& w, const std::string& text) {
  auto msg = json::parse(text);
  if (!msg) return;
  const json::Value* id = msg->find("id");
  const json::Value* cmd = msg->find("cmd");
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

void LinuxShell::shell_operation(Window& w, const std::string& cmd, const json::Value& args, const Reply& reply) {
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
    if (w.gtk != nullptr) gtk_window_iconify(GTK_WINDOW(w.gtk));
    reply.resolve(nullptr);
  } else if (cmd == "plugin:window|start_dragging") {
    // The press that started it reached the view first; the window manager takes over from there.
    if (w.gtk != nullptr && w.last_press.button == 1) {
      gtk_window_begin_move_drag(GTK_WINDOW(w.gtk), static_cast<gint>(w.last_press.button),
                                 static_cast<gint>(w.last_press.x_root), static_cast<gint>(w.last_press.y_root),
                                 w.last_press.time);
    }
    reply.resolve(nullptr);
  } else {
    reply.reject(unknown_command_text(cmd));
  }
}

void LinuxShell::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  if (path != nullptr && shell->config_.pages) file = shell->config_.pages(path);
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path != nullptr ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void LinuxShell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
  auto* w = static_cast<Window*>(window);
  // Only our own page may talk to the program.
  if (w->view == nullptr || !is_our_page(w->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text);
  g_free(text);
  w->shell->handle_message(*w, message);
}

gboolean LinuxShell::on_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (event->type == GDK_BUTTON_PRESS) w->last_press = {event->button, event->x_root, event->y_root, event->time};
  return FALSE;
}

void LinuxShell::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = static_cast<Window*>(window);
    ++w->generation;
    w->next_listener = 1;
  }
}

// The view stays on our pages: a link, a script or a file dropped onto the window cannot take it
// elsewhere (the bridge would not be there, or would be offered to a foreign page).
gboolean LinuxShell::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri != nullptr && g_str_has_prefix(uri, kOrigin)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void LinuxShell::on_zoom(GObject* view, GParamSpec*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (w->settings.zoom_hotkeys) return;
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
  }
}

void LinuxShell::on_realize(GtkWidget* widget, gpointer window) {
  auto* w = static_cast<Window*>(window);
  const WindowSettings& s = w->settings;
  int functions = GDK_FUNC_MOVE;
  if (s.resizable) functions |= GDK_FUNC_RESIZE;
  if (s.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (s.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (s.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

void LinuxShell::on_destroy(GtkWidget*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->shell->close_window(*w);
}

void LinuxShell::close_window(Window& w) {
  w.gtk = nullptr;
  w.view = nullptr;
  for (auto& other : windows_) {
    if (other->gtk != nullptr) return;
  }
  // Closing the last window ends the program.
  exit_code_ = 0;
  gtk_main_quit();
}

Status LinuxShell::build() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname(config_.app.package_name.c_str());
  g_set_application_name(config_.app.product_name.c_str());

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, &LinuxShell::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GdkPixbuf* icon = nullptr;
  if (!config_.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, config_.icon.data(), config_.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      icon = gdk_pixbuf_loader_get_pixbuf(loader);
      if (icon != nullptr) g_object_ref(icon);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  for (const WindowSettings& s : config_.windows) {
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->settings = s;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string source = replace_all(kBridgeScript, "{label}", json::quote(s.label));
    const gchar* allow[] = {"norvane://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::norvane", G_CALLBACK(&LinuxShell::on_message), w.get());
    if (!webkit_user_content_manager_register_script_message_handler(content, "norvane")) {
      g_object_unref(content);
      return fail("cannot register the page's message handler");
    }

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    w->view = WEBKIT_WEB_VIEW(view);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&LinuxShell::on_press), w.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&LinuxShell::on_load), w.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(&LinuxShell::on_policy), w.get());
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&LinuxShell::on_zoom), w.get());

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->gtk = win;
    gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(win), s.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(win), s.closable ? TRUE : FALSE);
    gtk_window_set_accept_focus(GTK_WINDOW(win), s.focus ? TRUE : FALSE);
    if (s.resizable) {
      gtk_window_set_default_size(GTK_WINDOW(win), s.width, s.height);
    } else {
      // A window that cannot be resized takes exactly the size its content asks for.
      gtk_widget_set_size_request(view, s.width, s.height);
      gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    }
    if (s.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(win), icon);
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "realize", G_CALLBACK(&LinuxShell::on_realize), w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(&LinuxShell::on_destroy), w.get());

    std::string page = s.page;
    while (page.starts_with('/')) page.erase(0, 1);
    webkit_web_view_load_uri(w->view, (std::string(kOrigin) + page).c_str());
    windows_.push_back(std::move(w));
  }
  if (icon != nullptr) g_object_unref(icon);
  return {};
}

int LinuxShell::run() {
  for (auto& w : windows_) {
    if (w->settings.visible && w->gtk != nullptr) gtk_widget_show_all(w->gtk);
  }
  gtk_main();
  {
    std::lock_guard lock(queue_mutex_);
    ended_ = true;
  }
  return exit_code_;
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config, CommandHandler handler) {
  auto shell = std::make_unique<LinuxShell>(std::move(config), std::move(handler));
  if (auto built = shell->build(); !built) return fail(built.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace norvane::platform
