#include "core/pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/hashing.h"
#include "core/http.h"
#include "core/paths.h"
#include "platform/file.h"
#include "platform/system.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSaveEvery = std::chrono::seconds(3);
constexpr int kAttempts = 3;

std::string os_text(const std::error_code& ec) { return platform::os_error_text(ec.value()); }

bool is_jar(std::string_view p) { return p.ends_with(".jar"); }

enum class Decision { accept, fetch, hash };

Decision decide(const PackFile& f, const FileRecord* record, const fs::path& local, bool quick) {
  if (f.once) return Decision::accept;
  bool matches = record != nullptr && record->sha1 == f.h;
  if (is_jar(f.p)) {
    if (matches) {
      FileStamp now = file_stamp(local);
      if (now.size == record->size && now.mtime_ns == record->mtime_ns) return Decision::accept;
      return quick ? Decision::accept : Decision::hash;
    }
    return quick ? Decision::fetch : Decision::hash;
  }
  if (matches) return Decision::accept;
  if (record != nullptr) return Decision::fetch;
  return quick ? Decision::fetch : Decision::hash;
}

// One attempt at fetching `f` into `local`; the error text when it fails.
Status attempt(const PackFile& f, const fs::path& local, const fs::path& partial, std::uint64_t& attempt_bytes,
               std::atomic<std::int64_t>& bytes) {
  errno = 0;
  std::FILE* out = platform::open_file(partial, "wb");
  if (out == nullptr) return fail(platform::os_error_text(errno != 0 ? errno : EIO));
  for (const std::string& part : f.u) {
    auto got = download_to_writer(resolve_url(part), out,
                                  [&](std::uint64_t n) { count_bytes(attempt_bytes, bytes, n); });
    if (!got) {
      std::fclose(out);
      return fail(got.error());
    }
  }
  // On the disk before the rename and before state.json can record it: a power cut never leaves a
  // recorded file empty.
  if (auto closed = platform::close_file_synced(out); !closed) return closed;

  auto hash = sha1_file_hex(partial);
  if (!hash) return fail(hash.error());
  if (*hash != f.h) return fail("해시 불일치");

  std::error_code ec;
  if (fs::file_status st = fs::status(local, ec); !ec && fs::exists(st)) {
    fs::remove(local, ec);
    if (ec) return fail(os_text(ec));
  }
  ec.clear();
  fs::rename(partial, local, ec);
  if (ec) return fail(os_text(ec));
  return {};
}

void fail_for_good(DownloadShared& shared, std::string text) {
  {
    std::lock_guard lock(shared.first_error_lock);
    if (!shared.first_error) shared.first_error = std::move(text);
  }
  shared.stop.store(true);
}

}  // namespace

UpdatePlan check_pack_files(const std::vector<PackFile>& files, State& state, bool quick) {
  UpdatePlan plan;
  std::set<std::string, std::less<>> seen;
  for (const PackFile& f : files) {
    seen.insert(f.p);
    auto local = pack_file_path(f.p);
    const FileRecord* record = nullptr;
    if (auto it = state.files.find(f.p); it != state.files.end()) record = &it->second;

    // A path outside the game folder is never looked at; the download refuses it.
    std::error_code ec;
    bool readable = local.has_value();
    if (readable) {
      fs::file_status st = fs::status(*local, ec);
      readable = !ec && fs::exists(st);
    }

    Decision d = readable ? decide(f, record, *local, quick) : Decision::fetch;
    if (d == Decision::hash) {
      auto hash = sha1_file_hex(*local);
      if (hash && *hash == f.h) {
        remember_file(state, f);
        d = Decision::accept;
      } else {
        d = Decision::fetch;
      }
    }
    if (d == Decision::fetch) {
      plan.total_bytes += f.s;
      plan.fetch.push_back(f);
    }
  }
  for (const auto& [path, record] : state.files) {
    if (!seen.contains(path)) plan.delete_.push_back(path);
  }
  return plan;
}

void fill_download_queue(DownloadShared& shared, const std::vector<PackFile>& fetch) {
  // A file listed twice is fetched once: two workers must never write the same ".dl" file. Texts
  // such as "mods/a.jar", "mods\\a.jar" and "./mods//a.jar" name one file, so the local path is the key.
  std::vector<PackFile> files;
  std::unordered_set<std::string> seen;
  for (const PackFile& f : fetch) {
    auto local = pack_file_path(f.p);
    if (seen.insert(local ? local->native() : f.p).second) files.push_back(f);
  }
  std::stable_sort(files.begin(), files.end(), [](const PackFile& a, const PackFile& b) { return a.s > b.s; });
  std::lock_guard lock(shared.queue_lock);
  for (PackFile& f : files) shared.queue.push_back(std::move(f));
}

void count_bytes(std::uint64_t& attempt_bytes, std::atomic<std::int64_t>& bytes, std::uint64_t chunk) {
  attempt_bytes += chunk;
  bytes.fetch_add(static_cast<std::int64_t>(chunk));
}

void download_worker(DownloadShared& shared) {
  auto last_save = Clock::now();
  for (;;) {
    if (shared.stop.load()) return;
    PackFile f;
    {
      std::lock_guard lock(shared.queue_lock);
      if (shared.queue.empty()) return;
      f = std::move(shared.queue.front());
      shared.queue.pop_front();
    }

    auto local = pack_file_path(f.p);
    if (!local) return fail_for_good(shared, local.error());
    std::error_code ec;
    fs::create_directories(local->parent_path(), ec);
    if (ec) return fail_for_good(shared, os_text(ec));

    fs::path partial = local->native() + ".dl";
    for (int n = 1;; ++n) {
      std::uint64_t attempt_bytes = 0;
      auto ok = attempt(f, *local, partial, attempt_bytes, shared.bytes);
      if (ok) break;
      shared.bytes.fetch_sub(static_cast<std::int64_t>(attempt_bytes));
      std::error_code ignored;
      fs::remove(partial, ignored);
      if (n == kAttempts) return fail_for_good(shared, f.p + ": " + ok.error());
      log_line("재시도 " + f.p + ": " + ok.error());
      std::this_thread::sleep_for(shared.retry_pauses[static_cast<std::size_t>(n - 1)]);
    }

    std::lock_guard lock(shared.state_lock);
    try {
      remember_file(shared.state, f);
      shared.done.fetch_add(1);
      if (Clock::now() - last_save > kSaveEvery) {
        (void)save_state(shared.state);
        last_save = Clock::now();
      }
    } catch (...) {
      // The State may be half changed: the play job must not trust it.
      shared.state_poisoned = true;
      throw;
    }
  }
}

}  // namespace norvane
