// The window shell on a real (virtual) display: a page served from the shell's scheme drives the
// global object (commands, refusals, events from another thread, window operations) and reports
// what it saw; this program checks the report and ends with 0 when everything held.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "platform/shell.h"

using namespace norvane;
using namespace norvane::platform;

namespace {

// Number of ticks start_ticks emits. The page script resolves its wait at exactly 200 and asks for
// 200, so the two must agree.
constexpr int kEvents = 200;

// Loads style.css and app.js back through config.pages. The style sheet's 7px left margin is what
// the script reads back as cssApplied.
const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>t</title><link rel="stylesheet" href="style.css"></head>
<body><div id="drag" data-drag-region></div><script src="app.js"></script></body></html>)";

// Every step's outcome goes into `r`, which the page hands back with the command "report".
const char* kScript = R"JS(
(async () => {
  const r = {};
  const shell = window.__NORVANE__;
  r.global = typeof shell === 'object' && typeof shell.invoke === 'function';
  r.korean = '런처 시작';
  r.echo = await shell.invoke('echo', { a: 1, s: '한글' });
  r.noArgs = await shell.invoke('echo');
  r.unknown = await shell.invoke('nope').then(() => 'resolved', (e) => e);
  r.argError = await shell.invoke('needs_flag', { flag: 'x' }).then(() => 'resolved', (e) => e);
  r.close = await shell.invoke('plugin:window|close', {}).then(() => 'resolved', (e) => e);
  r.minimize = await shell.window.getCurrent().minimize().then(() => 'ok', (e) => e);
  r.label = shell.window.getCurrent().label;
  r.cssApplied = getComputedStyle(document.body).marginLeft;
  r.missing = await fetch('norvane://localhost/missing.txt').then((x) => 'status ' + x.status, () => 'failed');
  r.later = await shell.invoke('later');
  const got = [];
  let done;
  const all = new Promise((res) => { done = res; });
  const unlisten = await shell.event.listen('tick', (e) => {
    got.push(e.payload.n);
    if (e.event !== 'tick') got.push('bad name ' + e.event);
    if (got.length === 200) done();
  });
  r.unlistenIsFunction = typeof unlisten === 'function';
  await shell.invoke('start_ticks', { count: 200 });
  await all;
  r.ticks = got;
  unlisten();
  await shell.invoke('report', r);
})().catch((e) => window.__NORVANE__.invoke('report', { failure: String(e) }));
)JS";

// Tries two operations that the permission list grants only to "main", and reports how each one
// ended through report_other.
const char* kOther = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async () => {
  const shell = window.__NORVANE__;
  const r = { label: shell.window.getCurrent().label };
  r.minimize = await shell.window.getCurrent().minimize().then(() => 'resolved', (e) => e);
  r.listen = await shell.event.listen('tick', () => {}).then(() => 'resolved', (e) => e);
  await shell.invoke('report_other', r);
})();
</script></body></html>)";

// Incremented by check from the handler and read at the end to choose the exit code.
int failures = 0;
void check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
  }
}
// An absent field reads "<missing>". A present one is written as JSON, so strings keep their
// quotes, which is why the expected texts below include them.
std::string text_of(const json::Value* v) { return v == nullptr ? "<missing>" : json::write(*v); }

}  // namespace

