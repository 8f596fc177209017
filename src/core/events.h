#pragma once

// The events that report the launcher's state to the page, and the short texts they carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "base/app_handle.h"
#include "core/manifest.h"
#include "core/pack.h"

namespace norvane {

// Sends one event and forgets it: a failed emit never reaches the caller.
void emit_event(AppHandle& app, std::string_view event, const json::Value& payload);

void emit_status(AppHandle& app, std::string_view text, std::string_view detail, std::string_view tone);
// value: a fraction 0..1, or -1 to hide the bar; a non-finite value is sent as null.
void emit_progress(AppHandle& app, double value, bool indeterminate);
// Stores the mode, then emits it with the busy flag read after the lock is released.
void set_mode(AppHandle& app, App& st, std::string_view mode);
void emit_pack(AppHandle& app, const Manifest& manifest, bool installed, const UpdatePlan& plan);
void emit_account(AppHandle& app, const std::optional<Account>& account);

// "12MB" below 1 GiB, else "1.5GB"; halves round to even.
std::string format_size(std::uint64_t bytes);
// "59s", "1m 05s", "62m 05s".
std::string format_duration(std::uint64_t seconds);

}  // namespace norvane
