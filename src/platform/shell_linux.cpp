// The window shell on GTK 3 and WebKitGTK: one GtkWindow with a WebKitWebView per configured window,
// the page served from the "norvane" URI scheme, and a message bridge between page and program.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/shell_bridge.h"

namespace norvane::platform {

namespace {

constexpr const char* kScheme = "norvane";
constexpr const char* kOrigin = "norvane://localhost/";

// The view's most recent single press, in screen coordinates, kept so that a drag the page asks
// for can be handed to the window manager.
struct Press {
  guint button = 0;
  gdouble x_root = 0, y_root = 0;
  guint32 time = 0;
};

class LinuxShell;

// Posted tasks and deliveries check gtk and view, since close_window clears them when the GTK
// window is destroyed while the Window itself stays in windows_.
struct Window : BridgeWindow {
  LinuxShell* shell = nullptr;
  GtkWidget* gtk = nullptr;      // null once destroyed
  WebKitWebView* view = nullptr; // null once destroyed
  Press last_press;

  void minimize() override;
  void unminimize() override;
  void set_focus() override;

  bool shows_our_page() const override;
  void deliver(const std::string& message) override;
  void minimize_now() override;
  void start_dragging_now() override;
};

class LinuxShell final : public BridgeShell {
 public:
  using BridgeShell::BridgeShell;

  Status build();
  int run() override;
  void exit(int code) override;

 protected:
  void wake() override;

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

  void close_window(Window& w);

