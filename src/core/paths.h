#pragma once

// The data folder beside the executable, every path in it, and the log.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane {

inline constexpr std::string_view INSTANCE_NAME = "norvane";

// "NorvaneData" beside the executable ("NorvaneData" relative when the executable's folder is unknown).
std::filesystem::path data_dir();
std::filesystem::path state_path();
std::filesystem::path launcher_json_path();
std::filesystem::path log_path();
std::filesystem::path prism_dir();
std::filesystem::path prism_exe_path();
std::filesystem::path instance_dir();
std::filesystem::path game_dir();

// A manifest path ("/" separated, relative to the game folder) as a local path inside the game folder.
// A path that is absolute, has a drive or root prefix, or climbs out with ".." is refused: it would
// reach a file outside the game folder. So is one with a part that is no plain name (below): Windows
// would write it elsewhere or under another name.
Result<std::filesystem::path> pack_file_path(std::string_view manifest_path);
// The same inside `game` (game_dir(), taken once by a caller that places many files), with `rel` the
// caller's buffer for pack_relative_path.
Result<std::filesystem::path> pack_file_path(const std::filesystem::path& game, std::string_view manifest_path,
                                             std::string& rel);

// Whether one part of a path (between separators) is a name that Windows reads as itself, in its
// folder, as Linux does: not "" or "." or "..", no drive or stream (":"), none of the characters
// Windows refuses (control characters, < > " | ? *), no trailing dot or space (which Windows strips),
// and no name that Windows opens as a device (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and
// LPT0 to LPT9, also with a superscript 1, 2 or 3 as the digit; in any case, with or without an
// extension). The rule holds on both systems, so a pack means the same files on each.
bool is_plain_name(std::string_view part);

// The same path relative to the game folder, its parts joined by the platform's separator, written
// into `out` (kept between calls, so that a walk over many paths allocates nothing); false when
// pack_file_path would refuse it.
bool pack_relative_path(std::string_view manifest_path, std::string& out);

// The final path of an existing file or folder, or the path unchanged when it cannot be resolved.
std::filesystem::path canonical_path_text(const std::filesystem::path& p);

// Appends "{seconds since 1970} {message}\n" to launcher.log; never fails towards the caller.
void log_line(std::string_view message);

// The data folder that the executable's place gives; tests point it at a temporary folder instead.
void set_data_dir_for_tests(const std::filesystem::path& dir);

// The data folder an executable at `exe` uses (none: the relative "NorvaneData").
std::filesystem::path data_dir_for_executable(const std::filesystem::path* exe);

// One log line's text for a clock reading in seconds since 1970 (negative: before 1970).
std::string format_log_line(long long seconds_since_1970, std::string_view message);

}  // namespace norvane
