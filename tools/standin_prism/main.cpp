// A stand-in for Prism Launcher, for the tests and the demo only (it is not Prism Launcher and
// does nothing of its work). It shows the windows the launcher drives, with the same captions and
// accessibility tree, and writes what the launcher reads.
//
//   prismlauncher.exe                                   the sign-in: a main window with "Add
//       Microsoft Account"; its dialog shows a device code and "Sign in with Microsoft", which
//       writes accounts.json into the working folder a moment later.
//   prismlauncher.exe -l NAME [-s ADDRESS] [-a PLAYER]   a launch: a progress dialog (accessible id
//       "ProgressDialog") goes through its stages, then the stand-in game starts with the
//       instance's game folder <working folder>/instances/NAME/minecraft on its command line.
//       With "CloseAfterLaunch=true" in prismlauncher.cfg the stand-in then ends; else it stays.
//
// The stand-in game is java/bin/java beside this program (or java beside it).
//
// Knobs, environment variables read only by the stand-ins (the launcher passes its environment on):
//   NORVANE_STANDIN_LOG           a file to which each event is appended as one line: "start ARGS",
//                                 "press CAPTION", "accounts.json", "stage TEXT", "javacheck PID",
//                                 "game PID", "exit" (the game adds "splash", "window", "game end")
//   NORVANE_STANDIN_EXIT_AFTER    seconds after which the stand-in ends by itself
//   NORVANE_STANDIN_ADD_DISABLED  seconds during which "Add Microsoft Account" stays disabled
//   NORVANE_STANDIN_ADD_HIDDEN    seconds during which "Add Microsoft Account" stays hidden
//   NORVANE_STANDIN_SIGNIN_MS     milliseconds from "Sign in with Microsoft" to accounts.json (1000)
//   NORVANE_STANDIN_CODE          the device code shown ("Q7RT2K9M")
//   NORVANE_STANDIN_PLAYER        the player name written to accounts.json ("StandinPlayer")
//   NORVANE_STANDIN_STALL         "1": a launch shows only the main window, no progress, no game
//   NORVANE_STANDIN_STEP_MS       milliseconds per progress step (300); a stage has five steps
//   NORVANE_STANDIN_GAME_AFTER    a file: the progress waits at its end until it exists
//   NORVANE_STANDIN_SPLASH_MS     read by the game: how long its splash window shows (1000)
//   NORVANE_STANDIN_GAME_SECONDS  read by the game: how long it runs once its window shows (30)

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "standin/standin.h"

namespace fs = std::filesystem;

namespace {

using standin::knob_int;
using standin::log_event;
using standin::knob;

void set_accessible_id(GtkWidget* widget, const char* id) {
  atk_object_set_accessible_id(gtk_widget_get_accessible(widget), id);
}

gboolean quit_now(gpointer) {
  log_event("exit");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// ---- sign-in -------------------------------------------------------------------------------

struct SignIn {
  GtkWidget* main = nullptr;
  GtkWidget* add = nullptr;
  GtkWidget* dialog = nullptr;
  GtkWidget* status = nullptr;
};

gboolean write_accounts(gpointer data) {
  auto* s = static_cast<SignIn*>(data);
  log_event(standin::write_accounts());
  gtk_label_set_text(GTK_LABEL(s->status), "Signed in");
  return G_SOURCE_REMOVE;
}

void on_sign_in(GtkButton* button, gpointer data) {
  log_event(std::string("press ") + gtk_button_get_label(button));
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
  g_timeout_add(static_cast<guint>(knob_int("NORVANE_STANDIN_SIGNIN_MS", 1000)), write_accounts, data);
}

void on_add(GtkButton* button, gpointer data) {
  auto* s = static_cast<SignIn*>(data);
  log_event(std::string("press ") + gtk_button_get_label(button));
  if (s->dialog != nullptr) return;
  s->dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s->dialog), standin::kAddCaption);
  gtk_window_set_transient_for(GTK_WINDOW(s->dialog), GTK_WINDOW(s->main));
  gtk_window_set_type_hint(GTK_WINDOW(s->dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(s->dialog), 360, 160);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Open the sign-in page and enter this code:"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(standin::device_code().c_str()), FALSE, FALSE, 0);
  GtkWidget* sign_in = gtk_button_new_with_label(standin::kSignInCaption);
  g_signal_connect(sign_in, "clicked", G_CALLBACK(on_sign_in), s);
  gtk_box_pack_start(GTK_BOX(box), sign_in, FALSE, FALSE, 0);
  s->status = gtk_label_new("Waiting");
  gtk_box_pack_start(GTK_BOX(box), s->status, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(s->dialog), box);
  gtk_widget_show_all(s->dialog);
}

gboolean enable_add(gpointer data) {
  gtk_widget_set_sensitive(static_cast<SignIn*>(data)->add, TRUE);
  return G_SOURCE_REMOVE;
}

gboolean show_add(gpointer data) {
  gtk_widget_show(static_cast<SignIn*>(data)->add);
  return G_SOURCE_REMOVE;
}

GtkWidget* main_window() {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Prism Launcher");
  gtk_window_set_default_size(GTK_WINDOW(win), 480, 240);
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit_now(nullptr); }), nullptr);
  return win;
}

