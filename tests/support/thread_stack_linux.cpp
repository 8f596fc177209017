/*
 * Reads the calling thread's stack size from its pthread attributes, or returns 0 when they cannot
 * be fetched.
 */
#include "support/thread_stack.h"

#include <pthread.h>

namespace norvane::testing {

std::size_t current_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

}  // namespace norvane::testing
