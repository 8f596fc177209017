/*
 * Builds the events the shell receives (status, progress, mode, pack and account) as JSON objects,
 * and sends each one through emit_event, which drops any exception. set_mode stores the mode in
 * the shared state before it tells the shell. The size and duration texts used in these events are
 * formatted here as well.
 */
#include "core/events.h"

#include <charconv>
#include <cmath>

namespace norvane {

namespace {

// Fixed notation with `decimals` digits; ties go to the even neighbour.
std::string fixed(double x, int decimals) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
  // A value whose fixed text does not fit in 64 bytes is shown as "0".
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

}  // namespace

// Whatever the shell does with an event never reaches the job.
void emit_event(AppHandle& app, std::string_view event, const json::Value& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
  }
}

void emit_status(AppHandle& app, std::string_view text, std::string_view detail, std::string_view tone) {
  emit_event(app, "status", json::Object{{"text", text}, {"detail", detail}, {"tone", tone}});
}

void emit_progress(AppHandle& app, double value, bool indeterminate) {
  // NaN and infinity have no JSON number form, so they go out as null.
  json::Value v = std::isfinite(value) ? json::Value(value) : json::Value(nullptr);
  emit_event(app, "progress", json::Object{{"value", std::move(v)}, {"indeterminate", indeterminate}});
}

void set_mode(AppHandle& app, App& st, std::string_view mode) {
  std::string copy(mode);
  st.mode.set(copy);
  // Read after the lock is released, so a starter that takes `busy` next still reports false.
  bool busy = st.busy.load();
  emit_event(app, "mode", json::Object{{"mode", std::move(copy)}, {"busy", busy}});
}

void emit_pack(AppHandle& app, const Manifest& manifest, bool installed, const UpdatePlan& plan) {
  std::string state;
  std::string detail;
  std::string tone;
  if (!installed) {
    std::uint64_t total = 0;
    // For a missing pack the detail is the full download, the sum of all file sizes.
    for (const auto& f : manifest.files) total += f.s;
    state = "설치 필요";
    detail = format_size(total);
    tone = "warn";
  } else if (plan.fetch.empty() && plan.delete_.empty()) {
    state = "최신";
    tone = "ok";
  } else {
    state = "업데이트";
    // The count covers fetches and deletions together: 3 to fetch and 1 to delete gives "4개"
    // followed by the size.
    detail = std::to_string(plan.fetch.size() + plan.delete_.size()) + "개  " + format_size(plan.total_bytes);
    tone = "warn";
  }
  emit_event(app, "pack",
       json::Object{{"version", manifest.packVersion}, {"state", state}, {"detail", detail}, {"tone", tone}});
}

void emit_account(AppHandle& app, const std::optional<Account>& account) {
  if (!account) {
    emit_event(app, "account", json::Value(nullptr));
    return;
  }
  emit_event(app, "account", json::Object{{"name", account->name}, {"id", account->id}});
}

std::string format_size(std::uint64_t bytes) {
  double b = static_cast<double>(bytes);
  // Below 1 GiB the size is shown in whole MiB, e.g. 524288000 gives "500MB"; above that it has
  // one decimal, e.g. 1610612736 gives "1.5GB".
  if (bytes < (std::uint64_t{1} << 30)) return fixed(b / 1048576.0, 0) + "MB";
  return fixed(b / 1073741824.0, 1) + "GB";
}

std::string format_duration(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s";
  std::uint64_t rest = seconds % 60;
  // Seconds are padded to two digits: 125 gives "2m 05s", while 59 gives "59s".
  return std::to_string(seconds / 60) + "m " + (rest < 10 ? "0" : "") + std::to_string(rest) + "s";
}

}  // namespace norvane
