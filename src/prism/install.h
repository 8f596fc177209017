#pragma once

// The managed, portable Prism Launcher in the Prism folder: installed or updated from the archive
// the manifest names, with ".version" as the record of a complete install.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app_handle.h"
#include "core/manifest.h"
#include "base/result.h"

namespace norvane {

// Does nothing when ".version" (trimmed) equals the manifest's Prism version and the executable
// exists; otherwise ends running copies, downloads the archive, extracts it over the Prism folder
// and records the version.
Status ensure_prism(AppHandle& app, const Manifest& manifest);

// The announced size of a "Content-Length" value: "+"? then ASCII digits, fitting 64 bits; else 0.
std::uint64_t announced_size(const std::string* content_length);

// One "progress" and one "status" event for the bytes downloaded so far.
void report_prism_download(AppHandle& app, std::uint64_t done, std::uint64_t total);

// The download's progress callback: adds one block to the downloaded count and reports it.
void count_prism_bytes(AppHandle& app, std::uint64_t& done, std::uint64_t total, std::uint64_t block);

// Where an archive entry goes, relative to the destination folder; none when the entry is passed
// over (a NUL, a drive or share prefix, a leading separator, climbing out with "..", or a part that
// is no plain name, see is_plain_name).
// "/" and "\" both separate; "." and ".." are resolved, so the result never leaves the folder.
std::optional<std::filesystem::path> archive_entry_target(std::string_view name);

// Extracts every entry of a ZIP archive into `dest`, in central-directory order, replacing files.
// Stops at the first failure, keeping what was extracted before it. Refuses an archive whose central
// directory cannot be read a second time as libzip read it; never writes an entry past its declared
// size; never follows a symbolic link below `dest`.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace norvane
