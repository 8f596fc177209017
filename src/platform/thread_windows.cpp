#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include "platform/system.h"
#include "platform/thread_body.h"

namespace norvane::platform {

struct Thread::Handle {
  HANDLE thread = nullptr;
};

namespace {

unsigned __stdcall trampoline(void* arg) {
  run_thread_body(std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(arg)));
  return 0;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    handle_ = std::move(other.handle_);
  }
  return *this;
}
Thread::~Thread() { detach(); }

Result<Thread> Thread::start(std::size_t stack_bytes, std::function<void()> body) {
  if (stack_bytes > 0xFFFFFFFFu) return fail(os_error_text(ERROR_NOT_ENOUGH_MEMORY));
  auto* arg = new std::function<void()>(std::move(body));
  // The size is the stack's reservation, as on Linux, not only its first commit; 0 takes the
  // executable's own.
  // _beginthreadex rather than CreateThread: the C runtime sets up its own per-thread data.
  const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), trampoline, arg,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    const DWORD error = GetLastError();
    delete arg;
    return fail(os_error_text(static_cast<int>(error)));
  }
  Thread t;
  t.handle_ = std::make_unique<Handle>();
  t.handle_->thread = reinterpret_cast<HANDLE>(handle);
  return t;
}

void Thread::join() {
  if (!handle_) return;
  WaitForSingleObject(handle_->thread, INFINITE);
  CloseHandle(handle_->thread);
  handle_.reset();
}

void Thread::detach() {
  if (!handle_) return;
  CloseHandle(handle_->thread);
  handle_.reset();
}

}  // namespace norvane::platform
