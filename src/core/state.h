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
#include "base/result.h"
#include "platform/file.h"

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
// The same text in `out`, whose memory is reused: savers keep one buffer for all their saves.
void write_state(const State& state, std::string& out);
// Its pieces, for a saver that builds the text in steps: what comes before the first record, one
// record (with the comma before it unless it is the first), and what comes after the last.
void append_state_head(const State& state, std::string& out);
void append_file_record(std::string_view path, const FileRecord& record, bool first, std::string& out);
void append_state_tail(const State& state, std::string& out);

State load_state();
Status save_state(const State& state);
// Writes a text made by write_state to state.json, through state.tmp.
Status save_state_text(std::string_view text);

// Records the local copy of `file` as verified, with the manifest's SHA-1 and the file's stamp.
// A path that would leave the game folder is not recorded.
void remember_file(State& state, const PackFile& file);
// The same with the file's stamp already taken; the second takes the path and SHA-1 texts over.
void remember_file(State& state, const PackFile& file, FileStamp stamp);
void remember_file(State& state, PackFile&& file, FileStamp stamp);

FileStamp file_stamp(const std::filesystem::path& p);
// The stamp that file_stamp gives for a file with this information.
FileStamp file_stamp(const platform::FileInfo& info);

// launcher.json's text; an error when it is not a valid Settings.
Result<Settings> parse_settings(std::string_view text);

// The default memory setting for a machine with `total_mib` MiB (none: the query failed).
std::uint32_t default_memory_mb(std::optional<std::uint64_t> total_mib);

// Gives the slot's value, filling it first from launcher.json or the default. The caller holds the lock.
std::uint32_t load_memory_mb(std::optional<std::uint32_t>& slot);

// App's memory setting in MB.
std::uint32_t memory_mb(App& app);

}  // namespace norvane
