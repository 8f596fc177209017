#pragma once

// One launcher at a time: a named lock that the system releases when its holder ends, however it ends.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace norvane::platform {

enum class InstanceLock {
  acquired,   // this process holds the lock until it ends
  timed_out,  // another process kept it for the whole wait
};

// Takes the lock `name`, waiting up to `wait` while another process holds it. The lock is never
// released explicitly: it lasts until the process ends. When the lock cannot be set up at all the
// caller is treated as the only instance (acquired).
InstanceLock acquire_single_instance(std::string_view name, std::chrono::milliseconds wait);

// The same in the folder `dir` (tests use a folder of their own).
InstanceLock acquire_single_instance_in(const std::filesystem::path& dir, std::string_view name,
                                        std::chrono::milliseconds wait);

}  // namespace norvane::platform
