/*
 * Linux answers to the platform queries, each from one system or library call; a failure gives an
 * empty optional or false.
 */
#include "platform/system.h"

#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/sysinfo.h>

#include <cstring>

namespace norvane::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::optional<std::uint64_t> total_memory_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes; widening before the product keeps it from
  // overflowing.
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

void release_unused_memory() { malloc_trim(0); }

std::optional<std::filesystem::path> final_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto r = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r may return a static text instead of filling buf, so msg, not buf, is used.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

bool load_library(const std::filesystem::path& p) { return dlopen(p.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr; }

// The C library's numbers are the system's.
std::string errno_text(int code) { return os_error_text(code); }

void restrict_library_search() {}

}  // namespace norvane::platform
