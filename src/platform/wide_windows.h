#pragma once

// UTF-8 inside, UTF-16 at the Windows calls. Ill-formed input becomes U+FFFD rather than an error:
// the texts crossing here are paths and command lines that the caller already holds.

#include <filesystem>
#include <string>
#include <string_view>

namespace norvane::platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// A path in the form every file call of the system takes at any length (past MAX_PATH, whatever
// the system's long-path setting): absolute, behind "\\?\" ("\\?\UNC\server\share\..." for a
// share). That form switches off the system's own clean-up, so "/" becomes "\" and "." and ".."
// parts are resolved here. A path already behind "\\?\", "\\.\" or "\??\" is taken as it is.
// Every path the Windows side hands to a file call goes through this.
std::wstring long_path(const std::filesystem::path& p);

// The same over text, with `current` the absolute current folder a relative path is taken in.
std::wstring long_path(std::wstring_view path, std::wstring_view current);

// The form other programs and comparisons take: "\\?\C:\x" as "C:\x" and "\\?\UNC\srv\x" as
// "\\srv\x"; any other text unchanged.
std::wstring plain_path(std::wstring_view path);

}  // namespace norvane::platform
