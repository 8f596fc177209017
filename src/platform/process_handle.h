#pragma once

// A running process held from the moment it is found: the system may give its id to a new
// process soon after it ends, so the end is told by a handle of its own, never by the id.

#include <cstdint>

#include "base/result.h"

namespace norvane::platform {

class HeldProcess {
 public:
  // Opens process `pid`; an error when it does not run or cannot be opened.
  static Result<HeldProcess> open(std::uint32_t pid);

  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess();

  std::uint32_t pid() const { return pid_; }
  // Whether the process has ended, without waiting; a later process with the same id does not
  // count as it.
  bool ended();

 private:
  HeldProcess() = default;
  void close() noexcept;

  std::uint32_t pid_ = 0;
  std::intptr_t handle_ = -1;     // Windows: the process handle; Linux: a pidfd, or -1
  std::uint64_t start_time_ = 0;  // Linux without a pidfd: the process's start in clock ticks
  bool ended_ = false;
};

}  // namespace norvane::platform
