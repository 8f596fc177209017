#pragma once

// The play job's second half: Prism started with the instance, the server and the account, its
// progress dialog turned into the page's stages, and the game watched until it ends.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "base/app_handle.h"
#include "core/clock.h"
#include "core/manifest.h"
#include "base/result.h"

namespace norvane {

// Prism's arguments: "-l" "norvane", "-s" only with an address, "-a" only with an account.
std::vector<std::string> prism_launch_args(std::string_view server_address, const std::optional<Account>& account);

// The program and its arguments as the log shows them: each in double quotes, escaped.
std::string command_debug_text(std::string_view program, const std::vector<std::string>& args);

// The stage shown for a progress-dialog label ("Preparing" when nothing matches).
std::string_view prism_stage(std::string_view label);

// "  ~{}" with the remaining time at the stage's rate, or empty while it cannot be told.
std::string remaining_time_text(double fraction, double start_fraction, double elapsed_seconds);

// "{stage} {percent}%{remaining}"; the percentage rounds half to even.
std::string stage_progress_text(std::string_view stage, double fraction, std::string_view remaining);

// Starts Prism and watches it until the game has come and gone, the time limit or a cancel; the
// error "실행 실패" when Prism ends without a game.
Status launch_game(AppHandle& app, App& st, const Manifest& manifest, const std::optional<Account>& account,
                   JobClock& clock);

}  // namespace norvane
