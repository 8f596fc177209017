#pragma once

// What start-up reads from the command line.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvane {

// The distribution site's root address from "--base ADDRESS" (the program path first in `args`):
// the first "--base" counts, the next argument whatever it holds, "/" appended when missing.
// None when there is no "--base" or it is the last argument; "--base=ADDRESS" is not recognised.
std::optional<std::string> base_override_from_args(std::span<const std::string> args);

// The start banner, the first log line of every run.
std::string start_banner(std::string_view build, std::string_view base);

}  // namespace norvane
