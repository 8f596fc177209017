#pragma once

// The play job: Prism current and configured, the pack checked in full and brought up to date by six
// download workers, the pack version recorded and the default key bindings written; then the launch.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "base/app_handle.h"
#include "core/clock.h"
#include "core/manifest.h"
#include "core/pack.h"
#include "base/result.h"
#include "core/state.h"

namespace norvane {

// What the launch takes from the job's start: the manifest and the account as they were then.
struct PlayLaunch {
  Manifest manifest;
  std::optional<Account> account;
};

// What tests change in the play job's downloads: the workers' pauses between attempts, and a call
// made under the state lock as each finished file is recorded (see DownloadShared).
struct DownloadTuning {
  std::array<std::chrono::milliseconds, 2> retry_pauses = RETRY_PAUSES;
  std::function<void(const PackFile&)> while_recording;
};

// The play job up to "실행"; `clock` paces the download reports.
Result<PlayLaunch> prepare_play(AppHandle& app, App& st, JobClock& clock = system_clock(),
                                const DownloadTuning& tuning = {});

// The play job's body, run on the play thread: prepare_play, then the launch and the game monitor.
// The error text goes to the job-end wrapper.
Status run_play(AppHandle& app, App& st, JobClock& clock = system_clock());

// One "progress" and one "status" event for an update that began at `t0` on `clock`: "업데이트
// {done}/{n}" with the received and total sizes, and the speed once more than a second has passed.
void report_update_progress(AppHandle& app, JobClock::time_point t0, std::uint64_t done, std::uint64_t n,
                            std::int64_t bytes, std::uint64_t total, JobClock& clock = system_clock());

using KeyBindings = std::map<std::string, std::string>;

// The first key binding at or after `from` whose "key=value" is not in `applied`; keys.end() when none.
KeyBindings::const_iterator next_pending_key(const KeyBindings& keys, KeyBindings::const_iterator from,
                                             const std::vector<std::string>& applied);

// Writes the pending key bindings into the game's options.txt and records them in `state`. A file that
// cannot be read counts them as handled; one that cannot be written leaves them pending.
void apply_default_keys(State& state, const KeyBindings& keys);

}  // namespace norvane