int main() {
  // Keys carry a leading slash, so the page loader must look paths up in that form. Any other path
  // gets no file, which is what the page's fetch of missing.txt depends on.
  std::map<std::string, PageFile> files{
      {"/index.html", {kIndex, "text/html"}},
      {"/app.js", {kScript, "text/javascript"}},
      {"/style.css", {"body { margin-left: 7px }", "text/css"}},
      {"/other.html", {kOther, "text/html"}},
  };
  ShellConfig config;
  config.app = {"Smoke", "0.1.0", "dev.example.smoke", "smoke"};
  WindowSettings main_window;
  main_window.title = "smoke";
  main_window.width = 320;
  main_window.height = 200;
  main_window.decorations = false;
  main_window.resizable = false;
  // The second window copies every setting of the first, then differs only in its label and its
  // starting page.
  WindowSettings other = main_window;
  other.label = "other";
  other.page = "other.html";
  config.windows = {main_window, other};
  // Listen, unlisten and minimize are granted to "main" alone, so the other window's attempts are
  // refused. Close is listed nowhere, so it is refused even on main.
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|minimize"}) {
    config.permissions.push_back({key, {"main"}});
  }
  // Captures files by value, so the lookup stays valid for as long as the shell keeps this
  // function.
  config.pages = [files](std::string_view path) -> std::optional<PageFile> {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return it->second;
  };

  // Each flag is set by one window's report, and the run ends only once both are set.
  bool main_reported = false, other_reported = false;
  // Returns false for any command it does not know, which the page sees as "command … not found".
  // Every other branch answers through reply.
  auto handler = [&](AppHandle& app, std::string_view cmd, const json::Value& args, Reply reply) -> bool {
    if (cmd == "echo") {
      reply.resolve(args);
    } else if (cmd == "needs_flag") {
      // Rejects with the same argument-error text the bridge produces for its own argument checks,
      // as the expected string in the report shows.
      reply.reject(argument_error_text(cmd, "flag", "expected a boolean"));
    } else if (cmd == "later") {
      // Answered from another thread, after the handler has returned.
      std::thread([reply] {
        // The delay makes the answer arrive after the handler has returned, from a different
        // thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply.resolve("from a thread");
      }).detach();
    } else if (cmd == "start_ticks") {
      // Emits from a detached thread while start_ticks is resolved at once. The page then awaits
      // the ticks separately, through its listener.
      std::thread([&app] {
        for (int i = 0; i < kEvents; ++i) app.emit("tick", json::Object{{"n", i}});
      }).detach();
      reply.resolve(nullptr);
    } else if (cmd == "report") {
      std::fprintf(stderr, "main window report: %s\n", json::write(args).c_str());
      // A page script that throws reports only "failure", so this check comes first and names the
      // error.
      check(args.find("failure") == nullptr, "the page script failed: " + text_of(args.find("failure")));
      check(text_of(args.find("global")) == "true", "global object");
      check(text_of(args.find("korean")) == "\"런처 시작\"", "UTF-8 script text: " + text_of(args.find("korean")));
      check(text_of(args.find("echo")) == R"({"a":1,"s":"한글"})", "echo: " + text_of(args.find("echo")));
      check(text_of(args.find("noArgs")) == "{}", "no arguments: " + text_of(args.find("noArgs")));
      check(text_of(args.find("unknown")) == "\"command nope not found\"", "unknown: " + text_of(args.find("unknown")));
      check(text_of(args.find("argError")) == "\"invalid args `flag` for command `needs_flag`: expected a boolean\"",
            "argument error: " + text_of(args.find("argError")));
      check(text_of(args.find("close")) == "\"plugin:window|close not allowed on window main\"",
            "close refused: " + text_of(args.find("close")));
      check(text_of(args.find("minimize")) == "\"ok\"", "minimize: " + text_of(args.find("minimize")));
      check(text_of(args.find("label")) == "\"main\"", "label");
      check(text_of(args.find("cssApplied")) == "\"7px\"", "style sheet: " + text_of(args.find("cssApplied")));
      // Any outcome other than a 200 passes, whether a different status or a failed fetch.
      check(text_of(args.find("missing")) != "\"status 200\"", "missing file: " + text_of(args.find("missing")));
      check(text_of(args.find("later")) == "\"from a thread\"", "reply from a thread");
      check(text_of(args.find("unlistenIsFunction")) == "true", "unlisten function");
      json::Array expected;
      for (int i = 0; i < kEvents; ++i) expected.push_back(i);
      // The page collected payload.n in arrival order, so this demands every tick, each once, in
      // the order it was emitted.
      check(args.find("ticks") != nullptr && *args.find("ticks") == json::Value(expected), "events in order");
      main_reported = true;
      reply.resolve(nullptr);
    } else if (cmd == "report_other") {
      std::fprintf(stderr, "other window report: %s\n", json::write(args).c_str());
      check(text_of(args.find("minimize")) == "\"plugin:window|minimize not allowed on window other\"",
            "other window's minimize refused: " + text_of(args.find("minimize")));
      check(text_of(args.find("listen")) == "\"plugin:event|listen not allowed on window other\"",
            "other window's listen refused: " + text_of(args.find("listen")));
      other_reported = true;
      reply.resolve(nullptr);
    } else {
      return false;
    }
    // Whichever report arrives second ends the run, with 1 if any check failed.
    if (main_reported && other_reported) app.exit(failures == 0 ? 0 : 1);
    return true;
  };

  auto shell = Shell::create(std::move(config), handler);
  if (!shell) {
    std::fprintf(stderr, "cannot create the shell: %s\n", shell.error().c_str());
    return 1;
  }
  Shell* s = shell->get();
  // Watchdog thread: if the reports never arrive, for example when a page fails to load, it ends
  // the shell with 2 after 120 s.
  std::thread([s] {
    std::this_thread::sleep_for(std::chrono::seconds(120));
    std::fprintf(stderr, "FAILED: no report within 120 s\n");
    s->exit(2);
  }).detach();
  int code = (*shell)->run();
  std::fprintf(stderr, "exit code %d, %d failure(s)\n", code, failures);
  // Flushes explicitly because _Exit below ends the process without running destructors or atexit
  // handlers.
  std::fflush(nullptr);
  // Ending this way does not wait on the detached watchdog thread or on threads that are still
  // emitting.
  std::_Exit(code);
}
