#pragma once

// A process list that the test writes, in the place of the system's.

#include <cstdint>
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
    processes_.push_back(std::move(p));
  }
  void remove(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    std::erase_if(processes_, [&](const platform::ProcessInfo& p) { return p.pid == pid; });
  }

  std::vector<platform::ProcessInfo> list() override {
    std::lock_guard lock(mutex_);
    return processes_;
  }
  std::optional<platform::ProcessInfo> find(std::uint32_t pid) override {
    std::lock_guard lock(mutex_);
    for (const auto& p : processes_) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<platform::ProcessInfo> processes_;
};

}  // namespace norvane::testing
