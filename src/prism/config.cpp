/*
 * Edits Prism's settings files and the instance's component list so that the launcher's keys take
 * effect while every other line stays. configure_prism drives the steps in order: it turns the
 * update check off, drops "JavaPath=" lines that name a full path outside the Prism folder, and
 * sets the General keys of "prismlauncher.cfg" and "instance.cfg". It then rewrites
 * "mmc-pack.json" only when that file does not already name both manifest versions, and finally
 * creates the game folder. The first failing settings, pack or folder step ends the run and
 * returns its error.
 */
#include "prism/config.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/json.h"
#include "base/path_text.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/system.h"
#include "core/file_io.h"

namespace norvane {

namespace fs = std::filesystem;

namespace {

// Backslashes become "/" so Windows and Unix paths compare in one form: "C:\Prism\java" becomes
// "C:/Prism/java".
std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// A path with a drive ("C:"), or, where "/" is the separator, one from the root: the forms that
// can name a Java outside the Prism folder. On Windows a path without ":" never can.
bool names_full_path(std::string_view folded) {
  // True only where "/" is the native separator; on Windows it is false, so only a ":" marks a
  // full path there.
  constexpr bool ROOTED_BY_SLASH = fs::path::preferred_separator == fs::path::value_type('/');
  return folded.find(':') != std::string_view::npos || (ROOTED_BY_SLASH && folded.starts_with('/'));
}

// A missing value or a non-string value never matches.
bool is_string(const json::Value* v, std::string_view expected) {
  const std::string* s = v == nullptr ? nullptr : v->as_string();
  return s != nullptr && *s == expected;
}

// The list names both of the manifest's versions, whatever else Prism keeps in it.
bool pack_names_versions(const json::Value& doc, const Manifest& manifest) {
  const json::Value* components = doc.find("components");
  const json::Array* list = components == nullptr ? nullptr : components->as_array();
  // A missing or empty list counts as not current, so configure_prism writes a fresh one.
  if (list == nullptr || list->empty()) return false;
  auto has = [&](std::string_view uid, std::string_view version) {
    return std::any_of(list->begin(), list->end(), [&](const json::Value& c) {
      return c.is_object() && is_string(c.find("uid"), uid) && is_string(c.find("version"), version);
    });
  };
  return doc.is_object() && has("net.minecraft", manifest.minecraft) &&
         has("net.fabricmc.fabric-loader", manifest.fabricLoader);
}

}  // namespace

// The array holds views only, so `title` and `max_mem_mb` must outlive every use of it;
// configure_prism keeps `max_mem` alive across the call.
std::array<IniPair, 8> INSTANCE_SETTINGS(std::string_view title, std::string_view max_mem_mb) {
  return {{
      {"ConfigVersion", "1.3"},
      {"InstanceType", "OneSix"},
      {"name", title},
      {"OverrideMemory", "true"},
      {"MaxMemAlloc", max_mem_mb},
      {"MinMemAlloc", "2048"},
      {"OverrideJavaArgs", "true"},
      {"JvmArgs", JVM_ARGS},
  }};
}

Status ini_set_general(const fs::path& file, std::span<const IniPair> pairs) {
  FileBytes file_bytes = read_whole_file(file);
  switch (file_bytes.outcome) {
    // A missing file is treated as empty: the "[General]" header is then added and every pair is
    // appended below it.
    case FileBytes::Outcome::Missing:
      break;
    case FileBytes::Outcome::Failed:
      // Rewriting it would keep only the General section and lose everything else.
      return fail("설정 파일을 읽을 수 없음: " + path_to_utf8(file) + ": " + file_bytes.error);
    case FileBytes::Outcome::Ok:
      if (!is_valid_utf8(file_bytes.bytes)) return fail("설정 파일이 UTF-8 텍스트가 아님: " + path_to_utf8(file));
      break;
  }

  std::vector<std::string> lines = split_lines(file_bytes.bytes);
  auto header_at = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return trim_unicode(line) == "[General]"; });
  // Only the first trimmed "[General]" line counts; when none exists it is inserted at index 0 and
  // the section starts there.
  const std::size_t header =
      header_at == lines.end() ? (lines.insert(lines.begin(), "[General]"), 0)
                               : static_cast<std::size_t>(header_at - lines.begin());

  for (const IniPair& pair : pairs) {
    // The section end is recomputed for each pair because an earlier insert grows it. With
    // "[General]", "a=1", "[Other]", end is 2, so a new "b=2" lands before "[Other]".
    std::size_t end = header + 1;
    while (end < lines.size() && !lines[end].starts_with('[')) ++end;
    std::string prefix = std::string(pair.key) + "=";
    std::string setting = prefix + std::string(pair.value);
    std::size_t at = header + 1;
    while (at < end && !lines[at].starts_with(prefix)) ++at;
    if (at < end) {
      lines[at] = std::move(setting);
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), std::move(setting));
    }
  }

  // Parent folders are created first so the write succeeds for an instance folder that does not
  // exist yet.
  if (file.has_parent_path()) {
    if (auto made = platform::create_folders(file.parent_path()); !made) return made;
  }
  return write_whole_file(file, join_lines(lines));
}

