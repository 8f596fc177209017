/*
 * Starts Prism with the instance, server and account, then polls about once a second until the
 * game's window appears, the time limit or a cancel ends the wait, or Prism disappears. Each tick
 * turns Prism's progress dialog, read through the accessibility tree, into stage, percent and
 * remaining-time status events. A window-hook thread is started for Prism's pid. end_watch drops
 * the accessibility handle and posts that thread's quit on both return paths after the loop. Once
 * the game's window is found, its process is held and polled until it ends, with the main window
 * minimized in the meantime.
 */
#include "prism/launch.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "base/path_text.h"
#include "core/events.h"
#include "core/paths.h"
#include "core/server_status.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/process.h"
#include "prism/processes.h"
#include "prism/progress_dialog.h"
#include "prism/window_hiding.h"

namespace norvane {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

namespace {

// The overall limit from the spawn, checked at the top of each tick.
constexpr auto kLaunchLimit = 1200s;
// Prism still running with neither a dialog nor a game process for longer than this gets its
// windows revealed to the player.
constexpr auto kNoProgressLimit = 8s;
// An empty Prism process list is acted on only after this long from the launch.
constexpr auto kPrismGoneAfter = 25s;
// Pause before the last look for the game window once Prism has gone, so a window that appears as
// Prism exits still counts as a start.
constexpr auto kPrismGoneGrace = 3s;
constexpr auto kGamePoll = 2s;
// How long the reveal waits for the hook thread's end; a hook stuck on a hung window is given up.
constexpr auto kHookEndLimit = 2s;

// Needles are matched as substrings of the lower-cased label; unused slots stay empty.
struct StageRow {
  std::array<std::string_view, 4> needles;
  std::string_view stage;
};

// The first row with any matching needle wins: a label containing both "java" and "librar" gives
// "Java runtime".
constexpr std::array<StageRow, 5> kStages{{
    {{"애셋", "asset"}, "Minecraft assets"},
    {{"java", "자바"}, "Java runtime"},
    {{"라이브러리", "librar"}, "Libraries"},
    {{"버전", "version", "메타", "meta"}, "Version metadata"},
    {{"로그인", "계정", "account", "auth"}, "Account"},
}};

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Taken as unsigned so bytes of 0x80 and above compare as 128..255 rather than as negatives.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) are escaped as well.
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      // Skips the continuation byte already written.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Truncates to whole seconds and clamps a negative span to 0.
std::uint64_t whole_seconds(JobClock::time_point from, JobClock::time_point to) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

enum class Outcome { GameStarted, Stopped, PrismGone };

}  // namespace

// With an account and no address this gives {"-l", INSTANCE_NAME, "-a", name}; an empty address
// leaves out "-s".
std::vector<std::string> prism_launch_args(std::string_view server_address, const std::optional<Account>& account) {
  std::vector<std::string> args{"-l", std::string(INSTANCE_NAME)};
  if (!server_address.empty()) {
    args.emplace_back("-s");
    args.emplace_back(server_address);
  }
  if (account) {
    args.emplace_back("-a");
    args.push_back(account->name);
  }
  return args;
}

std::string command_debug_text(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  append_debug_string(out, program);
  for (const auto& a : args) {
    out += ' ';
    append_debug_string(out, a);
  }
  return out;
}

std::string_view prism_stage(std::string_view label) {
  const std::string lower = lowercase(label);
  for (const auto& row : kStages) {
    for (auto needle : row.needles) {
      // Empty slots are skipped because find of an empty needle returns 0 and would match every
      // label.
      if (!needle.empty() && lower.find(needle) != std::string::npos) return row.stage;
    }
  }
  return "Preparing";
}

std::string remaining_time_text(double fraction, double start_fraction, double elapsed_seconds) {
  // The !(x > y) form also rejects NaN. Nothing is shown during a stage's first 3 seconds.
  if (!(elapsed_seconds > 3.0)) return {};
  const double rate = (fraction - start_fraction) / std::max(elapsed_seconds, 0.1);
  // Rates of 0.0005 per second or less, including zero and negative ones, give no estimate.
  // Example: going from 0.2 to 0.5 in 10 s gives a rate of 0.03/s, and 0.5/0.03 ≈ 16.7, which is
  // shown as 16 s.
  if (!(rate > 0.0005)) return {};
  const double remaining = (1.0 - fraction) / rate;
  std::uint64_t seconds = 0;
  // 2^64 as a double: anything at or above it cannot be converted to uint64_t, so it saturates. A
  // remaining time of zero or less stays 0.
  if (remaining >= 18446744073709551616.0) {
    seconds = std::numeric_limits<std::uint64_t>::max();
  } else if (remaining > 0) {
    seconds = static_cast<std::uint64_t>(remaining);
  }
  return "  ~" + format_duration(seconds);
}

std::string stage_progress_text(std::string_view stage, double fraction, std::string_view remaining) {
  // nearbyint under the default rounding mode takes an exact half to the even neighbour.
  const double percent = std::nearbyint(fraction * 100.0);
  char buf[32];
  // The percent is already rounded, so 0.125 gives 12.5, then 12, and the text "12".
  std::snprintf(buf, sizeof buf, "%.0f", percent);
  return std::string(stage) + " " + buf + "%" + std::string(remaining);
}

