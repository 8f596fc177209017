/*
 * Runs the launcher's check. run_check fetches and parses the manifest, then lets self_update
 * replace and restart the launcher if the manifest names a newer build with a SHA-1. Otherwise it
 * publishes the pack metadata, starts the server ping, refreshes the account, compares pack files
 * with the saved state and sets the page's mode. An update is downloaded to the executable path
 * plus ".new" and verified, the running build is renamed to ".old" (removed on the next run), and
 * the new build is started with the arguments stored by set_restart_arguments.
 */
#include "main/check.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/build_info.h"
#include "core/events.h"
#include "core/hashing.h"
#include "core/http.h"
#include "core/pack.h"
#include "core/paths.h"
#include "core/server_status.h"
#include "core/state.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system.h"
#include "prism/account.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

std::mutex g_restart_args_lock;
std::vector<std::string> g_restart_args;

// from_chars leaves n at 0 when BUILD does not start with digits, so any manifest version above 0
// then counts as newer.
std::uint64_t build_number() {
  std::string_view b(BUILD);
  std::uint64_t n = 0;
  std::from_chars(b.data(), b.data() + b.size(), n);
  return n;
}

// The total of all file sizes, shown as the install size when nothing is installed yet.
std::uint64_t pack_bytes(const Manifest& m) {
  std::uint64_t total = 0;
  for (const auto& f : m.files) total += f.s;
  return total;
}

// Emits the account, possibly none, and stores it in App. Callers use the returned value to choose
// the login mode.
std::optional<Account> refresh_account(AppHandle& app, App& st) {
  auto account = read_prism_account();
  emit_account(app, account);
  st.account.set(account);
  return account;
}

// Reports the failure to the page and switches to "retry"; run_check then returns success rather
// than an error.
void manifest_failed(AppHandle& app, App& st, const std::string& e) {
  log_line("manifest 실패: " + e);
  emit_event(app, "pack", json::Object{{"version", ""}, {"state", "연결 실패"}, {"detail", ""}, {"tone", "bad"}});
  refresh_account(app, st);
  emit_progress(app, -1, false);
  emit_status(app, "연결 실패", e, "bad");
  set_mode(app, st, "retry");
}

// Downloads the update into `new_path` and checks it against `sha1`.
Status fetch_update(const LauncherInfo& info, const fs::path& new_path) {
  // "wb" truncates any leftover ".new" file.
  std::FILE* file = platform::open_file(new_path, "wb");
  if (file == nullptr) return fail(platform::os_error_text(errno));
  auto got = download_to_writer(resolve_url(info.url), file, [](std::uint64_t) {});
  // On the disk before the renames: a power cut after them must not leave an empty launcher.
  auto closed = platform::close_file_synced(file);
  // The download result is checked only after closing, so the file is closed on both paths, and a
  // download error takes precedence over a close error.
  if (!got) return fail(got.error());
  if (!closed) return closed;

  auto hash = sha1_file_hex(new_path);
  if (!hash) return fail(hash.error());
  if (*hash != info.sha1) {
    (void)platform::remove_file(new_path);
    return fail("런처 업데이트 해시 불일치");
  }
  return {};
}

}  // namespace

void set_restart_arguments(std::vector<std::string> args) {
  std::lock_guard lock(g_restart_args_lock);
  g_restart_args = std::move(args);
}

// The running build is moved away first; if the second rename fails, the first is undone, and the
// result of that undo is ignored.
Status swap_in_build(const fs::path& exe, const fs::path& new_path, const fs::path& old_path) {
  if (auto moved = platform::rename_file(exe, old_path); !moved) return moved;
  if (auto moved = platform::rename_file(new_path, exe); !moved) {
    // Put the running build back, so the launcher is still there to start next time.
    (void)platform::rename_file(old_path, exe);
    return moved;
  }
  return {};
}