void disable_prism_update_check() {
  // The result is discarded, so a failure here never stops configure_prism.
  const std::array<IniPair, 1> pairs{{{"auto_check", "false"}}};
  (void)ini_set_general(prism_dir() / "prismlauncher_update.cfg", pairs);
}

bool java_path_line_filter(std::string_view line, std::string_view prefix, bool& dropped) {
  constexpr std::string_view KEY = "JavaPath=";
  if (!line.starts_with(KEY)) return true;
  std::string_view value = line.substr(KEY.size());
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  // Surrounding quotes are removed and case and separators are folded to match `prefix`. For
  // example, "JavaPath=\"D:\Java\javaw.exe\"" becomes "d:/java/javaw.exe", which has a drive and
  // lies outside "c:/…/prism", so it is dropped.
  const std::string folded = lowercase(slashed(std::string(value)));
  // Only a full path can point elsewhere; a bare name or a relative path is Prism's own to resolve.
  if (names_full_path(folded) && !folded.starts_with(prefix)) {
    // The flag is only ever set, never cleared, so the caller learns whether any line in the file
    // was dropped.
    dropped = true;
    return false;
  }
  return true;
}

void strip_foreign_java_path(const fs::path& file) {
  auto text = read_utf8_file(file);
  if (!text) return;
  // The Prism folder is folded the same way as each JavaPath value, so the prefix test compares
  // like with like.
  const std::string prefix = lowercase(slashed(path_to_utf8(prism_dir())));
  std::vector<std::string> kept;
  bool dropped = false;
  for (auto& line : split_lines(*text)) {
    if (java_path_line_filter(line, prefix, dropped)) kept.push_back(std::move(line));
  }
  // The file is rewritten only when a line was dropped; a write failure is ignored, as is a file
  // that cannot be read.
  if (!dropped) return;
  (void)write_whole_file(file, join_lines(kept));
  log_line("예전 Java 경로 지움: " + path_to_utf8(file));
}

std::string mmc_pack_text(const Manifest& manifest) {
  json::Array components;
  // The intermediary component takes the Minecraft version, since its mappings belong to that game
  // version.
  components.push_back(json::Object{
      {"important", true}, {"uid", "net.minecraft"}, {"version", manifest.minecraft}});
  components.push_back(json::Object{
      {"dependencyOnly", true}, {"uid", "net.fabricmc.intermediary"}, {"version", manifest.minecraft}});
  components.push_back(json::Object{{"uid", "net.fabricmc.fabric-loader"}, {"version", manifest.fabricLoader}});
  return json::write(json::Object{{"components", std::move(components)}, {"formatVersion", 1}});
}

Status configure_prism(const Manifest& manifest, std::uint32_t memory_mb) {
  disable_prism_update_check();
  const fs::path prism_cfg = prism_dir() / "prismlauncher.cfg";
  const fs::path instance_cfg = instance_dir() / "instance.cfg";
  strip_foreign_java_path(prism_cfg);
  strip_foreign_java_path(instance_cfg);
  if (auto r = ini_set_general(prism_cfg, PRISM_SETTINGS); !r) return r;
  // A decimal string such as "4096" for 4096 MB; it stays alive while the views in
  // INSTANCE_SETTINGS are written.
  const std::string max_mem = std::to_string(memory_mb);
  if (auto r = ini_set_general(instance_cfg, INSTANCE_SETTINGS(manifest.title, max_mem)); !r) return r;

  const fs::path pack = instance_dir() / "mmc-pack.json";
  bool current = false;
  if (auto text = read_utf8_file(pack)) {
    // A pack that is unreadable, not UTF-8 or not valid JSON is treated as not current and is
    // replaced.
    if (auto doc = json::parse(*text)) current = pack_names_versions(*doc, manifest);
  }
  if (!current) {
    if (auto r = write_whole_file(pack, mmc_pack_text(manifest)); !r) return r;
  }

  return platform::create_folders(game_dir());
}

}  // namespace norvane
