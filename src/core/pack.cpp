#include "core/pack.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/path_text.h"
#include "core/hashing.h"
#include "core/http.h"
#include "core/parallel.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/system.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAttempts = 3;
// What one record adds to state.json besides its path and SHA-1: quotes, brackets, commas, numbers.
constexpr std::size_t kRecordText = 50;
// How many records a save writes per hold of the state lock.
constexpr std::size_t kSaveSlice = 2048;


bool is_jar(std::string_view p) { return p.ends_with(".jar"); }

enum class Decision : std::uint8_t { accept, fetch, hash };

Decision decide(const PackFile& f, const FileRecord* record, const platform::FileInfo& info, bool quick) {
  if (f.once) return Decision::accept;
  bool matches = record != nullptr && record->sha1 == f.h;
  if (is_jar(f.p)) {
    if (matches) {
      FileStamp now = file_stamp(info);
      if (now.size == record->size && now.mtime_ns == record->mtime_ns) return Decision::accept;
      return quick ? Decision::accept : Decision::hash;
    }
    return quick ? Decision::fetch : Decision::hash;
  }
  if (matches) return Decision::accept;
  if (record != nullptr) return Decision::fetch;
  return quick ? Decision::fetch : Decision::hash;
}

// The recorded paths that no manifest entry named: `listed` holds the records that one did.
std::vector<std::string> unlisted_paths(const State& state, std::vector<const FileRecord*> listed) {
  std::vector<std::string> out;
  std::sort(listed.begin(), listed.end(), std::less<>());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  if (listed.size() == state.files.size()) return out;
  for (const auto& [path, record] : state.files) {
    if (!std::binary_search(listed.begin(), listed.end(), &record, std::less<>())) out.push_back(path);
  }
  return out;
}

// A recorded path that the manifest no longer lists may still name a listed file under another
// spelling: "mods\\a.jar" for "mods/a.jar", or "mods/A.jar" where names ignore case (Windows).
// Deleting it would delete the listed file, so such a path moves from `delete_` to `forget`: only
// its record goes.
void forget_listed_files(const std::vector<PackFile>& files, UpdatePlan& plan) {
  if (plan.delete_.empty()) return;
  std::unordered_map<std::string, std::string> listed;  // lower-cased relative path -> relative path
  std::string rel;
  for (const PackFile& f : files) {
    if (pack_relative_path(f.p, rel)) listed.emplace(lowercase(rel), rel);
  }
  const fs::path game = game_dir();
  std::vector<std::string> kept;
  for (std::string& path : plan.delete_) {
    bool same_file = false;
    if (pack_relative_path(path, rel)) {
      if (auto it = listed.find(lowercase(rel)); it != listed.end()) {
        same_file = platform::same_file(game / path_from_utf8(rel), game / path_from_utf8(it->second));
      }
    }
    (same_file ? plan.forget : kept).push_back(std::move(path));
  }
  plan.delete_ = std::move(kept);
}

// The check looks at the manifest in slices, spread over the cores; each slice keeps what it found.
constexpr std::size_t kSlice = 256;

struct HashJob {
  std::size_t file;     // index into the manifest's files
  std::size_t path_at;  // where its relative path starts in its slice's `paths`
  std::uint64_t size;
};
struct Slice {
  std::vector<const FileRecord*> listed;  // the records that its entries name
  std::vector<HashJob> jobs;              // its files to hash
  std::string paths;                      // their relative paths, each ended by a NUL
};

// Decides files[begin, end) into `decisions` (the files to hash stay `hash`).
void look_at(const std::vector<PackFile>& files, std::size_t begin, std::size_t end, const State& state,
             const platform::Folder* folder, bool quick, std::vector<Decision>& decisions, Slice& slice) {
  std::string rel;
  for (std::size_t i = begin; i < end; ++i) {
    const PackFile& f = files[i];
    const FileRecord* record = nullptr;
    if (auto it = state.files.find(f.p); it != state.files.end()) {
      record = &it->second;
      slice.listed.push_back(record);
    }
    // A path outside the game folder is never looked at; the download refuses it.
    if (folder == nullptr || !pack_relative_path(f.p, rel)) continue;
    auto info = folder->info(rel.c_str());
    if (!info) continue;
    decisions[i] = decide(f, record, *info, quick);
    if (decisions[i] == Decision::hash) {
      slice.jobs.push_back(HashJob{i, slice.paths.size(), info->size});
      slice.paths.append(rel);
      slice.paths.push_back('\0');
    }
  }
}