  // Set just before gtk_main_quit, by an exit request or by closing the last window, and returned
  // from run.
  int exit_code_ = 0;
};

void run_script(WebKitWebView* view, const std::string& script) {
  // Fire and forget: no cancellable and no callback, so the script's result and any error are
  // never seen.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool is_our_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && g_str_has_prefix(uri, kOrigin);
}

void Window::minimize() {
  // Posted so any thread may call it; the null check covers a window destroyed before the task
  // runs.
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

bool Window::shows_our_page() const { return view != nullptr && is_our_page(view); }

void Window::deliver(const std::string& message) {
  // The message is JSON text used as a script expression; the guard makes it a no-op on a page
  // that has not set up the bridge object.
  run_script(view, "window.__NORVANE_IPC__&&window.__NORVANE_IPC__.receive(" + message + ")");
}

void Window::minimize_now() {
  if (gtk != nullptr) gtk_window_iconify(GTK_WINDOW(gtk));
}

void Window::start_dragging_now() {
  // The press that started it reached the view first; the window manager takes over from there.
  if (gtk != nullptr && last_press.button == 1) {
    // Replays the stored press's button, position and timestamp, so the move starts where the page
    // was pressed.
    gtk_window_begin_move_drag(GTK_WINDOW(gtk), static_cast<gint>(last_press.button),
                               static_cast<gint>(last_press.x_root), static_cast<gint>(last_press.y_root),
                               last_press.time);
  }
}

void LinuxShell::wake() {
  // An idle source is always dispatched by the loop's own thread, whichever thread adds it.
  g_idle_add_full(G_PRIORITY_DEFAULT, &LinuxShell::drain, this, nullptr);
}

// One-shot: run_posted clears the scheduled flag when the queue empties, so the next post adds a
// fresh idle source.
gboolean LinuxShell::drain(gpointer self) {
  static_cast<LinuxShell*>(self)->run_posted();
  return G_SOURCE_REMOVE;
}

void LinuxShell::exit(int code) {
  bool queued = post([this, code] {
    exit_code_ = code;
    gtk_main_quit();
  });
  // Posting has ended once gtk_main returned, so nothing would run the task: stdio is flushed and
  // the process ends without destructors.
  if (!queued) {
    std::fflush(nullptr);
    std::_Exit(code);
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
  // The body moves to a heap string owned by the GBytes and is freed by its free function once the
  // last reference to the bytes goes.
  auto* body = new std::string(std::move(file->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references are dropped; the response holds the stream and the stream
  // holds the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void LinuxShell::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window) {
  auto* w = static_cast<Window*>(window);
  // Only our own page may talk to the program.
  if (w->view == nullptr || !is_our_page(w->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Only string messages reach handle_message; anything else is dropped without a reply.
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // Copied before g_free, which releases the text that jsc_value_to_string allocated.
  std::string message(text);
  g_free(text);
  w->shell->handle_message(*w, message);
}

gboolean LinuxShell::on_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  auto* w = static_cast<Window*>(window);
  // Double and triple clicks arrive as other event types and leave the stored press as it was.
  if (event->type == GDK_BUTTON_PRESS) w->last_press = {event->button, event->x_root, event->y_root, event->time};
  // FALSE lets the press go on to the page, which decides whether to ask for a drag.
  return FALSE;
}

void LinuxShell::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  // Only a committed load counts as a new page; started, redirected and finished events are
  // ignored.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(window)->page_committed();
}

// The view stays on our pages: a link, a script or a file dropped onto the window cannot take it
// elsewhere (the bridge would not be there, or would be offered to a foreign page).
gboolean LinuxShell::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  // Only navigation actions are judged; new-window and response decisions keep WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri != nullptr && g_str_has_prefix(uri, kOrigin)) return FALSE;
  // Ignoring the decision and returning TRUE stops the navigation, and the current page stays.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void LinuxShell::on_zoom(GObject* view, GParamSpec*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  if (w->settings.zoom_hotkeys) return;
  // Resetting fires this notification again; the comparison ends it there, at 1.0.
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
  }
}

void LinuxShell::on_realize(GtkWidget* widget, gpointer window) {
  auto* w = static_cast<Window*>(window);
  const WindowSettings& s = w->settings;
  // Moving is always allowed, each other function only when its setting asks: a closable window of
  // fixed size gets move and close only.
  int functions = GDK_FUNC_MOVE;
  if (s.resizable) functions |= GDK_FUNC_RESIZE;
  if (s.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (s.maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (s.closable) functions |= GDK_FUNC_CLOSE;
  // The GdkWindow exists only once the widget is realised, which is why this runs from the realize
  // signal.
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
}

void LinuxShell::on_destroy(GtkWidget*, gpointer window) {
  auto* w = static_cast<Window*>(window);
  w->shell->close_window(*w);
}

void LinuxShell::close_window(Window& w) {
  // The Window stays in windows_, so pointers held by posted tasks and pending replies still point
  // at it; the cleared fields mark it closed.
  w.gtk = nullptr;
  w.view = nullptr;
  for (auto& other : windows_) {
    if (static_cast<Window&>(*other).gtk != nullptr) return;
  }
  // Closing the last window ends the program.
  exit_code_ = 0;
  gtk_main_quit();
}

Status LinuxShell::build() {
  // Fails without a display, before any WebKit or GTK object is made.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  g_set_prgname(config_.app.package_name.c_str());
  g_set_application_name(config_.app.product_name.c_str());

  WebKitWebContext* context = webkit_web_context_get_default();
  // Registered on the default context before any view is made, so the views made below send
  // norvane loads to serve.
  webkit_web_context_register_uri_scheme(context, kScheme, &LinuxShell::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // So pages on the scheme count as secure contexts and cross-origin requests to it are allowed.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GdkPixbuf* icon = nullptr;
  if (!config_.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, config_.icon.data(), config_.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf and is released below, so the icon takes its own reference,
      // dropped once the windows have set it.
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
    std::string source = bridge_script(s.label, "webkit");
    // The script goes only into top frames whose address is on the norvane scheme.
    const gchar* allow[] = {"norvane://*/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The signal's detail must match the handler name registered next; the Window pointer stays
    // valid because only the unique_ptr moves into windows_, not the object.
    g_signal_connect(content, "script-message-received::norvane", G_CALLBACK(&LinuxShell::on_message), w.get());
    if (!webkit_user_content_manager_register_script_message_handler(content, "norvane")) {
      g_object_unref(content);
      return fail("cannot register the page's message handler");
    }

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    // The view keeps its own reference to the content manager, so this one can go.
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
      // A resizable window only starts at the configured size; the user may change it afterwards.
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
  // The windows have set the icon and hold their own references, so the one taken above is
  // dropped.
  if (icon != nullptr) g_object_unref(icon);
  return {};
}

int LinuxShell::run() {
  for (auto& b : windows_) {
    auto& w = static_cast<Window&>(*b);
    if (w.settings.visible && w.gtk != nullptr) gtk_widget_show_all(w.gtk);
  }
  gtk_main();
  // Later posts are refused from here on, so exit falls back to ending the process at once.
  end_posting();
  return exit_code_;
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config, CommandHandler handler) {
  return build_shell<LinuxShell>(std::move(config), std::move(handler));
}

}  // namespace norvane::platform
