#pragma once

// The pack manifest ("manifest.json") and its records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norvane {

struct PackFile {
  std::string p;               // path relative to the game folder, "/" separated
  std::string h;               // SHA-1, 40 lowercase hex characters
  std::uint64_t s = 0;         // size in bytes
  bool once = false;           // install only when missing
  std::vector<std::string> u;  // addresses of the file's parts, joined in this order
  friend bool operator==(const PackFile&, const PackFile&) = default;
};

struct LauncherInfo {
  std::uint64_t version = 0;
  std::string url;
  std::string sha1;
  friend bool operator==(const LauncherInfo&, const LauncherInfo&) = default;
};

struct PrismInfo {
  std::string version;
  std::string url;
  friend bool operator==(const PrismInfo&, const PrismInfo&) = default;
};

struct ServerInfo {
  std::string name;
  std::string address;
  friend bool operator==(const ServerInfo&, const ServerInfo&) = default;
};

struct Manifest {
  std::string title;
  std::string packVersion;
  std::string minecraft;
  std::string fabricLoader;
  ServerInfo server;
  PrismInfo prism;
  std::optional<LauncherInfo> launcher;
  std::vector<PackFile> files;
  std::map<std::string, std::string> keys;  // sorted by key
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// Reads manifest.json; the error is the reader's text with line and column.
Result<Manifest> parse_manifest(std::string_view text);

// A deep, independent copy.
Manifest clone_manifest(const Manifest& m);

}  // namespace norvane