struct Hashed {
  bool matches = false;
  FileStamp stamp;  // the file's stamp once read
};

// One attempt at fetching `f` into `partial`, verified but not yet flushed; the error text when it
// fails. `buffer` is the stream's buffer, the worker's own, so that no file allocates one; `stamp`
// gets the file's stamp when the closing handle could give it.
Status attempt(const PackFile& f, const fs::path& partial, std::uint64_t& attempt_bytes,
               std::atomic<std::int64_t>& bytes, Sha1& digest, std::span<char> buffer,
               std::optional<FileStamp>& stamp) {
  stamp.reset();
  errno = 0;
  std::FILE* out = platform::open_file(partial, "wb");
  if (out == nullptr) return fail(platform::os_error_text(errno != 0 ? errno : EIO));
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  digest.reset();
  for (const std::string& part : f.u) {
    auto got = download_to_writer(
        resolve_url(part), out, [&](std::uint64_t n) { count_bytes(attempt_bytes, bytes, n); },
        [&](std::string_view chunk) { digest.update(chunk); });
    if (!got) {
      std::fclose(out);
      return fail(got.error());
    }
  }
  // Flushed to the disk later, with the worker's other finished files.
  std::optional<platform::FileInfo> info;
  if (auto closed = platform::close_file(out, info); !closed) return closed;
  // Neither the flush nor the rename changes the stamp.
  if (info) stamp = file_stamp(*info);

  // Hashed as it was written: the digest of the ".dl" file without reading it back.
  auto hash = digest.hex();
  if (!hash) return fail(hash.error());
  if (*hash != f.h) return fail("해시 불일치");
  return {};
}

// Moves a flushed download to its final name, over the file there. What a rename cannot replace
// (an empty folder of that name) is removed first.
Status move_into_place(const fs::path& partial, const fs::path& local) {
  auto moved = platform::rename_file(partial, local);
  if (moved) return moved;
  auto info = platform::file_info(local);
  if (!info || info->regular) return moved;
  if (auto removed = platform::remove_file(local); !removed) return removed;
  return platform::rename_file(partial, local);
}

// Under state_lock, when a save falls due: whether this worker writes it. While another worker
// writes one, that worker writes one more afterwards, so the records of now are saved all the same.
bool claim_save(DownloadShared& shared) {
  if (shared.saving) {
    shared.save_again = true;
    return false;
  }
  shared.saving = true;
  return true;
}

// Builds state.json's text in save_text (which only the worker writing a save touches), holding
// state_lock for one slice of records at a time: a worker recording a file waits for a slice, not
// for the whole text. A record added behind the slice reached waits for the next save; the text
// holds true records in path order, each once.
void take_state_text(DownloadShared& shared) {
  std::string& out = shared.save_text;
  out.clear();
  std::string last;  // the path of the last record written
  std::unique_lock lock(shared.state_lock);
  const auto& files = shared.state.files;
  append_state_head(shared.state, out);
  auto it = files.begin();
  for (bool first = true;;) {
    for (std::size_t n = 0; n < kSaveSlice && it != files.end(); ++n, ++it) {
      append_file_record(it->first, it->second, first, out);
      first = false;
    }
    if (it == files.end()) break;
    last = std::prev(it)->first;
    lock.unlock();
    lock.lock();
    it = files.upper_bound(last);
  }
  append_state_tail(shared.state, out);
}

// Writes the claimed save without holding state_lock, then each one that fell due meanwhile.
void write_claimed_saves(DownloadShared& shared) {
  for (;;) {
    take_state_text(shared);
    (void)save_state_text(shared.save_text);
    std::lock_guard lock(shared.state_lock);
    if (!shared.save_again) {
      shared.saving = false;
      break;
    }
    shared.save_again = false;
  }
  // The files taken from the queue were allocated by the thread that filled it, whose heap the
  // workers' records cannot reuse: that memory goes back to the system now and then.
  platform::release_unused_memory();
}

void fail_for_good(DownloadShared& shared, std::string text) {
  {
    std::lock_guard lock(shared.first_error_lock);
    if (!shared.first_error) shared.first_error = std::move(text);
  }
  shared.stop.store(true);
}

