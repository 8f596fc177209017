/*
 * A held process moves by handing its handle over and leaving the source at -1, so the source's
 * destructor closes nothing.
 */
#include <utility>

#include "platform/process_handle.h"

namespace norvane::platform {

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(other.pid_), handle_(std::exchange(other.handle_, -1)), start_time_(other.start_time_),
      ended_(other.ended_) {}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    close();
    pid_ = other.pid_;
    handle_ = std::exchange(other.handle_, -1);
    start_time_ = other.start_time_;
    ended_ = other.ended_;
  }
  return *this;
}

// Closes whatever handle is still held.
HeldProcess::~HeldProcess() { close(); }

}  // namespace norvane::platform
