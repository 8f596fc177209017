#pragma once

// A show watch running on a thread of its own, as the window hook thread runs it, keeping every
// event it delivers.

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/support.h"
#include "platform/desktop.h"
#include "support/test_support.h"

namespace norvane::testing::desktop {

class Watch {
 public:
  explicit Watch(std::uint32_t pid) {
    std::promise<std::uint32_t> id;
    auto got = id.get_future();
    thread_ = std::thread([this, pid, &id] {
      id.set_value(platform::desktop().current_thread_id());
      installed_ = platform::desktop().run_show_watch(pid, [this](const platform::ShowEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      });
      ended_ = true;
    });
    tid_ = got.get();
  }
  ~Watch() { stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  std::uint32_t tid() const { return tid_; }

  // Shows a window of `proc` until the watch reports it: from then on the watch is installed.
  bool wait_live(WindowProcess& proc) {
    using namespace std::chrono_literals;
    auto probe = proc.create("probe", "Probe");
    return wait_until([&] {
      proc.command("map probe");
      if (wait_until([&] { return count(probe) > 0; }, 1s)) return true;
      proc.command("unmap probe");
      return false;
    });
  }
  bool ended() const { return ended_; }

  // Posts the quit and waits for the watch to end; gives what run_show_watch gave.
  bool stop() {
    if (thread_.joinable()) {
      platform::desktop().post_quit(tid_);
      thread_.join();
    }
    return installed_;
  }

  std::vector<platform::ShowEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  int count(platform::WindowId window) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                          [&](const platform::ShowEvent& e) { return e.window == window; }));
  }

 private:
  std::thread thread_;
  std::uint32_t tid_ = 0;
  std::atomic<bool> installed_{false};
  std::atomic<bool> ended_{false};
  mutable std::mutex mutex_;
  std::vector<platform::ShowEvent> events_;
};

}  // namespace norvane::testing::desktop