// The positions of the files in `fetch` that are listed for the first time, in manifest order.
// A file listed twice is fetched once: two workers must never write the same ".dl" file. Texts such
// as "mods/a.jar", "mods\\a.jar" and "./mods//a.jar" name one file, and so do "mods/A.jar" and
// "mods/a.jar" on Windows, whose names ignore case; so the path inside the game folder, lower-cased,
// is the key on both systems. A refused path is keyed by its own text, set apart by a leading NUL.
std::vector<std::size_t> first_listings(const std::vector<PackFile>& fetch) {
  std::string keys;
  std::vector<std::size_t> key_end(fetch.size());
  std::string rel;
  for (std::size_t i = 0; i < fetch.size(); ++i) {
    if (pack_relative_path(fetch[i].p, rel)) {
      keys += lowercase(rel);
    } else {
      keys.push_back('\0');
      keys += fetch[i].p;
    }
    key_end[i] = keys.size();
  }
  auto key = [&](std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : key_end[i - 1];
    return std::string_view(keys).substr(begin, key_end[i] - begin);
  };
  // Sorted by key and, for equal keys, by position.
  std::vector<std::size_t> order(fetch.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
  std::vector<bool> first(fetch.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || key(order[k]) != key(order[k - 1])) first[order[k]] = true;
  }
  order.clear();
  for (std::size_t i = 0; i < fetch.size(); ++i) {
    if (first[i]) order.push_back(i);
  }
  return order;
}

}  // namespace

UpdatePlan check_pack_files(const std::vector<PackFile>& files, State& state, bool quick, unsigned threads) {
  // One walk to the game folder; each file below it is then looked at with one call.
  auto folder = platform::Folder::open(game_dir());
  const platform::Folder* below = folder ? &*folder : nullptr;
  std::vector<Decision> decisions(files.size(), Decision::fetch);
  std::vector<Slice> slices((files.size() + kSlice - 1) / kSlice);
  for_each_index(slices.size(), threads, [&](std::size_t n) {
    look_at(files, n * kSlice, std::min(files.size(), (n + 1) * kSlice), state, below, quick, decisions, slices[n]);
  });

  UpdatePlan plan;
  std::vector<const FileRecord*> listed;
  std::vector<std::pair<const Slice*, const HashJob*>> jobs;
  for (const Slice& slice : slices) {
    listed.insert(listed.end(), slice.listed.begin(), slice.listed.end());
    for (const HashJob& job : slice.jobs) jobs.emplace_back(&slice, &job);
  }
  // Found before the hashes add records, which are all of listed paths.
  plan.delete_ = unlisted_paths(state, std::move(listed));
  forget_listed_files(files, plan);

  // Largest first, so that no thread is left alone with a large file at the end.
  std::vector<std::size_t> order(jobs.size());
  for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return jobs[a].second->size > jobs[b].second->size; });
  std::vector<Hashed> hashed(jobs.size());
  // Each thread takes the next job with one hasher of its own, made and freed while the thread runs.
  const unsigned hashers = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
  std::atomic<std::size_t> next{0};
  for_each_index(std::min<std::size_t>(hashers, order.size()), hashers, [&](std::size_t) {
    FileHasher hasher;
    for (std::size_t k = next.fetch_add(1); k < order.size(); k = next.fetch_add(1)) {
      const auto [slice, job] = jobs[order[k]];
      auto file = below->open_file(slice->paths.data() + job->path_at);
      if (!file) continue;
      auto hash = hasher.hex(*file);
      if (!hash || *hash != files[job->file].h) continue;
      // The stamp of what was just read, as remember_file would take it.
      auto info = file->info();
      hashed[order[k]] = Hashed{true, info ? file_stamp(*info) : FileStamp{}};
    }
  });
  // Recorded in manifest order, as one file after another would be.
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const std::size_t i = jobs[j].second->file;
    decisions[i] = hashed[j].matches ? Decision::accept : Decision::fetch;
    if (hashed[j].matches) remember_file(state, files[i], hashed[j].stamp);
  }

  for (std::size_t i = 0; i < files.size(); ++i) {
    if (decisions[i] != Decision::fetch) continue;
    plan.total_bytes += files[i].s;
    plan.fetch.push_back(files[i]);
  }
  return plan;
}

