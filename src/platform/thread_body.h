#pragma once

// The part of a started thread that is the same on every system; for the systems' thread starters.

#include <functional>
#include <memory>

namespace norvane::platform {

// Runs the body that a thread was started with. An exception that escapes it ends this thread only
// and goes to the reporter (set_escaped_exception_reporter), so no body can end the program by
// throwing.
void run_thread_body(std::unique_ptr<std::function<void()>> body) noexcept;

}  // namespace norvane::platform
