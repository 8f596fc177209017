#pragma once

// Plain OS threads with a chosen stack size.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

#include "base/result.h"

namespace norvane::platform {

inline constexpr std::size_t kJobStack = 2 * 1024 * 1024;
// The size the system gives a thread when none is asked for.
inline constexpr std::size_t kSystemStack = 0;

class Thread {
 public:
  Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();  // a joinable thread that is dropped is detached

  // Starts `body` on a new thread whose stack is `stack_bytes` large (kSystemStack: the system's).
  static Result<Thread> start(std::size_t stack_bytes, std::function<void()> body);

  bool joinable() const { return handle_ != nullptr; }
  void join();
  void detach();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

// Starts a detached thread; gives the error text when the system refuses it.
Status spawn_detached(std::size_t stack_bytes, std::function<void()> body);

// An exception that escapes the body of a thread started here ends that thread only: the program
// goes on, and the reporter set here is told (none is set at first). Gives the previous reporter.
using EscapedExceptionReporter = void (*)(std::exception_ptr);
EscapedExceptionReporter set_escaped_exception_reporter(EscapedExceptionReporter reporter);

}  // namespace norvane::platform
