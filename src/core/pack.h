#pragma once

// Which pack files must be fetched, and the workers that fetch them.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/manifest.h"
#include "base/result.h"
#include "core/state.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace norvane {

struct UpdatePlan {
  std::vector<PackFile> fetch;       // in manifest order
  std::vector<std::string> delete_;  // recorded paths the manifest no longer lists, ascending
  // Recorded paths the manifest no longer lists whose file is a listed one under another spelling
  // (case, separators): only their records go, never the file. Ascending.
  std::vector<std::string> forget;
  std::uint64_t total_bytes = 0;     // sum of `s` over fetch
};

// Compares the manifest's files with the disk and `state` (which a full check may extend).
// Up to `threads` threads look at the files and hash them (0: one per core); the plan and the
// records are those of one file after another.
UpdatePlan check_pack_files(const std::vector<PackFile>& files, State& state, bool quick, unsigned threads = 0);

// The pauses after a file's first and second failed attempt.
inline constexpr std::array<std::chrono::milliseconds, 2> RETRY_PAUSES{std::chrono::seconds(1),
                                                                      std::chrono::seconds(2)};

// Makes the workers' finished downloads last: one flush of the game folder's file system, on a
// thread of its own, covers every file closed before it began, whichever worker wrote it. The
// workers go on downloading meanwhile and rename and record a file once a flush has covered it, so
// that neither waits for the disk nor does each pay for a flush of its own.
class SharedFlush {
 public:
  enum class Outcome { waiting, flushed, failed };

  // `before` is called before each flush; a failure stands for a failed flush.
  explicit SharedFlush(const std::function<Status()>& before) : before_(before) {}
  SharedFlush(const SharedFlush&) = delete;
  SharedFlush& operator=(const SharedFlush&) = delete;
  ~SharedFlush();

  // Called by a worker before it writes its first file: the flush must be set up before the files
  // it is to cover are written.
  void prepare();
  // Asks for a flush that covers every file closed until now; gives its ticket.
  std::uint64_t request();
  // Whether the flush for `ticket` has ended, and how. A failed one (or none to be had) leaves the
  // files it was to cover to flushes of their own.
  Outcome outcome(std::uint64_t ticket);
  // The same, and in `through` the last ticket up to which every ticket from `ticket` on has that
  // outcome, so that a worker places a run of files with one look.
  Outcome outcome(std::uint64_t ticket, std::uint64_t& through);
  Outcome wait(std::uint64_t ticket);
  // The tickets handed out so far.
  std::uint64_t requested();

 private:
  void run();
  Outcome outcome_locked(std::uint64_t ticket) const;

  const std::function<Status()>& before_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool prepared_ = false;
  bool quit_ = false;
  int waiters_ = 0;              // workers that wait for a flush
  std::uint64_t requested_ = 0;  // the last ticket handed out
  std::uint64_t ended_ = 0;      // the last ticket that an ended flush covered
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failed_;  // tickets [first, last] of failed flushes
  std::optional<platform::FileSystemFlush> file_system_;
  platform::Thread thread_;
};

// What the download workers and the play job share.
struct DownloadShared {
  std::mutex queue_lock;
  std::deque<PackFile> queue;  // largest first
  std::mutex state_lock;
  State state;
  bool state_poisoned = false;  // a worker ended by an exception while it held state_lock
  std::atomic<std::int64_t> bytes{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex first_error_lock;
  std::optional<std::string> first_error;
  std::atomic<bool> stop{false};
  // Tests shorten the pauses.
  std::array<std::chrono::milliseconds, 2> retry_pauses = RETRY_PAUSES;
  // How long each worker lets pass between its saves of state.json; tests shorten it.
  std::chrono::milliseconds save_every{std::chrono::seconds(3)};
  // Called before each flush of the finished files, on the flush's own thread; a failure stands for
  // a failed flush. Tests watch the flushes and fail them.
  std::function<Status()> before_flush;
  // Called under state_lock just before a finished file is recorded; tests throw from it to end a
  // worker abnormally while it holds the lock.
  std::function<void(const PackFile&)> while_recording;
  SharedFlush flush{before_flush};

  // The workers' saves: the text of the save being written, used by one worker at a time and kept
  // for the next; and, under state_lock, whether a worker is writing one and whether another fell
  // due meanwhile. The text is built a slice of records per hold of the lock and written without it.
  std::string save_text;
  bool saving = false;
  bool save_again = false;
};

// Fills the queue from the plan: largest first, equal sizes in manifest order, each path once.
// Takes the files over, so that a large plan is not held twice. The saves' text is sized for the
// records of `shared.state` and of these files, so the State must be in place before.
void fill_download_queue(DownloadShared& shared, std::vector<PackFile> fetch);

// Hands the workers the State and then the plan's files, in that order, so that the saves' text is
// sized for the records on file as well as for the files to come and never grows under the lock.
void start_download(DownloadShared& shared, State state, std::vector<PackFile> fetch);

// The save of state.json after the workers are joined, through the text buffer they used.
Status save_shared_state(DownloadShared& shared);

// A worker's chunk callback: counts `chunk` bytes for the running attempt and for all workers.
void count_bytes(std::uint64_t& attempt_bytes, std::atomic<std::int64_t>& bytes, std::uint64_t chunk);

// One worker's thread body.
void download_worker(DownloadShared& shared);

}  // namespace norvane
