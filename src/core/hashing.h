#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace norvane {

// SHA-1 of the file's whole contents as 40 lowercase hex characters.
Result<std::string> sha1_file_hex(const std::filesystem::path& path);

}  // namespace norvane
