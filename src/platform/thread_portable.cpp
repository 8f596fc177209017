/*
 * Holds the one escaped-exception reporter that every thread shares, and runs each body under a
 * catch-all so that an exception ends only its own thread. spawn_detached is start followed by
 * detach.
 */
#include "platform/thread.h"

#include <atomic>

#include "platform/thread_body.h"

// What threads do alike on every system, over Thread::start of each.

namespace norvane::platform {

namespace {

std::atomic<EscapedExceptionReporter> g_reporter{nullptr};

}  // namespace

EscapedExceptionReporter set_escaped_exception_reporter(EscapedExceptionReporter reporter) {
  return g_reporter.exchange(reporter);
}

void run_thread_body(std::unique_ptr<std::function<void()>> body) noexcept {
  try {
    (*body)();
  } catch (...) {
    if (auto report = g_reporter.load()) {
      try {
        // A throw from the reporter is swallowed as well, because run_thread_body is noexcept and
        // a throw out of it would end the program.
        report(std::current_exception());
      } catch (...) {
      }
    }
  }
}

Status spawn_detached(std::size_t stack_bytes, std::function<void()> body) {
  auto t = Thread::start(stack_bytes, std::move(body));
  if (!t) return fail(t.error());
  t->detach();
  return {};
}

}  // namespace norvane::platform
