#pragma once

// The page's commands: what the launcher does when the page asks.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "base/app_handle.h"
#include "base/json.h"
#include "platform/shell.h"

namespace norvane {

// The memory sizes the memory button steps through, in MB.
inline constexpr std::array<std::uint32_t, 6> MEMORY_STEPS{4096, 6144, 8192, 10240, 12288, 16384};

// The steps that leave at least 3072 MB of `total_mb` free, in order; {4096} when none does.
std::vector<std::uint32_t> kept_memory_sizes(std::uint64_t total_mb);
// The setting after `current`: the next kept size (the first after the last), or the first kept
// size when `current` is not one of them.
std::uint32_t next_memory_mb(std::uint32_t current, std::uint64_t total_mb);
// The machine's total physical memory in MB; 16384 when it cannot be read.
std::uint64_t machine_memory_mb();

// Steps the memory setting (filling it first when unset) for a machine of `total_mb` and writes
// launcher.json; gives the new setting in MB. Holds the memory lock throughout.
std::uint32_t cycle_memory(App& st, std::uint64_t total_mb);

// The program's command handler: answers the eight page commands, false for any other name.
bool invoke_handler(AppHandle& app, const std::shared_ptr<App>& st, std::string_view cmd, const json::Value& args,
                    const platform::Reply& reply);

}  // namespace norvane
