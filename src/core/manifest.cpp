/*
 * Turns manifest.json text into a Manifest with one Reader. Each record is described by a field
 * table and a name. Its reader passes Reader::record a callback that gets the position in that
 * table of the field just met and reads its value into the matching member. Nested records and
 * lists call the other readers on the same Reader, so they all advance one shared position.
 * parse_manifest reads the top record, then requires the end of input, and turns any failure into
 * its error text.
 */
#include "core/manifest.h"

#include "base/json.h"

namespace norvane {

namespace {

using json::assign;
using json::Parsed;
using json::Reader;

// Callback indices are positions in these tables, so reordering or inserting an entry shifts the
// cases in the matching reader's switch, whose default takes the last entry.
constexpr json::Field kManifestFields[] = {
    {"title"}, {"packVersion"}, {"minecraft"}, {"fabricLoader"}, {"server", false},
    {"prism"}, {"launcher", false}, {"files"}, {"keys", false},
};
constexpr json::Field kPackFileFields[] = {{"p"}, {"h"}, {"s"}, {"once", false}, {"u"}};
constexpr json::Field kLauncherFields[] = {{"version"}, {"url"}, {"sha1", false}};
constexpr json::Field kPrismFields[] = {{"version"}, {"url"}};
constexpr json::Field kServerFields[] = {{"name", false}, {"address", false}};

// The count in each second text equals its table's length (9, 5, 3, 2, 2); keep it in step when a
// field is added.
constexpr json::Record kManifest{"struct Manifest", "struct Manifest with 9 elements", kManifestFields};
constexpr json::Record kPackFile{"struct PackFile", "struct PackFile with 5 elements", kPackFileFields};
constexpr json::Record kLauncher{"struct LauncherInfo", "struct LauncherInfo with 3 elements", kLauncherFields};
constexpr json::Record kPrism{"struct PrismInfo", "struct PrismInfo with 2 elements", kPrismFields};
constexpr json::Record kServer{"struct ServerInfo", "struct ServerInfo with 2 elements", kServerFields};

Parsed<std::vector<std::string>> read_strings(Reader& r) {
  return r.list<std::string>([&] { return r.string(); });
}

Parsed<ServerInfo> read_server(Reader& r) {
  ServerInfo out;
  // Field 0 is "name"; any other index is "address".
  auto done = r.record(kServer, [&](std::size_t field) -> Parsed<void> {
    return assign(field == 0 ? out.name : out.address, r.string());
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

Parsed<PrismInfo> read_prism(Reader& r) {
  PrismInfo out;
  auto done = r.record(kPrism, [&](std::size_t field) -> Parsed<void> {
    return assign(field == 0 ? out.version : out.url, r.string());
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

Parsed<LauncherInfo> read_launcher(Reader& r) {
  LauncherInfo out;
  auto done = r.record(kLauncher, [&](std::size_t field) -> Parsed<void> {
    switch (field) {
      case 0: return assign(out.version, r.u64());
      case 1: return assign(out.url, r.string());
      default: return assign(out.sha1, r.string());
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// null and an absent key both mean: no launcher update.
Parsed<std::optional<LauncherInfo>> read_optional_launcher(Reader& r) {
  // Only when the next value is not null is a launcher record read; null gives an empty optional.
  auto is_null = r.null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) return std::optional<LauncherInfo>();
  auto launcher = read_launcher(r);
  if (!launcher) return std::unexpected(std::move(launcher.error()));
  return std::optional<LauncherInfo>(std::move(*launcher));
}

Parsed<PackFile> read_pack_file(Reader& r) {
  PackFile out;
  auto done = r.record(kPackFile, [&](std::size_t field) -> Parsed<void> {
    switch (field) {
      case 0: return assign(out.p, r.string());
      case 1: return assign(out.h, r.string());
      case 2: return assign(out.s, r.u64());
      case 3: return assign(out.once, r.boolean());
      // Index 4 is "u": a list of strings, kept in the order written.
      default: return assign(out.u, read_strings(r));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

Parsed<Manifest> read_manifest(Reader& r) {
  Manifest out;
  auto done = r.record(kManifest, [&](std::size_t field) -> Parsed<void> {
    switch (field) {
      case 0: return assign(out.title, r.string());
      case 1: return assign(out.packVersion, r.string());
      case 2: return assign(out.minecraft, r.string());
      case 3: return assign(out.fabricLoader, r.string());
      case 4: return assign(out.server, read_server(r));
      case 5: return assign(out.prism, read_prism(r));
      case 6: return assign(out.launcher, read_optional_launcher(r));
      // Each element of "files" is read as a full PackFile record through read_pack_file.
      case 7: return assign(out.files, r.list<PackFile>([&] { return read_pack_file(r); }));
      default: return assign(out.keys, r.string_map<std::string>([&] { return r.string(); }));
    }
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  Reader r(text);
  auto m = read_manifest(r);
  if (!m) return fail(m.error().text());
  // The manifest alone is not enough: r.end() must also succeed, so anything the reader finds
  // after it makes the whole parse fail with that text.
  if (auto end = r.end(); !end) return fail(end.error().text());
  return std::move(*m);
}

// Every member is a value type (strings, vectors, map, optional), so the plain copy shares nothing
// with m.
Manifest clone_manifest(const Manifest& m) { return m; }

}  // namespace norvane
