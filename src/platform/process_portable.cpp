/*
 * Moving a `Child` passes all four fields over and resets the source to the default state (pid 0,
 * handle 0), so the source lets go of nothing.
 */
#include "platform/process.h"

#include <utility>

// What a started program's handle does alike on every system.

namespace norvane::platform {

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      exited_(std::exchange(o.exited_, false)),
      code_(std::exchange(o.code_, -1)),
      handle_(std::exchange(o.handle_, 0)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Lets go of the child held so far before it is overwritten.
    let_go();
    pid_ = std::exchange(o.pid_, 0);
    exited_ = std::exchange(o.exited_, false);
    code_ = std::exchange(o.code_, -1);
    handle_ = std::exchange(o.handle_, 0);
  }
  return *this;
}

Child::~Child() { let_go(); }

}  // namespace norvane::platform
