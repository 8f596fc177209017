#pragma once

// UTF-8 inside, UTF-16 at the Windows calls. Ill-formed input becomes U+FFFD rather than an error:
// the texts crossing here are paths and command lines that the caller already holds.

#include <string>
#include <string_view>

namespace norvane::platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace norvane::platform
