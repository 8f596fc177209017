// The program's entry: start-up in its fixed order, then the window shell's event loop.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/build_info.h"
#include "main/check.h"
#include "core/http.h"
#include "core/paths.h"
#include "main/app_config.h"
#include "main/assets.h"
#include "main/commands.h"
#include "main/startup.h"
#include "main/web_view_loader.h"
#include "platform/arguments.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace {

// Abnormal ends show nothing: the text goes to the standard error stream only.
[[noreturn]] void fail_start(const std::string& text) {
  std::fprintf(stderr, "norvane-launcher: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvane;
  // Before any library is loaded by name: from the system's folder only, never from ours.
  platform::restrict_library_search();

  // The web view's loader library, from the data folder (the run's first use of it, which fixes it).
  if (!WEBVIEW2_LOADER_IMAGE.empty()) {
    const auto loader = web_view_loader_path(data_dir());
    place_web_view_loader(loader, WEBVIEW2_LOADER_IMAGE);
    platform::load_library(loader);
  }

  // As UTF-8 on both systems (Windows gives main its arguments in the ANSI code page).
  const std::vector<std::string> args = platform::program_arguments(argc, argv);
  if (auto base = base_override_from_args(args)) set_base_override(std::move(*base));
  // A self-update restarts the new build with the same arguments.
  set_restart_arguments(restart_arguments(args));

  if (platform::acquire_single_instance("NorvaneLauncher-single", std::chrono::milliseconds(8000)) ==
      platform::InstanceLock::timed_out) {
    return 0;
  }

  log_line(start_banner(BUILD, base_url()));

  auto st = std::make_shared<App>();

  std::optional<platform::ShellConfig> config;
  auto thread = platform::Thread::start(8 * 1024 * 1024, [&config] {
    try {
      config = app_context(EMBEDDED_ASSETS);
    } catch (...) {
      // Left empty: start-up ends below.
    }
  });
  if (!thread) fail_start("cannot start the configuration thread: " + thread.error());
  thread->join();
  if (!config) fail_start("the application configuration could not be built");
  config->web_data_folder = data_dir() / "WebView2";
  config->log = [](const std::string& text) { log_line(text); };

  auto shell = platform::Shell::create(
      std::move(*config), [st](AppHandle& app, std::string_view cmd, const json::Value& args, platform::Reply reply) {
        return invoke_handler(app, st, cmd, args, reply);
      });
  if (!shell) fail_start("cannot build the window shell: " + shell.error());

  int code = (*shell)->run();
  // Job threads may still run and hold the shell and App: end the process here, without destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}
