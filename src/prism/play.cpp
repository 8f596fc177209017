#include "prism/play.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>

#include "core/events.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/thread.h"
#include "prism/config.h"
#include "core/file_io.h"
#include "prism/install.h"
#include "prism/launch.h"
#include "prism/processes.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

constexpr int kWorkers = 6;
constexpr auto kReportEvery = std::chrono::milliseconds(120);

std::string binding_text(const std::string& key, const std::string& value) { return key + "=" + value; }

// The download workers over the plan's files, reported every 120 ms until they have all ended.
// Gives `state` back with every finished file recorded, and saves it.
Status update_pack(AppHandle& app, App& st, State& state, UpdatePlan plan, JobClock& clock,
                   const DownloadTuning& tuning) {
  log_line("업데이트: 받기 " + std::to_string(plan.fetch.size()) + "개, 삭제 " + std::to_string(plan.delete_.size()) +
           "개, " + format_size(plan.total_bytes));
  const auto t0 = clock.now();
  set_mode(app, st, "cancel");

  for (const std::string& path : plan.delete_) {
    // A recorded path that would leave the game folder names no file of ours: only its record goes.
    if (auto local = pack_file_path(path)) {
      (void)platform::remove_file(*local);
    }
    state.files.erase(path);
    log_line("삭제 " + path);
  }
  // Their files are listed ones under another spelling: they stay.
  for (const std::string& path : plan.forget) state.files.erase(path);

  DownloadShared shared;
  shared.retry_pauses = tuning.retry_pauses;
  shared.while_recording = tuning.while_recording;
  start_download(shared, std::move(state), std::move(plan.fetch));
  // The queue holds each local file once, so the counts that the page sees can reach their end.
  const std::uint64_t n = shared.queue.size();
  std::uint64_t total = 0;
  for (const PackFile& f : shared.queue) total += f.s;

  std::atomic<int> ended{0};
  std::vector<platform::Thread> workers;
  std::optional<std::string> start_error;
  for (int i = 0; i < kWorkers; ++i) {
    auto worker = platform::Thread::start(platform::kJobStack, [&shared, &ended] {
      // A worker that ends by an exception is joined like the others; download_worker marks the
      // State when it was holding its lock.
      try {
        download_worker(shared);
      } catch (...) {
      }
      ended.fetch_add(1);
    });
    if (!worker) {
      start_error = worker.error();
      shared.stop.store(true);
      break;
    }
    workers.push_back(std::move(*worker));
  }

  auto report = [&] {
    report_update_progress(app, t0, shared.done.load(), n, std::max<std::int64_t>(shared.bytes.load(), 0), total,
                           clock);
  };
  const int started = static_cast<int>(workers.size());
  while (ended.load() < started) {
    if (st.cancel.load()) shared.stop.store(true);
    clock.sleep(kReportEvery);
    report();
  }
  for (auto& w : workers) w.join();
  report();

  bool poisoned = false;
  {
    std::lock_guard lock(shared.state_lock);
    poisoned = shared.state_poisoned;
    state = std::move(shared.state);
  }
  if (poisoned) return fail("poisoned lock: another task failed inside");
  if (auto saved = save_state(state); !saved) return saved;
  if (start_error) return fail(*start_error);
  {
    std::lock_guard lock(shared.first_error_lock);
    if (shared.first_error) return fail(*shared.first_error);
  }
  if (st.cancel.load()) return fail("취소됨");
  set_mode(app, st, "wait");
  return {};
}

}  // namespace

void report_update_progress(AppHandle& app, JobClock::time_point t0, std::uint64_t done, std::uint64_t n,
                            std::int64_t bytes, std::uint64_t total, JobClock& clock) {
  const double received = static_cast<double>(bytes);
  emit_progress(app, total == 0 ? 1.0 : received / static_cast<double>(total), false);
  const double el = std::chrono::duration<double>(clock.now() - t0).count();
  std::string speed;
  if (el > 1.0) speed = "  " + format_size(static_cast<std::uint64_t>(received / el)) + "/s";
  emit_status(app, "업데이트 " + std::to_string(done) + "/" + std::to_string(n),
              format_size(static_cast<std::uint64_t>(bytes)) + " / " + format_size(total) + speed, "");
}

KeyBindings::const_iterator next_pending_key(const KeyBindings& keys, KeyBindings::const_iterator from,
                                             const std::vector<std::string>& applied) {
  return std::find_if(from, keys.end(), [&](const auto& binding) {
    return std::find(applied.begin(), applied.end(), binding_text(binding.first, binding.second)) == applied.end();
  });
}

void apply_default_keys(State& state, const KeyBindings& keys) {
  std::vector<KeyBindings::const_iterator> pending;
  for (auto it = next_pending_key(keys, keys.begin(), state.keys_applied); it != keys.end();
       it = next_pending_key(keys, std::next(it), state.keys_applied)) {
    pending.push_back(it);
  }
  if (pending.empty()) return;

  const fs::path options = game_dir() / "options.txt";
  // A file that cannot be read is left alone, and its bindings count as handled all the same.
  if (auto text = read_utf8_file(options)) {
    std::vector<std::string> lines = split_lines(*text);
    for (auto binding : pending) {
      const std::string& key = binding->first;
      std::string line = key + ":" + binding->second;
      auto own = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return std::string_view(l).substr(0, l.find(':')) == key; });
      if (own != lines.end()) {
        *own = std::move(line);
      } else {
        lines.push_back(std::move(line));
      }
    }
    // A failure after the rename (the folder's flush) still leaves the new file in place: the player's
    // later changes to these keys must not be overwritten at the next play.
    if (!replace_whole_file(options, join_lines(lines)).renamed) return;
    log_line("기본 키 적용 " + std::to_string(pending.size()));
  }
  for (auto binding : pending) state.keys_applied.push_back(binding_text(binding->first, binding->second));
}

Result<PlayLaunch> prepare_play(AppHandle& app, App& st, JobClock& clock, const DownloadTuning& tuning) {
  std::optional<Manifest> manifest = st.manifest.with([](const std::optional<Manifest>& m) -> std::optional<Manifest> {
    if (!m) return std::nullopt;
    return clone_manifest(*m);
  });
  if (!manifest) return fail("manifest 없음");
  // The launch that follows signs the game in with it.
  std::optional<Account> account = st.account.get();

  // Prism's files are about to change: a running copy of it would write over them.
  if (!prism_process_ids().empty()) kill_prism_processes();
  if (auto r = ensure_prism(app, *manifest); !r) return fail(r.error());
  if (auto r = configure_prism(*manifest, memory_mb(st)); !r) return fail(r.error());

  emit_status(app, "파일 검사", "", "");
  emit_progress(app, 0, true);
  State state = load_state();
  UpdatePlan plan = check_pack_files(manifest->files, state, false);

  if (!plan.fetch.empty() || !plan.delete_.empty()) {
    if (auto r = update_pack(app, st, state, std::move(plan), clock, tuning); !r) return fail(r.error());
  }

  state.pack = manifest->packVersion;
  apply_default_keys(state, manifest->keys);
  if (auto r = save_state(state); !r) return fail(r.error());

  emit_pack(app, *manifest, !state.files.empty(), UpdatePlan{});
  emit_status(app, "실행", "", "");
  emit_progress(app, 0, true);
  return PlayLaunch{std::move(*manifest), std::move(account)};
}

Status run_play(AppHandle& app, App& st, JobClock& clock) {
  auto prepared = prepare_play(app, st, clock);
  if (!prepared) return fail(prepared.error());
  return launch_game(app, st, prepared->manifest, prepared->account, clock);
}

}  // namespace norvane
