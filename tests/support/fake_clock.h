#pragma once

// A job clock that only moves when the job sleeps (or the test moves it), and runs a test's hook
// at every sleep, so that a test can change the world between two cycles of a job.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "core/clock.h"

namespace norvane::testing {

class FakeClock final : public JobClock {
 public:
  // Called after each sleep has moved the clock, with the sleep's index from 0.
  using Hook = std::function<void(int index, std::chrono::milliseconds slept)>;

  time_point now() override;
  void sleep(std::chrono::milliseconds duration) override;

  void set_hook(Hook hook);
  // Moves the clock without a sleep.
  void advance(std::chrono::nanoseconds by);
  // Time since the clock was made.
  std::chrono::nanoseconds elapsed() const;
  // Every sleep asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  const time_point start_ = std::chrono::steady_clock::now();
  std::chrono::nanoseconds offset_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  Hook hook_;
};

}  // namespace norvane::testing
