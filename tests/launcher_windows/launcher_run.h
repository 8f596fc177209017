#pragma once

// Copies of the Windows program started as a player starts them, for the tests of the program
// itself under Wine: the program beside the test program, a fresh install folder, a started run.
// The including test program defines NORVANE_LAUNCHER_EXE, the launcher's file name.

// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "main/startup.h"
#include "main/web_view_loader.h"
#include "platform/system.h"
#include "platform/windows_test_support.h"

namespace norvane::testing {

// A file beside this test program: the build puts the launcher and the test's helpers there.
inline std::filesystem::path beside_me(std::string_view name) {
  return platform::executable_path().value_or(std::filesystem::path()).parent_path() / path_from_utf8(name);
}
inline const std::filesystem::path kLauncher = beside_me(NORVANE_LAUNCHER_EXE);

inline std::wstring quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// One started copy of the launcher, its standard error going to a file; ended at the end if it
// still runs.
class LauncherRun {
 public:
  LauncherRun(const std::filesystem::path& exe, const std::vector<std::wstring>& args,
              const std::filesystem::path& errors) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    err_ = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = err_;
    si.hStdError = err_;
    std::wstring line = quoted(exe.native());
    for (const auto& a : args) line += L" " + quoted(a);
    PROCESS_INFORMATION pi{};
    // Wine now and then ends a new process before it runs (ERROR_INTERNAL_ERROR): once more then,
    // as testing::spawn_program does.
    for (int attempt = 0; attempt < 2 && process_ == nullptr; ++attempt) {
      if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, exe.parent_path().c_str(),
                         &si, &pi)) {
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        id_ = pi.dwProcessId;
      } else {
        start_error_ = GetLastError();
        if (start_error_ != ERROR_INTERNAL_ERROR) break;
      }
    }
  }
  ~LauncherRun() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10'000);
      CloseHandle(process_);
    }
    if (err_ != INVALID_HANDLE_VALUE) CloseHandle(err_);
  }
  LauncherRun(const LauncherRun&) = delete;
  LauncherRun& operator=(const LauncherRun&) = delete;

  bool started() const { return process_ != nullptr; }
  // Why the start failed: the system's code.
  DWORD start_error() const { return start_error_; }
  bool ended() const { return process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  DWORD id() const { return id_; }
  // The exit code; -1 when it has not ended within a generous limit.
  long wait() {
    if (process_ == nullptr || WaitForSingleObject(process_, 120'000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return static_cast<long>(code);
  }

 private:
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  DWORD start_error_ = 0;
  HANDLE err_ = INVALID_HANDLE_VALUE;
};

// A folder holding a copy of the program, as a player's download folder does.
struct Install {
  ScratchFolder folder;
  std::filesystem::path exe = folder / "norvane-launcher.exe";
  std::filesystem::path data = folder / "NorvaneData";
  std::filesystem::path loader = web_view_loader_path(data);
  std::filesystem::path errors = folder / "stderr.txt";

  Install() { std::filesystem::copy_file(kLauncher, exe); }

  long run(const std::vector<std::wstring>& args = {L"--base", L"http://127.0.0.1:9/pack"}) {
    LauncherRun r(exe, args, errors);
    EXPECT_TRUE(r.started()) << "cannot start " << text(exe);
    return r.wait();
  }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::ifstream in(data / "launcher.log", std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The text of the last log line after its time stamp.
  std::string last_log_text() const {
    auto lines = log();
    if (lines.empty()) return "<no log line>";
    return lines.back().substr(lines.back().find(' ') + 1);
  }
};

}  // namespace norvane::testing
