// The process probe on Windows (see main_linux.cpp): at its start it writes "<executable>.report"
// beside itself, whole through a rename, with a line "pid N", one "arg TEXT" per argument and one
// "env NAME=VALUE" per variable of its environment, in UTF-8. Windows has no sessions or process
// groups, so there are no "sid" and "pgid" lines. Then it runs until it is ended, or exits with
// code 0 at once when its environment has NORVANE_PROBE_EXIT. A copy at the managed Prism's place
// stands in for Prism.

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/wide_windows.h"

namespace {

using norvane::platform::to_utf8;

std::wstring own_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return buffer.substr(0, n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

int main() {
  const std::wstring self = own_path();
  if (self.empty()) return 3;
  std::string text = "pid " + std::to_string(GetCurrentProcessId()) + "\n";
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 3;
  for (int i = 1; i < argc; ++i) text += "arg " + to_utf8(argv[i]) + "\n";
  LocalFree(argv);
  LPWCH block = GetEnvironmentStringsW();
  if (block == nullptr) return 3;
  for (const wchar_t* e = block; *e != L'\0'; e += std::wstring_view(e).size() + 1) {
    text += "env " + to_utf8(e) + "\n";
  }
  FreeEnvironmentStringsW(block);

  const std::wstring report = self + L".report";
  const std::wstring temp = report + L"." + std::to_wstring(GetCurrentProcessId());
  std::FILE* f = _wfopen(temp.c_str(), L"wb");
  if (f == nullptr) return 4;
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written || !MoveFileExW(temp.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return 5;
  }

  if (GetEnvironmentVariableW(L"NORVANE_PROBE_EXIT", nullptr, 0) != 0) return 0;
  Sleep(INFINITE);
  return 0;
}
