#pragma once

// Whole-file reads and writes of the files the launcher keeps (its own, Prism's, the game's), with
// the system's error texts.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"

namespace norvane {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct FileBytes {
  enum class Outcome { Ok, Missing, Failed };
  Outcome outcome = Outcome::Missing;
  std::string bytes;  // the whole file when Ok
  std::string error;  // the system's text when Failed
};

// The whole file. Missing when there is no such file (also when a folder on its path is a file).
FileBytes read_whole_file(const std::filesystem::path& p);

// The whole file as UTF-8 text; none when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& p);

// Replaces the file with the bytes, through a temporary file beside it (the name with its extension
// replaced by "tmp"), so that a kill or a power cut at any moment leaves the old file or the new one,
// never a part. The folder must exist; the error is the system's text.
Status write_whole_file(const std::filesystem::path& p, std::string_view bytes);

// The same, telling also whether the new bytes took the old file's place: they did when only the
// flush after the rename failed (the file is new, only not yet sure to outlast a power cut).
platform::Replacement replace_whole_file(const std::filesystem::path& p, std::string_view bytes);

// The temporary file of write_whole_file: "state.json" is written through "state.tmp".
std::filesystem::path whole_file_temp_path(const std::filesystem::path& p);

}  // namespace norvane
