#include "desktop_windows/support.h"

#include <cstdio>
#include <fstream>
#include <map>

#include "platform/wide_windows.h"
#include "standin/win32.h"

namespace norvane::testing::desktop_windows {

using platform::to_utf8;
using platform::to_wide;

std::optional<int> wine_version() {
  using Get = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll != nullptr ? reinterpret_cast<Get>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                              : nullptr;
  if (get == nullptr) return std::nullopt;
  int major = 0, minor = 0;
  // Only the major number has to parse; "8" gives 800 and "9.21" gives 921.
  if (std::sscanf(get(), "%d.%d", &major, &minor) < 1) return std::nullopt;
  return major * 100 + minor;
}

bool show_events_delivered() {
  auto v = wine_version();
  // Without Wine it is Windows, where the events arrive; under Wine, 10.0 (1000) is the first
  // version counted.
  return !v || *v >= 1000;
}

bool wine_lacks(const std::string& error) {
  // Holds only under Wine, and only for an error text ending in exactly that code.
  return wine_version().has_value() && error.ends_with("(os error -2147467263)");
}

std::filesystem::path standin_dir() {
  std::wstring exe(32768, L'\0');
  // Resizes to the returned count, which leaves out the terminator, so the path carries no
  // trailing zeros.
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  return std::filesystem::path(exe).parent_path() / "prism-standin";
}

namespace {

// This process's environment with `changes` applied, as CreateProcessW takes it (sorted).
std::wstring environment_block(const std::vector<std::string>& changes) {
  std::map<std::wstring, std::wstring> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring entry(p);
      // Searching from index 1 keeps the leading '=' of the hidden per-drive entries inside the
      // name.
      const std::size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries begin with '='
      if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& c : changes) {
    const std::wstring entry = to_wide(c);
    const std::size_t eq = entry.find(L'=');
    // A change without '=' keeps the variable with an empty value; it does not remove it.
    vars[entry.substr(0, eq)] = eq == std::wstring::npos ? L"" : entry.substr(eq + 1);
  }
  std::wstring out;
  // The map's order gives the sorted block; each entry ends in a zero and one more zero ends the
  // block.
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  return out + L'\0';
}

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
  Window w;
  w.hwnd = hwnd;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  w.pid = pid;
  w.visible = IsWindowVisible(hwnd) != FALSE;
  wchar_t text[512] = {};
  const int n = GetWindowTextW(hwnd, text, 512);
  // A failed or empty read gives an empty title; a text longer than the buffer is cut short.
  w.title = to_utf8(std::wstring_view(text, static_cast<std::size_t>(n > 0 ? n : 0)));
  const int c = GetClassNameW(hwnd, text, 512);
  w.class_name = to_utf8(std::wstring_view(text, static_cast<std::size_t>(c > 0 ? c : 0)));
  // `param` is the vector that `windows()` passed; returning TRUE keeps the enumeration going.
  reinterpret_cast<std::vector<Window>*>(param)->push_back(std::move(w));
  return TRUE;
}

}  // namespace

Program::Program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::vector<std::string>& env) {
  using standin::win32::quoted;
  std::wstring line = quoted(exe.wstring());
  for (const auto& a : args) line += L" " + quoted(to_wide(a));
  std::wstring block = environment_block(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // When creation fails, `process_` stays null and `pid_` stays 0, so `running()` reports false.
  if (CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                     block.data(), cwd.empty() ? nullptr : cwd.wstring().c_str(), &si, &pi)) {
    // Only the process handle is kept, so the thread handle is closed at once.
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
}

Program::~Program() {
  if (process_ == nullptr) return;
  TerminateProcess(process_, 1);
  // Waits up to ten seconds for the exit before the handle is closed.
  WaitForSingleObject(process_, 10000);
  CloseHandle(process_);
}

// A zero-wait timeout means the handle is not yet signalled, so the process is still alive.
bool Program::running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

std::vector<Window> windows() {
  std::vector<Window> out;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<Window> window_of(std::uint32_t pid, const std::string& title) {
  for (auto& w : windows()) {
    if (w.pid == pid && w.title == title) return w;
  }
  return std::nullopt;
}

HWND control(HWND parent, const std::string& text) {
  return FindWindowExW(parent, nullptr, nullptr, to_wide(text).c_str());
}

std::uint64_t ex_style(HWND hwnd) {
  return static_cast<std::uint64_t>(static_cast<ULONG_PTR>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
}

std::optional<int> alpha(HWND hwnd) {
  BYTE a = 0;
  DWORD flags = 0;
  // A layered window set only by color key reports no alpha.
  if (!GetLayeredWindowAttributes(hwnd, nullptr, &a, &flags) || (flags & LWA_ALPHA) == 0) return std::nullopt;
  return a;
}

std::vector<std::string> log_lines(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    // Strips the '\r' that CRLF line endings leave after `getline`.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

}  // namespace norvane::testing::desktop_windows
