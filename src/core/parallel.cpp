/*
 * Runs indexed jobs on helper threads plus the caller, each pulling the next index from one shared
 * atomic counter until it passes `count`.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace norvane {

void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // With 8 threads and 3 jobs, 2 helpers start and the caller is the third; with no jobs, none
  // start.
  const std::size_t helpers = std::min<std::size_t>(threads, count) - (count > 0 ? 1 : 0);
  std::atomic<std::size_t> next{0};
  auto take_jobs = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
  };
  std::vector<platform::Thread> started;
  for (std::size_t i = 0; i < helpers; ++i) {
    auto t = platform::Thread::start(platform::kJobStack, take_jobs);
    if (!t) break;
    started.push_back(std::move(*t));
  }
  take_jobs();
  for (auto& t : started) t.join();
}

}  // namespace norvane
