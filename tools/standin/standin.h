#pragma once

// What the stand-in Prisms (GTK and Win32) and the stand-in games share: their knobs, their event
// log and the script they follow (see tools/standin_prism/main.cpp for all of it).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace standin {

inline std::string knob(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

inline int knob_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// One line per event, written with one call to a file opened for appending, so that the lines of
// the stand-in and its game stay whole.
inline void log_event(const std::string& line) {
  const char* path = std::getenv("NORVANE_STANDIN_LOG");
  if (path == nullptr || *path == '\0') return;
  std::FILE* f = std::fopen(path, "ab");
  if (f == nullptr) return;
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// ---- sign-in ----

inline constexpr const char* kAddCaption = "Add Microsoft Account";
inline constexpr const char* kSignInCaption = "Sign in with Microsoft";

inline std::string device_code() { return knob("NORVANE_STANDIN_CODE", "Q7RT2K9M"); }

// Writes accounts.json into the working folder as Prism does once a sign-in has gone through;
// gives the event to log.
inline std::string write_accounts() {
  const std::string player = knob("NORVANE_STANDIN_PLAYER", "StandinPlayer");
  std::ostringstream json;
  json << "{\n  \"accounts\": [\n    {\n      \"active\": true,\n      \"profile\": {\n"
       << "        \"id\": \"0f5d1e7c2b9a4c8e9d3f6a1b2c3d4e5f\",\n        \"name\": \"" << player << "\"\n"
       << "      },\n      \"type\": \"MSA\"\n    }\n  ],\n  \"formatVersion\": 3\n}\n";
  {
    std::ofstream out("accounts.json.tmp", std::ios::binary | std::ios::trunc);
    out << json.str();
  }
  std::error_code ec;
  std::filesystem::rename("accounts.json.tmp", "accounts.json", ec);
  return ec ? "accounts.json failed: " + ec.message() : "accounts.json";
}

// ---- launch ----

// Paths go into command lines and logs as UTF-8, whatever the system's narrow encoding.
inline std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline constexpr const char* kStages[] = {"Loading version metadata", "Downloading assets", "Checking Java runtime",
                                          "Downloading libraries", "Preparing"};
inline constexpr int kSteps = 5;
// The stage during which Prism checks its Java.
inline constexpr std::size_t kJavaCheckStage = 2;
// Lines that the launcher's reader passes over; the dialog shows them above the stage line.
inline constexpr const char* kRequestingLine = "Requesting version list...";
inline constexpr const char* kSizeLine = "12.5 MiB / 40 MiB";

inline bool close_after_launch(const std::filesystem::path& prism) {
  std::ifstream in(prism / "prismlauncher.cfg");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "CloseAfterLaunch=true") return true;
  }
  return false;
}

// The Java check that Prism runs before a launch: also a "java" process, but not the game.
inline std::vector<std::string> java_check_arguments(const std::filesystem::path& prism) {
  return {"-cp", utf8(prism / "jars" / "JavaCheck.jar"), "JavaCheck"};
}

// The game's arguments: its game folder below the instance folder, as the launcher looks for it.
inline std::vector<std::string> game_arguments(const std::filesystem::path& prism, const std::string& instance) {
  const std::filesystem::path dir = prism / "instances" / instance;
  return {"-Xmx2048m",
          "-Djava.library.path=" + utf8(dir / "natives"),
          "-cp",
          utf8(prism / "libraries" / "minecraft.jar"),
          "net.minecraft.client.main.Main",
          "--gameDir",
          utf8(dir / "minecraft"),
          "--version",
          "1.21.1"};
}

// A test that must see something happen before the game comes names a file: the progress stays
// at its end until the file exists.
inline bool game_held_back() {
  const std::string gate = knob("NORVANE_STANDIN_GAME_AFTER", "");
  std::error_code ec;
  return !gate.empty() && !std::filesystem::exists(gate, ec);
}

// ---- the game ----

inline constexpr const char* kSplashTitle = "Fabric Loader 0.16.9";
inline constexpr const char* kGameTitle = "Minecraft* 1.21.1";
inline constexpr const char* kJavaCheckOutput = "os.arch=amd64\njava.version=21.0.5\njava.vendor=Stand-in\n";

inline bool is_java_check(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "JavaCheck") return true;
  }
  return false;
}

}  // namespace standin