void fill_download_queue(DownloadShared& shared, std::vector<PackFile> fetch) {
  std::vector<std::size_t> order = first_listings(fetch);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fetch[a].s > fetch[b].s; });

  // The saves' text, sized once for every record there may be, never grows while a worker holds the
  // state lock; only the part that is written takes memory.
  std::size_t text_bytes = 64;
  for (std::size_t i : order) text_bytes += fetch[i].p.size() + fetch[i].h.size() + kRecordText;
  {
    std::lock_guard lock(shared.state_lock);
    text_bytes += shared.state.pack.size();
    for (const auto& [path, record] : shared.state.files) text_bytes += path.size() + record.sha1.size() + kRecordText;
    for (const auto& k : shared.state.keys_applied) text_bytes += k.size() + 3;
    shared.save_text.reserve(text_bytes);
  }
  std::lock_guard lock(shared.queue_lock);
  for (std::size_t i : order) shared.queue.push_back(std::move(fetch[i]));
}

void start_download(DownloadShared& shared, State state, std::vector<PackFile> fetch) {
  {
    std::lock_guard lock(shared.state_lock);
    shared.state = std::move(state);
  }
  fill_download_queue(shared, std::move(fetch));
}

Status save_shared_state(DownloadShared& shared) {
  take_state_text(shared);
  return save_state_text(shared.save_text);
}

void count_bytes(std::uint64_t& attempt_bytes, std::atomic<std::int64_t>& bytes, std::uint64_t chunk) {
  attempt_bytes += chunk;
  bytes.fetch_add(static_cast<std::int64_t>(chunk));
}

namespace {

// At most one flush of the file system in this time while the workers download: a flush costs the
// disk a cache flush of its own, whatever it covers.
constexpr auto kFlushEvery = std::chrono::milliseconds(200);

}  // namespace

