#pragma once

// Small helpers of the Windows-only platform tests, which link the OS seam and nothing above it.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/system.h"
#include "platform/wide_windows.h"

namespace norvane::testing {

// A fresh folder whose name holds Hangul, under the system's temporary folder; removed at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::filesystem::path(std::wstring(temp, n)) /
            (L"norvane 시험 " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count_));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// The probe program, built into the folder of the test program.
inline std::filesystem::path win_probe() {
  return platform::executable_path().value_or(std::filesystem::path()).parent_path() / NORVANE_WIN_PROBE;
}

// Polls `done` until it holds or a generous limit has passed; gives its last answer.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A copy of `program` planted at `at` (as a stray program beside ours would lie there), removed at the
// end together with the ".args" file that the probe leaves under some names. ok() tells whether the
// copy could be made (a folder may be read-only).
class Planted {
 public:
  Planted(const std::filesystem::path& program, std::filesystem::path at) : at_(std::move(at)) {
    std::error_code ec;
    std::filesystem::remove(args(), ec);
    // Not overwrite_existing: mingw's copy_file takes two files without inode numbers for one.
    std::filesystem::remove(at_, ec);
    ok_ = std::filesystem::copy_file(program, at_, ec);
  }
  ~Planted() {
    eventually([&] {
      std::error_code ec;
      std::filesystem::remove(args(), ec);
      return std::filesystem::remove(at_, ec) || !std::filesystem::exists(at_, ec);
    });
  }
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;
  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return at_; }
  std::filesystem::path args() const { return at_.native() + L".args"; }

 private:
  std::filesystem::path at_;
  bool ok_ = false;
};

// A path as UTF-8 text: path::string() would go through the ANSI code page.
inline std::string text(const std::filesystem::path& p) { return platform::to_utf8(p.native()); }

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace norvane::testing
