/*
 * Reads and writes state.json (the pack name, verified files by manifest path with SHA-1, size and
 * stamp, and the applied keys) and reads launcher.json's memory setting. Parsing goes through
 * json::Reader with the record descriptions below. Writing builds compact JSON by hand in head,
 * record and tail pieces, so a saver can emit records one at a time. file_stamp turns platform
 * file information into the stamp stored per file. memory_mb caches the memory setting in App's
 * slot, which is filled on first use from launcher.json or from a default sized by the machine's
 * total memory.
 */
#include "core/state.h"

#include <cerrno>
#include <chrono>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/app.h"
#include "core/file_io.h"
#include "base/json.h"
#include "core/paths.h"
#include "platform/system.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

using json::assign;
using json::Parsed;
using json::Reader;

// The record callback receives a field's index in this array, and the switch in parse_state
// depends on that order: 0 pack, 1 files, 2 keys_applied.
constexpr json::Field kStateFields[] = {{"pack", false}, {"files", false}, {"keys_applied", false}};
constexpr json::Record kState{"struct State", "struct State with 3 elements", kStateFields};
constexpr json::Field kSettingsFields[] = {{"memoryMb"}};
constexpr json::Record kSettings{"struct Settings", "struct Settings with 1 element", kSettingsFields};

// A record is always the array [sha1, size, time].
Parsed<FileRecord> read_file_record(Reader& r) {
  FileRecord out;
  constexpr std::string_view kExpecting = "a tuple of size 3";
  // Elements are read in order. If the array ends early, invalid_length reports how many elements
  // were read, e.g. [sha1, size] fails at index 2.
  auto done = r.seq(kExpecting, [&](Reader::Seq& seq) -> Parsed<void> {
    for (std::size_t i = 0; i < 3; ++i) {
      auto more = seq.next();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return std::unexpected(json::invalid_length(i, kExpecting));
      // Element 0 is the SHA-1 string, element 1 the size and element 2 the nanosecond time, both
      // read as u64.
      Parsed<void> got = i == 0 ? assign(out.sha1, r.string()) : assign(i == 1 ? out.size : out.mtime_ns, r.u64());
      if (!got) return got;
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace

State parse_state(std::string_view text) {
  Reader r(text);
  State out;
  // The default case handles index 2. The extra r.end() check makes trailing text after the object
  // invalidate the whole document.
  auto done = r.record(kState, [&](std::size_t field) -> Parsed<void> {
    switch (field) {
      case 0: return assign(out.pack, r.string());
      case 1: return assign(out.files, r.string_map<FileRecord>([&] { return read_file_record(r); }));
      default: return assign(out.keys_applied, r.list<std::string>([&] { return r.string(); }));
    }
  });
  // Nothing of a document that is not valid as a whole is kept.
  if (!done || !r.end()) return State{};
  return out;
}

void append_state_head(const State& state, std::string& out) {
  out += "{\"pack\":";
  json::append_quoted(out, state.pack);
  out += ",\"files\":{";
}

void append_file_record(std::string_view path, const FileRecord& record, bool first, std::string& out) {
  // Holds the longest uint64 in decimal, which is 20 digits.
  char number[24];
  auto append_number = [&](std::uint64_t n) {
    auto end = std::to_chars(number, number + sizeof number, n).ptr;
    out.append(number, static_cast<std::size_t>(end - number));
  };
  if (!first) out.push_back(',');
  json::append_quoted(out, path);
  out += ":[";
  json::append_quoted(out, record.sha1);
  out.push_back(',');
  append_number(record.size);
  out.push_back(',');
  append_number(record.mtime_ns);
  out.push_back(']');
}

void append_state_tail(const State& state, std::string& out) {
  out += "},\"keys_applied\":[";
  for (std::size_t i = 0; i < state.keys_applied.size(); ++i) {
    if (i > 0) out.push_back(',');
    json::append_quoted(out, state.keys_applied[i]);
  }
  out += "]}";
}

void write_state(const State& state, std::string& out) {
  // clear() keeps the capacity, which is how a reused buffer avoids new allocations.
  out.clear();
  append_state_head(state, out);
  bool first = true;
  for (const auto& [path, record] : state.files) {
    append_file_record(path, record, first, out);
    first = false;
  }
  append_state_tail(state, out);
}

std::string write_state(const State& state) {
  std::string out;
  write_state(state, out);
  return out;
}

// A missing or unreadable state.json gives the same empty State as invalid text.
State load_state() {
  const FileBytes file = read_whole_file(state_path());
  if (file.outcome != FileBytes::Outcome::Ok) return State{};
  return parse_state(file.bytes);
}

Status save_state(const State& state) { return save_state_text(write_state(state)); }

Status save_state_text(std::string_view text) { return write_whole_file(state_path(), text); }

// No record is made when pack_file_path gives no local path. Otherwise the stamp is taken from the
// file on disk now.
void remember_file(State& state, const PackFile& file) {
  auto local = pack_file_path(file.p);
  if (!local) return;
  remember_file(state, file, file_stamp(*local));
}

void remember_file(State& state, const PackFile& file, FileStamp stamp) {
  state.files.insert_or_assign(file.p, FileRecord{file.h, stamp.size, stamp.mtime_ns});
}

void remember_file(State& state, PackFile&& file, FileStamp stamp) {
  state.files.insert_or_assign(std::move(file.p), FileRecord{std::move(file.h), stamp.size, stamp.mtime_ns});
}

// A file whose information cannot be read gets the all-zero stamp.
FileStamp file_stamp(const fs::path& p) {
  auto info = platform::file_info(p);
  return info ? file_stamp(*info) : FileStamp{};
}

FileStamp file_stamp(const platform::FileInfo& info) {
  // Only a plain file has a size to give.
  if (!info.regular) return {};
  // Nanoseconds since 1970 stop in the year 2262: a later time cannot be read.
  constexpr std::int64_t kLastSecond = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (info.mtime_s >= kLastSecond) return {};
  // The launcher's stamps come from a clock of 100-ns steps; times before 1970 count as 0.
  std::uint64_t mtime = 0;
  if (info.mtime_s >= 0) {
    // The bound above keeps the multiplication within range. Example: 1 s and 123456789 ns give
    // 1123456789, which rounds down to 1123456700.
    mtime = (static_cast<std::uint64_t>(info.mtime_s) * 1'000'000'000 + info.mtime_ns) / 100 * 100;
  }
  return FileStamp{info.size, mtime};
}

Result<Settings> parse_settings(std::string_view text) {
  Reader r(text);
  Settings out;
  // Settings has one field, so the index is ignored.
  auto done = r.record(kSettings, [&](std::size_t) { return assign(out.memoryMb, r.u32()); });
  if (!done) return fail(done.error().text());
  if (auto end = r.end(); !end) return fail(end.error().text());
  return out;
}

// Unknown memory counts as 16384 MiB and so gives 8192. 14000 MiB gives 6144, and 32000 MiB gives
// 10240.
std::uint32_t default_memory_mb(std::optional<std::uint64_t> total_mib) {
  const std::uint64_t mib = total_mib.value_or(16384);
  if (mib < 15000) return 6144;
  if (mib < 30000) return 8192;
  return 10240;
}

// A memoryMb of 0 in launcher.json is treated like a missing file and falls back to the default.
// The result is stored in the slot, so launcher.json is read at most once per filled slot.
std::uint32_t load_memory_mb(std::optional<std::uint32_t>& slot) {
  if (slot) return *slot;
  std::uint32_t value = 0;
  if (const FileBytes file = read_whole_file(launcher_json_path()); file.outcome == FileBytes::Outcome::Ok) {
    if (auto settings = parse_settings(file.bytes)) value = settings->memoryMb;
  }
  if (value == 0) {
    auto total = platform::total_memory_bytes();
    // Shifting right by 20 turns bytes into MiB: 17179869184 bytes become 16384.
    value = default_memory_mb(total ? std::optional<std::uint64_t>(*total >> 20) : std::nullopt);
  }
  slot = value;
  return value;
}

std::uint32_t memory_mb(App& app) {
  return app.memory.with([](std::optional<std::uint32_t>& slot) { return load_memory_mb(slot); });
}

}  // namespace norvane
