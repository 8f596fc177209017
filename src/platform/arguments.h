#pragma once

// The program's own command-line arguments as UTF-8 text.

#include <string>
#include <vector>

namespace norvane::platform {

// The arguments main() was given, its name first, as UTF-8: on Windows main's `argv` is in the ANSI
// code page (a Korean argument would be mangled), so they are taken from the UTF-16 command line.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

}  // namespace norvane::platform
