#include "support/fake_clock.h"

namespace norvane::testing {

JobClock::time_point FakeClock::now() {
  std::lock_guard lock(mutex_);
  return start_ + offset_;
}

void FakeClock::sleep(std::chrono::milliseconds duration) {
  Hook hook;
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    offset_ += duration;
    index = static_cast<int>(sleeps_.size());
    sleeps_.push_back(duration);
    hook = hook_;
  }
  if (hook) hook(index, duration);
}

void FakeClock::set_hook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FakeClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  offset_ += by;
}

std::chrono::nanoseconds FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace norvane::testing
