#pragma once

// What start-up reads from the command line.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// The process arguments as texts, the program path first. The system may give none at all (an
// argument count of 0, no program path): the list is then empty.
std::vector<std::string> process_arguments(int argc, const char* const* argv);

// The arguments a restarted launcher is given: all but the program path; none when there is none.
std::vector<std::string> restart_arguments(std::span<const std::string> args);

// The distribution site's root address from "--base ADDRESS" (the program path first in `args`):
// the first "--base" counts, the next argument whatever it holds, "/" appended when missing.
// None when there is no "--base" or it is the last argument; "--base=ADDRESS" is not recognised.
std::optional<std::string> base_override_from_args(std::span<const std::string> args);

// The start banner, the first log line of every run.
std::string start_banner(std::string_view build, std::string_view base);

}  // namespace norvane
