#include "platform/single_instance.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/wide_windows.h"

namespace norvane::platform {

namespace {

DWORD wait_ms(std::chrono::milliseconds wait) {
  if (wait.count() <= 0) return 0;
  // INFINITE is 0xFFFFFFFF: stay below it.
  return wait.count() >= 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<DWORD>(wait.count());
}

}  // namespace

InstanceLock acquire_single_instance(std::string_view name, std::chrono::milliseconds wait) {
  const std::wstring wide = to_wide(name);
  // Owned from creation by this thread (the main thread, which lives as long as the process); the
  // handle is never closed, so Windows marks the mutex abandoned when the process ends. No security
  // attributes: programs we start do not inherit it.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, wide.c_str());
  if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return InstanceLock::acquired;
  // A holder that ended without releasing it leaves it abandoned: ours all the same.
  const DWORD result = WaitForSingleObject(mutex, wait_ms(wait));
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return InstanceLock::acquired;
  CloseHandle(mutex);
  return InstanceLock::timed_out;
}

InstanceLock acquire_single_instance_in(const std::filesystem::path& dir, std::string_view name,
                                        std::chrono::milliseconds wait) {
  // A named mutex has no folder: the folder's text goes into the name, so that each folder has a
  // lock of its own. The name may hold any character but "\".
  std::string scoped(name);
  scoped += '@';
  for (char c : to_utf8(dir.native())) scoped += c == '\\' ? '/' : c;
  return acquire_single_instance(scoped, wait);
}

}  // namespace norvane::platform
