#pragma once

// Spreading independent pieces of work over the cores.

#include <cstddef>
#include <functional>

namespace norvane {

// Calls `job` once for each index from 0 to count - 1, on up to `threads` threads (0: one per core),
// the calling thread being one of them; returns when every call has returned. Indices are handed
// out in ascending order, so the caller puts the longest jobs first. When the system refuses a
// thread, the others do its share.
void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

}  // namespace norvane
