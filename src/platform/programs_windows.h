#pragma once

// Windows' own programs that the launcher starts (taskkill, Explorer, Notepad). Each is started by
// its full path: for a bare name Windows looks in the launcher's folder (usually Downloads) first,
// where a planted copy would run in its place.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane::platform {

// `name` in System32 (taskkill.exe, notepad.exe).
Result<std::filesystem::path> system32_program(std::wstring_view name);
// `name` in the system's Windows folder (explorer.exe). The shared one: under Terminal Services a
// user may have a Windows folder of their own, which they can write to.
Result<std::filesystem::path> windows_program(std::wstring_view name);

// `"VIEWER" "TARGET"`. Explorer and Notepad read their command line by their own rules, not the C
// runtime's: a quoted argument runs to the next quote with every backslash literal, and Explorer
// splits an unquoted one at commas. Paths hold no quotes, so quoting them as they are is enough.
std::wstring viewer_command_line(const std::filesystem::path& viewer, const std::filesystem::path& target);

// Starts the viewer on `target` with that command line, detached: Explorer for a folder (also a
// missing one, which Explorer reports itself), Notepad for a file. Gives the process handle, for the
// caller to close.
enum class Viewed { folder, file };
Result<HANDLE> start_viewer(Viewed what, const std::filesystem::path& target);

}  // namespace norvane::platform