Status launch_game(AppHandle& app, App& st, const Manifest& manifest, const std::optional<Account>& account,
                   JobClock& clock) {
  // The anchor for both kLaunchLimit and kPrismGoneAfter.
  const auto launch = clock.now();
  auto args = prism_launch_args(manifest.server.address, account);
  log_line("실행: " + command_debug_text(path_to_utf8(prism_exe_path()), args));
  std::uint32_t pid = 0;
  {
    auto child = platform::spawn(prism_spawn_request(std::move(args)));
    // A failed spawn returns before any hook thread exists.
    if (!child) return fail(child.error());
    pid = child->pid();
    // Let go: the child is never waited for here (it is reaped in the background).
  }
  // Posted by the no-progress rule or at the end; whatever else ends the job posts it too.
  HookThreadQuit hook(spawn_window_hook_thread(pid));
  // The last time a dialog or a game process was seen.
  auto no_progress = clock.now();
  std::unique_ptr<platform::Accessibility> a11y;
  // When creation fails a11y stays null, read_progress_dialog then yields nothing, and only the
  // process checks drive the loop.
  if (auto created = platform::desktop().create_accessibility()) a11y = std::move(*created);
  std::string stage;
  auto stage_instant = clock.now();
  double start_fraction = 0;
  // Set at the first tick that sees a game process without a dialog; the shown loading time counts
  // from there.
  std::optional<JobClock::time_point> loading;

  auto end_watch = [&] {
    a11y.reset();
    hook.post();
  };

  Outcome outcome = Outcome::Stopped;
  // Held from the moment its window is found: the game's id may go to another process after it.
  std::unique_ptr<WatchedProcess> game;
  for (;;) {
    // Checked before the sleep, so a cancel is seen within about a second.
    if (clock.now() - launch >= kLaunchLimit || st.cancel.load()) {
      outcome = Outcome::Stopped;
      break;
    }
    clock.sleep(1s);
    if (auto found = game_window_visible()) {
      outcome = Outcome::GameStarted;
      game = watch_process(*found);
      break;
    }
    if (auto dialog = read_progress_dialog(a11y.get())) {
      const std::string_view now_stage = prism_stage(dialog->label);
      // A new stage restarts the rate measurement: its current fraction becomes the base, so the
      // estimate reflects only this stage's progress.
      if (now_stage != stage) {
        stage = std::string(now_stage);
        stage_instant = clock.now();
        start_fraction = dialog->fraction.value_or(0.0);
      }
      // A dialog without a readable bar shows the stage alone with an indeterminate bar.
      if (!dialog->fraction) {
        emit_status(app, "실행", stage, "");
        emit_progress(app, 0, true);
      } else {
        const double f = *dialog->fraction;
        const double elapsed = Seconds(clock.now() - stage_instant).count();
        emit_status(app, "실행", stage_progress_text(stage, f, remaining_time_text(f, start_fraction, elapsed)), "");
        emit_progress(app, f, false);
      }
    } else if (game_running()) {
      if (!loading) loading = clock.now();
      emit_status(app, "실행", "Loading Minecraft  " + format_duration(whole_seconds(*loading, clock.now())), "");
      emit_progress(app, 0, true);
    }

    // Either sign of life resets the no-progress timer.
    if (game_running() || read_progress_dialog(a11y.get())) {
      no_progress = clock.now();
    } else if (!hook.posted() && clock.now() - no_progress > kNoProgressLimit && !prism_process_ids().empty()) {
      // Show events queued before the quit still reach the hook: reveal only after it has ended.
      (void)hook.post_and_wait_end(kHookEndLimit);
      reveal_prism_windows();
      log_line("Prism 창 표시 (진행 없음)");
      emit_status(app, "실행 실패", "Prism 창 확인", "bad");
    }

    // Before 25 s an empty Prism list is ignored; after it, one more look following the grace
    // pause decides between a started game and PrismGone.
    if (clock.now() - launch > kPrismGoneAfter && prism_process_ids().empty()) {
      clock.sleep(kPrismGoneGrace);
      if (auto found = game_window_visible()) {
        outcome = Outcome::GameStarted;
        game = watch_process(*found);
      } else {
        outcome = Outcome::PrismGone;
      }
      break;
    }
  }

  if (outcome == Outcome::PrismGone) {
    end_watch();
    return fail("실행 실패");
  }
  emit_progress(app, -1, false);
  if (outcome == Outcome::GameStarted) {
    emit_status(app, "실행 중", "", "ok");
    set_mode(app, st, "running");
    if (AppWindow* window = app.get_window("main")) window->minimize();
    while (!game->ended()) clock.sleep(kGamePoll);
    log_line("게임 종료");
    if (AppWindow* window = app.get_window("main")) {
      window->unminimize();
      window->set_focus();
    }
    emit_status(app, "준비", "", "ok");
    set_mode(app, st, "play");
    start_ping(app, st);
  } else {
    // Both the time limit and a cancel end as Stopped and share this status.
    emit_status(app, "시간 초과", "", "warn");
    set_mode(app, st, "play");
  }
  // Runs only after the game has ended, so the accessibility handle and hook thread last through
  // the game.
  end_watch();
  return {};
}

}  // namespace norvane
