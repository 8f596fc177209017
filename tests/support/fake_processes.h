#pragma once

// A process list that the test writes, in the place of the system's. Each process added is a new
// one, also when it takes the id of one removed before.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "prism/processes.h"

namespace norvane::testing {

class FakeProcesses final : public ProcessSource {
 public:
  FakeProcesses() { set_process_source_for_tests(this); }
  ~FakeProcesses() override { set_process_source_for_tests(nullptr); }
  FakeProcesses(const FakeProcesses&) = delete;
  FakeProcesses& operator=(const FakeProcesses&) = delete;

  void add(platform::ProcessInfo p) {
    std::lock_guard lock(mutex_);
    processes_.push_back({std::move(p), ++last_serial_});
  }
  void remove(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(processes_, [&](const Entry& e) { return e.info.pid == pid; });
  }

  std::vector<platform::ProcessInfo> list() override {
    std::lock_guard lock(mutex_);
    std::vector<platform::ProcessInfo> out;
    for (const auto& e : processes_) out.push_back(e.info);
    return out;
  }
  std::optional<platform::ProcessInfo> find(std::uint32_t pid) override {
    std::lock_guard lock(mutex_);
    if (const Entry* e = entry(pid)) return e->info;
    return std::nullopt;
  }
  // Held as a handle holds it: ended once that very process is gone, whatever takes its id later.
  std::unique_ptr<WatchedProcess> watch(std::uint32_t pid) override {
    std::lock_guard lock(mutex_);
    const Entry* e = entry(pid);
    return std::make_unique<Watch>(*this, e ? e->serial : 0);
  }

 private:
  struct Entry {
    platform::ProcessInfo info;
    std::uint64_t serial;
  };
  class Watch final : public WatchedProcess {
   public:
    Watch(FakeProcesses& list, std::uint64_t serial) : list_(list), serial_(serial) {}
    bool ended() override {
      std::lock_guard lock(list_.mutex_);
      return std::none_of(list_.processes_.begin(), list_.processes_.end(),
                          [&](const Entry& e) { return e.serial == serial_; });
    }

   private:
    FakeProcesses& list_;
    std::uint64_t serial_;
  };

  const Entry* entry(std::uint32_t pid) const {
    for (const auto& e : processes_) {
      if (e.info.pid == pid) return &e;
    }
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Entry> processes_;
  std::uint64_t last_serial_ = 0;
};

}  // namespace norvane::testing