SharedFlush::~SharedFlush() {
  {
    std::lock_guard lock(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SharedFlush::prepare() {
  std::lock_guard lock(lock_);
  if (prepared_) return;
  prepared_ = true;
  auto opened = platform::FileSystemFlush::open(game_dir());
  if (!opened) return;
  file_system_ = std::move(*opened);
  auto started = platform::Thread::start(platform::kJobStack, [this] { run(); });
  if (started) thread_ = std::move(*started);
}

std::uint64_t SharedFlush::request() {
  std::uint64_t ticket = 0;
  bool idle = false;
  {
    std::lock_guard lock(lock_);
    // The thread sleeps on requests only while none is pending; with one pending it flushes in time
    // anyway, so waking it for each finished file would only cost both sides.
    idle = requested_ == ended_;
    ticket = ++requested_;
  }
  if (idle) changed_.notify_all();
  return ticket;
}

SharedFlush::Outcome SharedFlush::outcome_locked(std::uint64_t ticket) const {
  // Without the thread or the file system's handle each file is flushed on its own.
  if (!thread_.joinable()) return Outcome::failed;
  if (ticket > ended_) return Outcome::waiting;
  for (const auto& [first, last] : failed_) {
    if (ticket >= first && ticket <= last) return Outcome::failed;
  }
  return Outcome::flushed;
}

std::uint64_t SharedFlush::requested() {
  std::lock_guard lock(lock_);
  return requested_;
}

SharedFlush::Outcome SharedFlush::outcome(std::uint64_t ticket) {
  std::lock_guard lock(lock_);
  return outcome_locked(ticket);
}

SharedFlush::Outcome SharedFlush::outcome(std::uint64_t ticket, std::uint64_t& through) {
  std::lock_guard lock(lock_);
  const Outcome got = outcome_locked(ticket);
  through = ticket;
  if (!thread_.joinable()) {
    through = std::numeric_limits<std::uint64_t>::max();
  } else if (got != Outcome::waiting) {
    through = ended_;
    for (const auto& [first, last] : failed_) {
      if (got == Outcome::failed && ticket >= first && ticket <= last) through = std::min(through, last);
      if (got == Outcome::flushed && first > ticket) through = std::min(through, first - 1);
    }
  }
  return got;
}

SharedFlush::Outcome SharedFlush::wait(std::uint64_t ticket) {
  std::unique_lock lock(lock_);
  if (outcome_locked(ticket) == Outcome::waiting) {
    ++waiters_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return outcome_locked(ticket) != Outcome::waiting; });
    --waiters_;
  }
  return outcome_locked(ticket);
}

void SharedFlush::run() {
  std::unique_lock lock(lock_);
  std::chrono::steady_clock::time_point last_began;
  for (;;) {
    changed_.wait(lock, [&] { return quit_ || requested_ > ended_; });
    if (requested_ == ended_) return;
    // Files finished meanwhile share the flush, unless a worker cannot go on without it.
    changed_.wait_until(lock, last_began + kFlushEvery, [&] { return quit_ || waiters_ > 0; });
    last_began = std::chrono::steady_clock::now();
    // Every file of these tickets was closed before they were asked for, so before this flush.
    const std::uint64_t first = ended_ + 1, last = requested_;
    lock.unlock();
    Status ok = before_ ? before_() : Status{};
    if (ok) ok = file_system_->flush();
    lock.lock();
    if (!ok) failed_.emplace_back(first, last);
    ended_ = last;
    changed_.notify_all();
  }
}

namespace {

// A worker holds at most this many finished files waiting for their flush; past it, it waits for
// the flush before it downloads more.
constexpr std::size_t kMostWaiting = 512;

// Where a file is downloaded to before it is flushed and renamed.
fs::path partial_path(const fs::path& local) { return with_suffix(local, ".dl"); }

// The stream buffer of each worker's files: a small file is written with one call.
constexpr std::size_t kWriteBuffer = 64 * 1024;

// A downloaded and verified file that waits for the flush that makes it last; only then is it
// renamed and recorded, so that a power cut never leaves a recorded file empty or a part of a
// download under the final name.
struct Finished {
  PackFile f;
  fs::path local;
  int attempt = 1;            // the attempt that fetched it
  std::uint64_t counted = 0;  // the bytes that attempt counted
  std::uint64_t ticket = 0;   // its flush (see SharedFlush)
  std::optional<FileStamp> stamp;  // taken as it was closed, where that could be done
};

// Hashes std::string and std::string_view alike, so that a lookup by view makes no string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A file in place, waiting for its record.
struct Placed {
  PackFile f;
  FileStamp stamp;
};

class Worker {
 public:
  explicit Worker(DownloadShared& shared) : shared_(shared), buffer_(kWriteBuffer) {}

  void run() {
    for (;;) {
      if (shared_.stop.load()) return settle();
      PackFile f;
      {
        std::lock_guard lock(shared_.queue_lock);
        if (shared_.queue.empty()) return settle();
        f = std::move(shared_.queue.front());
        shared_.queue.pop_front();
      }

      // The game folder is looked up once per worker, not once per file.
      if (game_.empty()) game_ = game_dir();
      auto local = pack_file_path(game_, f.p, rel_);
      if (!local) return fail_then_settle(local.error());
      if (auto made = make_folder(*local); !made) return fail_then_settle(made.error());
      if (!prepared_) {
        shared_.flush.prepare();
        prepared_ = true;
      }

      auto got = fetch(std::move(f), std::move(*local), 1);
      if (!got) return fail_then_settle(got.error());
      hold(std::move(*got));
      place(kMostWaiting);
    }
  }

 private:
  // Creates the folder of the file at `local` (whose path in the game folder is in rel_) once per
  // worker: the many files of one folder do not each ask again. The folders are kept by their short
  // relative text.
  Status make_folder(const fs::path& local) {
    const std::size_t end = rel_.find_last_of(static_cast<char>(fs::path::preferred_separator));
    const std::string_view folder(rel_.data(), end == std::string::npos ? 0 : end);
    if (made_.contains(folder)) return {};
    if (auto made = platform::create_folders(local.parent_path()); !made) return made;
    made_.emplace(folder);
    return {};
  }

  // Attempts `f` from attempt `n` on: the verified download, or the final failure text.
  Result<Finished> fetch(PackFile f, fs::path local, int n) {
    const fs::path partial = partial_path(local);
    for (;; ++n) {
      std::uint64_t counted = 0;
      std::optional<FileStamp> stamp;
      auto ok = attempt(f, partial, counted, shared_.bytes, digest_, buffer_, stamp);
      if (ok) return Finished{std::move(f), std::move(local), n, counted, 0, stamp};
      if (!try_again(f, partial, n, counted, ok.error())) return fail(f.p + ": " + ok.error());
    }
  }

  // After attempt `n` of `f` failed with `error`: gives its bytes back and removes its file; when
  // attempts are left, logs the retry, pauses and says so.
  bool try_again(const PackFile& f, const fs::path& partial, int n, std::uint64_t counted, const std::string& error) {
    shared_.bytes.fetch_sub(static_cast<std::int64_t>(counted));
    (void)platform::remove_file(partial);
    if (n == kAttempts) return false;
    log_line("재시도 " + f.p + ": " + error);
    std::this_thread::sleep_for(shared_.retry_pauses[static_cast<std::size_t>(n - 1)]);
    return true;
  }

  void hold(Finished done) {
    done.ticket = shared_.flush.request();
    waiting_.push_back(std::move(done));
  }

  // Renames and records the held files whose flush has ended, oldest first, waiting for flushes
  // while more than `keep` are held. A file whose flush failed is flushed on its own; one that
  // cannot be flushed or renamed has failed its attempt and is tried again by its rules. The files
  // whose flush ended together are placed with one look at the flush and recorded with one hold of
  // the state lock.
  void place(std::size_t keep) {
    while (!waiting_.empty()) {
      const std::uint64_t ticket = waiting_.front().ticket;
      if (waiting_.size() > keep) shared_.flush.wait(ticket);
      std::uint64_t through = 0;
      const auto outcome = shared_.flush.outcome(ticket, through);
      if (outcome == SharedFlush::Outcome::waiting) return;
      while (!waiting_.empty() && waiting_.front().ticket <= through) {
        Finished done = std::move(waiting_.front());
        waiting_.pop_front();
        // Made again rather than held: a path held for each waiting file costs more memory than time.
        const fs::path partial = partial_path(done.local);
        Status ok = outcome == SharedFlush::Outcome::flushed ? Status{} : platform::sync_file(partial);
        if (ok) ok = move_into_place(partial, done.local);
        if (ok) {
          // Nobody else touches the file now, so its stamp can be taken before the lock.
          const FileStamp stamp = done.stamp ? *done.stamp : file_stamp(done.local);
          placed_.push_back(Placed{std::move(done.f), stamp});
          continue;
        }
        // Recorded before the retry's pauses and downloads.
        record_placed();
        if (!try_again(done.f, partial, done.attempt, done.counted, ok.error())) {
          fail_for_good(shared_, done.f.p + ": " + ok.error());
          continue;
        }
        // Its new ticket comes after `through`: the next look covers it.
        auto got = fetch(std::move(done.f), std::move(done.local), done.attempt + 1);
        if (got) {
          hold(std::move(*got));
        } else {
          fail_for_good(shared_, got.error());
        }
      }
      record_placed();
    }
  }

  // Places every file it holds before the worker ends.
  void settle() { place(0); }

  // Other workers stop taking files at once; the files this one holds are finished first.
  void fail_then_settle(std::string text) {
    fail_for_good(shared_, std::move(text));
    settle();
  }

  // Records the files put in place, with one hold of the state lock unless a save falls due on
  // the way: that save is written first, holding the records up to it, as one file after another.
  void record_placed() {
    std::size_t next = 0;
    while (next < placed_.size()) {
      bool write = false;
      {
        std::lock_guard lock(shared_.state_lock);
        try {
          while (next < placed_.size() && !write) {
            Placed& p = placed_[next++];
            if (shared_.while_recording) shared_.while_recording(p.f);
            remember_file(shared_.state, std::move(p.f), p.stamp);
            shared_.done.fetch_add(1);
            if (Clock::now() - last_save_ > shared_.save_every) {
              write = claim_save(shared_);
              last_save_ = Clock::now();
            }
          }
        } catch (...) {
          // The State may be half changed: the play job must not trust it.
          shared_.state_poisoned = true;
          placed_.clear();
          throw;
        }
      }
      if (write) write_claimed_saves(shared_);
    }
    placed_.clear();
  }

  DownloadShared& shared_;
  Clock::time_point last_save_ = Clock::now();
  Sha1 digest_;
  std::vector<char> buffer_;
  fs::path game_;
  std::string rel_;  // pack_file_path's buffer
  bool prepared_ = false;
  // The folders this worker made or found, relative to the game folder.
  std::unordered_set<std::string, TextHash, std::equal_to<>> made_;
  std::deque<Finished> waiting_;  // in the order of their tickets
  std::vector<Placed> placed_;    // in place, not yet recorded
};

}  // namespace

void download_worker(DownloadShared& shared) { Worker(shared).run(); }

}  // namespace norvane
