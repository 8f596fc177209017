/*
 * Linux side of Thread over POSIX threads. start moves the body to the heap and passes that
 * pointer to a new pthread, whose trampoline takes ownership and runs it through run_thread_body.
 * A Thread holds a Handle only while it still owns a joinable pthread. join and detach each drop
 * the handle, so either one ends ownership and a second call does nothing.
 */
#include "platform/thread.h"

#include <pthread.h>

#include "platform/system.h"
#include "platform/thread_body.h"

namespace norvane::platform {

struct Thread::Handle {
  pthread_t id{};
};

namespace {

void* trampoline(void* arg) {
  // From here the trampoline owns the heap copy and frees it when the body ends, so start must not
  // touch arg once pthread_create has succeeded.
  run_thread_body(std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(arg)));
  return nullptr;
}

}  // namespace

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;
// The thread held so far is detached before the other's is taken, so assigning over a running
// Thread never leaves a pthread with no owner.
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    handle_ = std::move(other.handle_);
  }
  return *this;
}
Thread::~Thread() { detach(); }

Result<Thread> Thread::start(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes != kSystemStack) pthread_attr_setstacksize(&attr, stack_bytes);
  auto* arg = new std::function<void()>(std::move(body));
  Thread t;
  t.handle_ = std::make_unique<Handle>();
  int rc = pthread_create(&t.handle_->id, &attr, trampoline, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took arg when pthread_create fails, so it is freed here.
    delete arg;
    t.handle_.reset();
    return fail(os_error_text(rc));
  }
  return t;
}

void Thread::join() {
  if (!handle_) return;
  pthread_join(handle_->id, nullptr);
  handle_.reset();
}

void Thread::detach() {
  if (!handle_) return;
  pthread_detach(handle_->id);
  handle_.reset();
}

}  // namespace norvane::platform
