#pragma once

// Time as the long jobs see it: a monotonic now and a sleep. Tests put a clock of their own in its
// place, so that limits of many minutes are tried without waiting for them.

#include <chrono>

namespace norvane {

class JobClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~JobClock() = default;
  virtual time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The system's monotonic clock and a real sleep.
JobClock& system_clock();

}  // namespace norvane
