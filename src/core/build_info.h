#pragma once

#include <string>

namespace norvane {

// Ten digits yymmddHHMM (UTC) of the build; set when the project is configured.
extern const char* const BUILD;

// "20yy.mm.dd.5" from BUILD.
std::string version_text();
std::string version_text(std::string_view build);

}  // namespace norvane