void start_sign_in(SignIn& s) {
  s.main = main_window();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Accounts"), FALSE, FALSE, 0);
  s.add = gtk_button_new_with_label(standin::kAddCaption);
  g_signal_connect(s.add, "clicked", G_CALLBACK(on_add), &s);
  gtk_box_pack_start(GTK_BOX(box), s.add, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(s.main), box);
  int disabled = knob_int("NORVANE_STANDIN_ADD_DISABLED", 0);
  if (disabled > 0) {
    gtk_widget_set_sensitive(s.add, FALSE);
    g_timeout_add_seconds(static_cast<guint>(disabled), enable_add, &s);
  }
  gtk_widget_show_all(s.main);
  int hidden = knob_int("NORVANE_STANDIN_ADD_HIDDEN", 0);
  if (hidden > 0) {
    gtk_widget_hide(s.add);
    g_timeout_add_seconds(static_cast<guint>(hidden), show_add, &s);
  }
}

// ---- launch --------------------------------------------------------------------------------

struct Launch {
  std::string instance;
  fs::path prism;  // the working folder
  fs::path java;
  GtkWidget* dialog = nullptr;
  GtkWidget* stage = nullptr;
  GtkWidget* bar = nullptr;
  std::size_t stage_index = 0;
  int step = 0;
};

using standin::kStages;
using standin::kSteps;

fs::path own_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path find_java() {
  fs::path dir = own_folder();
  for (fs::path p : {dir / "java" / "bin" / "java", dir / "java"}) {
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return dir / "java" / "bin" / "java";
}

GPid spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
    log_event(std::string("spawn failed: ") + error->message);
    g_error_free(error);
    return 0;
  }
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return pid;
}

// The Java check that Prism runs before a launch: also a "java" process, but not the game.
void run_java_check(Launch& l) {
  std::vector<std::string> args = standin::java_check_arguments(l.prism);
  args.insert(args.begin(), l.java.string());
  GPid pid = spawn(args);
  if (pid != 0) log_event("javacheck " + std::to_string(pid));
}

void start_game(Launch& l) {
  std::vector<std::string> args = standin::game_arguments(l.prism, l.instance);
  args.insert(args.begin(), l.java.string());
  GPid pid = spawn(args);
  if (pid == 0) return;
  log_event("game " + std::to_string(pid));
  gtk_widget_destroy(l.dialog);
  l.dialog = nullptr;
  if (standin::close_after_launch(l.prism)) g_timeout_add(300, quit_now, nullptr);
}

gboolean progress_step(gpointer data) {
  auto* l = static_cast<Launch*>(data);
  if (l->stage_index >= std::size(kStages)) {
    if (standin::game_held_back()) return G_SOURCE_CONTINUE;
    start_game(*l);
    return G_SOURCE_REMOVE;
  }
  if (l->step == 0) {
    gtk_label_set_text(GTK_LABEL(l->stage), kStages[l->stage_index]);
    log_event(std::string("stage ") + kStages[l->stage_index]);
    if (l->stage_index == standin::kJavaCheckStage) run_java_check(*l);
  }
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(l->bar), static_cast<double>(l->step) / (kSteps - 1));
  if (++l->step == kSteps) {
    l->step = 0;
    ++l->stage_index;
  }
  return G_SOURCE_CONTINUE;
}

void start_launch(Launch& l) {
  if (knob("NORVANE_STANDIN_STALL", "0") == "1") {
    GtkWidget* win = main_window();
    gtk_container_add(GTK_CONTAINER(win), gtk_label_new("Prism Launcher"));
    gtk_widget_show_all(win);
    return;
  }
  l.dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(l.dialog), "Please wait...");
  gtk_window_set_type_hint(GTK_WINDOW(l.dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(l.dialog), 400, 140);
  set_accessible_id(l.dialog, "ProgressDialog");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  // Lines that the launcher's reader passes over come before the stage line.
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(standin::kRequestingLine), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new(standin::kSizeLine), FALSE, FALSE, 0);
  l.stage = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(box), l.stage, FALSE, FALSE, 0);
  l.bar = gtk_progress_bar_new();
  gtk_box_pack_start(GTK_BOX(box), l.bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(l.dialog), box);
  g_signal_connect(l.dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     quit_now(nullptr);
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(l.dialog);
  progress_step(&l);
  g_timeout_add(static_cast<guint>(knob_int("NORVANE_STANDIN_STEP_MS", 300)), progress_step, &l);
}

}  // namespace

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(" ") + argv[i];
  log_event("start" + args);

  // The options as Prism takes them; anything else is ignored.
  std::string instance;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "-l") instance = argv[i + 1];
  }

  gtk_init(&argc, &argv);
  int exit_after = knob_int("NORVANE_STANDIN_EXIT_AFTER", 0);
  if (exit_after > 0) g_timeout_add_seconds(static_cast<guint>(exit_after), quit_now, nullptr);

  SignIn sign_in;
  Launch launch;
  if (instance.empty()) {
    start_sign_in(sign_in);
  } else {
    launch.instance = instance;
    launch.prism = fs::current_path();
    launch.java = find_java();
    start_launch(launch);
  }
  gtk_main();
  return 0;
}
