#pragma once

// What the launcher remembers between runs: state.json and launcher.json.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.h"
#include "core/result.h"

namespace norvane {

struct App;

// A local file's size and last-write time in nanoseconds since 1970 (0 before 1970).
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A verified file: the manifest's SHA-1 and the stamp it had when recorded.
struct FileRecord {
  std::string sha1;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

struct State {
  std::string pack;
  std::map<std::string, FileRecord> files;  // by manifest path
  std::vector<std::string> keys_applied;    // "key=value"
  friend bool operator==(const State&, const State&) = default;
};

struct Settings {
  std::uint32_t memoryMb = 0;
};

// state.json's text; an empty State when it is not valid as a whole.
State parse_state(std::string_view text);
// The compact written form: {"pack":"","files":{},"keys_applied":[]} for an empty State.
std::string write_state(const State& state);

State load_state();
Status save_state(const State& state);

// Records the local copy of `file` as verified, with the manifest's SHA-1 and the file's stamp.
// A path that would leave the game folder is not recorded.
void remember_file(State& state, const PackFile& file);

FileStamp file_stamp(const std::filesystem::path& p);

// launcher.json's text; an error when it is not a valid Settings.
Result<Settings> parse_settings(std::string_view text);

// The default memory setting for a machine with `total_mib` MiB (none: the query failed).
std::uint32_t default_memory_mb(std::optional<std::uint64_t> total_mib);

// Gives the slot's value, filling it first from launcher.json or the default. The caller holds the lock.
std::uint32_t load_memory_mb(std::optional<std::uint32_t>& slot);

// App's memory setting in MB.
std::uint32_t memory_mb(App& app);

}  // namespace norvane
