#pragma once

// Prism's settings files, the instance's settings and component list, edited so that every line
// the launcher does not name stays as Prism wrote it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/manifest.h"
#include "base/result.h"

namespace norvane {

// One setting: the key and the value, written verbatim as key=value.
struct IniPair {
  std::string_view key;
  std::string_view value;
};

inline constexpr std::string_view JVM_ARGS =
    "-XX:+UseG1GC -XX:+UnlockExperimentalVMOptions -XX:G1NewSizePercent=20 -XX:G1ReservePercent=20 "
    "-XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M -Dfile.encoding=UTF-8";

// Written to "prismlauncher.cfg", in this order.
inline constexpr std::array<IniPair, 9> PRISM_SETTINGS{{
    {"Language", "ko"},
    {"ApplicationTheme", "bright"},
    {"IconTheme", "pe_colored"},
    {"AutomaticJavaDownload", "true"},
    {"AutomaticJavaSwitch", "true"},
    {"CloseAfterLaunch", "true"},
    {"ShowConsole", "false"},
    {"ShowConsoleOnError", "true"},
    {"ConfigVersion", "1.3"},
}};

// Written to "instance.cfg", in this order. The values view `title` and `max_mem_mb`.
std::array<IniPair, 8> INSTANCE_SETTINGS(std::string_view title, std::string_view max_mem_mb);

// Prism's update check off, foreign Java paths removed, Prism's and the instance's settings,
// the component list when it does not name the manifest's versions, and the game folder.
Status configure_prism(const Manifest& manifest, std::uint32_t memory_mb);

// Sets each key of the "[General]" section (added before the first line when missing): a line that
// begins with "key=" is replaced, a missing key goes to the section's end. Other lines stay.
// A file that exists but cannot be read, or is not UTF-8, is left alone and gives an error.
Status ini_set_general(const std::filesystem::path& file, std::span<const IniPair> pairs);

// "auto_check=false" in "prismlauncher_update.cfg"; failures are ignored.
void disable_prism_update_check();

// Removes every "JavaPath=" line whose full path (one with a drive, or from "/" where that is the
// root) lies outside the Prism folder; logs when it did.
void strip_foreign_java_path(const std::filesystem::path& file);

// Whether a line stays; a dropped line sets `dropped`. `prefix` is the Prism folder as the
// comparison sees it (lower case, "/" separated).
bool java_path_line_filter(std::string_view line, std::string_view prefix, bool& dropped);

// The component list as written: Minecraft, its intermediary mappings and the Fabric loader.
std::string mmc_pack_text(const Manifest& manifest);

}  // namespace norvane
