#pragma once

// The shared launcher state, built once at start-up and shared by reference with every thread.
// Each field has its own lock or is atomic; no two of these locks are ever held at once.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/manifest.h"

namespace norvane {

struct Account {
  std::string name;
  std::string id;
  friend bool operator==(const Account&, const Account&) = default;
};

// A value behind its own lock.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `f` on the value with the lock held.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

struct App {
  Guarded<std::string> mode;                      // the main button's mode; empty: does nothing
  Guarded<std::optional<Manifest>> manifest;      // the last manifest a check stored
  Guarded<std::optional<Account>> account;
  Guarded<std::optional<std::uint32_t>> memory;   // MB; filled on first use
  std::atomic<bool> busy{false};
  std::atomic<bool> cancel{false};
  std::atomic<bool> ping_in_flight{false};
  std::atomic<bool> polling{false};  // the server poll runs: started by the first init, for good
};

}  // namespace norvane
