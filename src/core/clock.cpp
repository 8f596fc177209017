/*
 * The real JobClock reads steady_clock and sleeps by blocking the calling thread.
 */
#include "core/clock.h"

#include <thread>

namespace norvane {

namespace {
class SystemClock final : public JobClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

JobClock& system_clock() {
  // A single instance, built on the first call and shared by every caller.
  static SystemClock clock;
  return clock;
}

}  // namespace norvane
