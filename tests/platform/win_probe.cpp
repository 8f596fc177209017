// A program that the Windows process tests start. The first argument says what it does:
//   args OUT ARG...        writes each ARG as it arrived, each followed by a NUL byte, to OUT
//   cwd OUT                writes its current folder to OUT
//   exit CODE              ends with CODE
//   sleep                  waits until it is ended
//   env OUT NAME...        writes for each NAME "COUNT VALUE", each followed by a NUL byte, to OUT:
//                          how many entries of its environment have that name (in any case), and
//                          the value of the first
//   handle VALUE NAME OUT  writes "inherited" to OUT when the handle VALUE is open on a file whose
//                          name ends with NAME, else "not inherited"
//   mutex NAME MS READY GO takes the single-instance lock NAME waiting up to MS; on success creates
//                          READY, waits for GO to exist and ends without letting go of the lock
//                          (exit 0); when the wait runs out, exit 2
//   libraries OUT NAME     takes a SHA-1 (BCrypt) and opens a certificate store (crypt32), both
//                          imported by delay; then restricts the library search as the launcher's
//                          start-up does and loads the library NAME by name. Writes the paths of
//                          bcrypt.dll, crypt32.dll and NAME as loaded (empty when not loaded), each
//                          followed by a NUL byte, to OUT
//   load NAME OUT          loads the library NAME by name, the search unrestricted, and writes the
//                          path of the module loaded to OUT
// Started under the name "notepad.exe", "explorer.exe" or "taskkill.exe" it writes its arguments,
// as "args" does, to its own path with ".args" appended, and ends with 0.
// Everything it writes is UTF-8. Exit code 9 means it was used wrongly.

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sha1.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace {

namespace fs = std::filesystem;
using norvane::platform::to_utf8;

bool write_file(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(fs::path(path), std::ios::binary);
  out << bytes;
  return static_cast<bool>(out.flush());
}

std::string joined(const std::vector<std::wstring>& args, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < args.size(); ++i) {
    out += to_utf8(args[i]);
    out.push_back('\0');
  }
  return out;
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

int check_handle(const std::wstring& value, const std::wstring& name, const std::wstring& out) {
  auto h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value.c_str(), nullptr, 10)));
  wchar_t buffer[1024];
  const DWORD n = GetFinalPathNameByHandleW(h, buffer, 1024, 0);
  const bool ours = n > 0 && n < 1024 && lower(std::wstring(buffer, n)).ends_with(lower(name));
  write_file(out, ours ? "inherited" : "not inherited");
  return ours ? 1 : 0;
}

std::string environment_report(const std::vector<std::wstring>& args) {
  std::string out;
  for (std::size_t i = 3; i < args.size(); ++i) {
    int count = 0;
    std::wstring value;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
      const std::wstring entry(e);
      const auto equals = entry.find(L'=', 1);
      if (equals == std::wstring::npos || lower(entry.substr(0, equals)) != lower(args[i])) continue;
      if (count++ == 0) value = entry.substr(equals + 1);
    }
    FreeEnvironmentStringsW(block);
    out += std::to_string(count) + " " + to_utf8(value);
    out.push_back('\0');
  }
  return out;
}

int hold_mutex(const std::vector<std::wstring>& args) {
  using norvane::platform::InstanceLock;
  const auto wait = std::chrono::milliseconds(std::wcstoll(args[3].c_str(), nullptr, 10));
  if (norvane::platform::acquire_single_instance(to_utf8(args[2]), wait) != InstanceLock::acquired) return 2;
  if (!write_file(args[4], "held")) return 9;
  std::error_code ec;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(fs::path(args[5]), ec) && std::chrono::steady_clock::now() < deadline) Sleep(10);
  // Ends owning the lock: the system marks it abandoned.
  return 0;
}

std::string module_path(HMODULE module) {
  wchar_t path[32768];
  const DWORD n = module == nullptr ? 0 : GetModuleFileNameW(module, path, 32768);
  return to_utf8(std::wstring_view(path, n));
}

int use_libraries(const std::wstring& out, const std::wstring& name) {
  norvane::platform::Sha1 sha1;
  if (!sha1.begin() || !sha1.update("abc") || !sha1.finish()) return 9;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (store == nullptr) return 9;
  CertCloseStore(store, 0);
  norvane::platform::restrict_library_search();
  const HMODULE named = LoadLibraryW(name.c_str());
  std::string report;
  for (HMODULE module : {GetModuleHandleW(L"bcrypt.dll"), GetModuleHandleW(L"crypt32.dll"), named}) {
    report += module_path(module);
    report.push_back('\0');
  }
  return write_file(out, report) ? 0 : 9;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* raw = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (raw == nullptr) return 9;
  std::vector<std::wstring> args(raw, raw + argc);
  LocalFree(raw);

  wchar_t self[32768];
  const DWORD self_size = GetModuleFileNameW(nullptr, self, 32768);
  const std::wstring own_name = lower(fs::path(std::wstring(self, self_size)).filename().wstring());
  if (own_name == L"notepad.exe" || own_name == L"explorer.exe" || own_name == L"taskkill.exe") {
    return write_file(std::wstring(self, self_size) + L".args", joined(args, 1)) ? 0 : 9;
  }

  if (args.size() < 2) return 9;
  const std::wstring& mode = args[1];
  if (mode == L"args" && args.size() >= 3) return write_file(args[2], joined(args, 3)) ? 0 : 9;
  if (mode == L"cwd" && args.size() == 3) {
    std::error_code ec;
    return write_file(args[2], to_utf8(fs::current_path(ec).wstring())) ? 0 : 9;
  }
  if (mode == L"exit" && args.size() == 3) return static_cast<int>(std::wcstol(args[2].c_str(), nullptr, 10));
  if (mode == L"sleep") {
    Sleep(600000);
    return 0;
  }
  if (mode == L"env" && args.size() >= 3) return write_file(args[2], environment_report(args)) ? 0 : 9;
  if (mode == L"handle" && args.size() == 5) return check_handle(args[2], args[3], args[4]);
  if (mode == L"mutex" && args.size() == 6) return hold_mutex(args);
  if (mode == L"libraries" && args.size() == 4) return use_libraries(args[2], args[3]);
  if (mode == L"load" && args.size() == 4) return write_file(args[3], module_path(LoadLibraryW(args[2].c_str()))) ? 0 : 9;
  return 9;
}
