#pragma once

#include <cstddef>

namespace norvane::testing {

// The size of the calling thread's stack in bytes (what was reserved for it); 0 when unknown.
std::size_t current_stack_size();

}  // namespace norvane::testing
