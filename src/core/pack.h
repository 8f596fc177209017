#pragma once

// Which pack files must be fetched, and the workers that fetch them.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "core/state.h"

namespace norvane {

struct UpdatePlan {
  std::vector<PackFile> fetch;       // in manifest order
  std::vector<std::string> delete_;  // recorded paths the manifest no longer lists, ascending
  std::uint64_t total_bytes = 0;     // sum of `s` over fetch
};

// Compares the manifest's files with the disk and `state` (which a full check may extend).
UpdatePlan check_pack_files(const std::vector<PackFile>& files, State& state, bool quick);

// The pauses after a file's first and second failed attempt.
inline constexpr std::array<std::chrono::milliseconds, 2> RETRY_PAUSES{std::chrono::seconds(1),
                                                                      std::chrono::seconds(2)};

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
};

// Fills the queue from the plan: largest first, equal sizes in manifest order, each path once.
void fill_download_queue(DownloadShared& shared, const std::vector<PackFile>& fetch);

// A worker's chunk callback: counts `chunk` bytes for the running attempt and for all workers.
void count_bytes(std::uint64_t& attempt_bytes, std::atomic<std::int64_t>& bytes, std::uint64_t chunk);

// One worker's thread body.
void download_worker(DownloadShared& shared);

}  // namespace norvane
