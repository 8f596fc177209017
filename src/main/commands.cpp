#include "main/commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/build_info.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/server_status.h"
#include "core/skin.h"
#include "core/state.h"
#include "main/jobs.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

// A thread the program cannot start leaves it unable to work as the page expects.
[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "norvane-launcher: %s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// The desktop's viewer may take its time; the main loop must not wait for it.
void open_later(bool (*open)(const fs::path&), fs::path target) {
  (void)platform::spawn_detached(platform::kJobStack, [open, target = std::move(target)] { (void)open(target); });
}

}  // namespace

std::vector<std::uint32_t> kept_memory_sizes(std::uint64_t total_mb) {
  std::vector<std::uint32_t> kept;
  for (std::uint32_t s : MEMORY_STEPS) {
    if (std::uint64_t{s} + 3072 <= total_mb) kept.push_back(s);
  }
  if (kept.empty()) kept.push_back(4096);
  return kept;
}

std::uint32_t next_memory_mb(std::uint32_t current, std::uint64_t total_mb) {
  auto kept = kept_memory_sizes(total_mb);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == current) return kept[(i + 1) % kept.size()];
  }
  return kept.front();
}

std::uint64_t machine_memory_mb() {
  auto bytes = platform::total_memory_bytes();
  return bytes ? *bytes / 1'048'576 : 16384;
}

std::uint32_t cycle_memory(App& st, std::uint64_t total_mb) {
  return st.memory.with([&](std::optional<std::uint32_t>& slot) {
    std::uint32_t current = load_memory_mb(slot);
    std::uint32_t next = next_memory_mb(current, total_mb);
    slot = next;
    std::error_code ec;
    fs::create_directories(data_dir(), ec);
    (void)write_whole_file(launcher_json_path(), json::write(json::Object{{"memoryMb", next}}));
    return next;
  });
}

bool invoke_handler(AppHandle& app, const std::shared_ptr<App>& st, std::string_view cmd, const json::Value& args,
                    const platform::Reply& reply) {
  if (cmd == "init") {
    start_check(app, *st, false);
    // The page sends init again at each reload: one poll for the process all the same.
    if (!st->polling.exchange(true)) {
      auto started = platform::spawn_detached(platform::kJobStack, [&app, st] { server_poll_loop(app, *st); });
      if (!started) fatal("cannot start the server poll thread: " + started.error());
    }
    reply.resolve(json::Object{{"launcherVersion", version_text()}, {"memory", memory_mb(*st) / 1024}});
    return true;
  }
  if (cmd == "main_action") {
    std::string mode = st->mode.get();
    if (mode == "play") {
      start_play(app, *st);
    } else if (mode == "login") {
      start_sign_in(app, *st);
    } else if (mode == "retry") {
      start_check(app, *st, false);
    } else if (mode == "cancel") {
      // The running job sees it and ends.
      st->cancel.store(true);
    }
    // "wait", "running" and the empty mode do nothing.
    reply.resolve(nullptr);
    return true;
  }
  if (cmd == "cycle_memory") {
    reply.resolve(cycle_memory(*st, machine_memory_mb()) / 1024);
    return true;
  }
  if (cmd == "open_folder") {
    std::error_code ec;
    fs::create_directories(game_dir(), ec);
    // The folder's viewer even when it could not be made: never a file viewer for a folder.
    open_later(&platform::open_folder_in_viewer, canonical_path_text(game_dir()));
    reply.resolve(nullptr);
    return true;
  }
  if (cmd == "open_log") {
    open_later(&platform::open_file_in_viewer, canonical_path_text(log_path()));
    reply.resolve(nullptr);
    return true;
  }
  if (cmd == "refresh") {
    const json::Value* full = args.find("full");
    if (full == nullptr) {
      reply.reject(platform::argument_error_text(cmd, "full", "missing required key full"));
    } else if (!full->is_bool()) {
      reply.reject(platform::argument_error_text(cmd, "full", "expected a boolean"));
    } else {
      start_check(app, *st, *full->as_bool());
      reply.resolve(nullptr);
    }
    return true;
  }
  if (cmd == "quit") {
    st->cancel.store(true);
    app.exit(0);
    reply.resolve(nullptr);
    return true;
  }
  if (cmd == "skin") {
    const json::Value* id = args.find("id");
    if (id == nullptr) {
      reply.reject(platform::argument_error_text(cmd, "id", "missing required key id"));
      return true;
    }
    if (!id->is_string()) {
      reply.reject(platform::argument_error_text(cmd, "id", "expected a string"));
      return true;
    }
    // The lookup waits for the network: it runs on a thread of its own and answers from there.
    auto started = platform::spawn_detached(platform::kJobStack, [reply, id = *id->as_string()] {
      std::optional<std::string> url;
      // A lookup that fails in any way, even by throwing, answers null without a log line.
      try {
        url = fetch_skin_url(id);
      } catch (...) {
      }
      reply.resolve(url ? json::Value(*url) : json::Value(nullptr));
    });
    if (!started) reply.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace norvane
