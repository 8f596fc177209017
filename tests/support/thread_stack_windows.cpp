/*
 * Gives the stack size as the distance between the calling thread's two stack limits.
 */
#include "support/thread_stack.h"

#include <windows.h>

namespace norvane::testing {

std::size_t current_stack_size() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

}  // namespace norvane::testing
