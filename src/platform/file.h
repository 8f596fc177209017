#pragma once

// Files as the launcher opens and writes them: no program it starts inherits one, and a file
// written whole is, after a kill or a power cut, either the old file or the new one.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace norvane::platform {

// std::fopen, with the descriptor closed when a program is started.
std::FILE* open_file(const std::filesystem::path& p, const char* mode);

// Writes out the stream's buffer, flushes the file's data to the disk and closes the stream (also
// on failure); the error is the system's text.
Status close_file_synced(std::FILE* f);

// Replaces `target` with `bytes`: written to `temp` (beside it, in the same folder), flushed to the
// disk, renamed over `target`, and then the folder flushed. An existing target's permissions carry
// over. On failure `target` is unchanged and `temp` is removed (unless it could not be created);
// the error is the system's text. Two writers of one target at once are not supported.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                    std::string_view bytes);

}  // namespace norvane::platform