Result<bool> self_update(AppHandle& app, const Manifest& manifest) {
  auto exe_found = platform::executable_path();
  if (!exe_found) return fail("실행 파일 경로를 찾을 수 없음");
  const fs::path exe = *exe_found;
  const fs::path new_path = fs::path(exe) += ".new";
  const fs::path old_path = fs::path(exe) += ".old";

  // What the previous update left; usually there is nothing.
  (void)platform::remove_file(old_path);

  if (!manifest.launcher) return false;
  const LauncherInfo& info = *manifest.launcher;
  // Only a strictly higher version with a non-empty URL leads to an update.
  if (info.version <= build_number() || info.url.empty()) return false;
  // A build we cannot verify is never run.
  if (info.sha1.empty()) {
    log_line("런처 업데이트 건너뜀: SHA-1 없음 (" + std::to_string(info.version) + ")");
    return false;
  }
  auto running = sha1_file_hex(exe);
  // If the running file already has the wanted hash, nothing is downloaded. A failure to hash it
  // does not stop the update.
  if (running && *running == info.sha1) return false;

  if (auto fetched = fetch_update(info, new_path); !fetched) return fail(fetched.error());

  // The download is created without the executable bits; it gets the running build's.
  std::error_code ignored;
  // If the running file's status cannot be read, the download keeps the permissions it was created
  // with.
  auto perms = fs::status(exe, ignored).permissions();
  if (!ignored) fs::permissions(new_path, perms, ignored);

  if (auto swapped = swap_in_build(exe, new_path, old_path); !swapped) return fail(swapped.error());

  log_line("런처 " + std::string(BUILD) + " -> " + std::to_string(info.version));

  platform::SpawnRequest req;
  req.program = exe;
  {
    std::lock_guard lock(g_restart_args_lock);
    // The arguments are copied under the same lock that set_restart_arguments uses.
    req.args = g_restart_args;
  }
  if (auto started = platform::spawn_detached(req); !started) return fail(started.error());

  // Returning true makes run_check stop without touching the pack state.
  app.exit(0);
  return true;
}

Status run_check(AppHandle& app, App& st, bool full) {
  emit_status(app, full ? "파일 검사" : "확인 중", "", "");
  emit_progress(app, 0, true);

  // Fetch and parse failures of the manifest return success after manifest_failed has set "retry".
  auto text = http_get_text(base_url() + "manifest.json");
  if (!text) {
    manifest_failed(app, st, text.error());
    return {};
  }
  auto parsed = parse_manifest(*text);
  if (!parsed) {
    manifest_failed(app, st, parsed.error());
    return {};
  }
  const Manifest& m = *parsed;

  auto updated = self_update(app, m);
  if (!updated) return fail(updated.error());
  if (*updated) return {};

  emit_event(app, "meta",
       json::Object{{"minecraft", m.minecraft}, {"fabric", m.fabricLoader}, {"pack", m.packVersion},
                    {"server", m.server.name}});

  st.manifest.set(clone_manifest(m));
  start_ping(app, st);

  auto account = refresh_account(app, st);

  State state = load_state();
  // Only a full check writes the state back to state.json afterwards, and a failed save is
  // ignored.
  UpdatePlan plan = check_pack_files(m.files, state, !full);
  if (full) (void)save_state(state);

  // The pack counts as installed when the state holds at least one file record.
  const bool installed = !state.files.empty();
  emit_pack(app, m, installed, plan);
  emit_progress(app, -1, false);

  // Modes are chosen in order: no account leads to login; otherwise no records means install,
  // nothing to fetch or delete means ready, and anything else shows the update count and byte
  // total.
  if (!account) {
    emit_status(app, "로그인 필요", "", "warn");
    set_mode(app, st, "login");
  } else if (!installed) {
    emit_status(app, "설치 필요", format_size(pack_bytes(m)), "warn");
    set_mode(app, st, "play");
  } else if (plan.fetch.empty() && plan.delete_.empty()) {
    emit_status(app, "준비", "", "ok");
    set_mode(app, st, "play");
  } else {
    emit_status(app, "업데이트",
                std::to_string(plan.fetch.size() + plan.delete_.size()) + "개  " + format_size(plan.total_bytes),
                "warn");
    set_mode(app, st, "play");
  }
  return {};
}

}  // namespace norvane
