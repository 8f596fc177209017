/*
 * Holds a Windows process by a handle opened only to wait on it and query it, so `ended` asks that
 * handle and never the id.
 */
#include "platform/process_handle.h"

#include <windows.h>

#include <utility>

#include "platform/system.h"

namespace norvane::platform {

Result<HeldProcess> HeldProcess::open(std::uint32_t pid) {
  // Id 0 is refused before the system is asked, with the same error text as an invalid parameter.
  if (pid == 0) return fail(os_error_text(ERROR_INVALID_PARAMETER));
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return fail(os_error_text(static_cast<int>(GetLastError())));
  HeldProcess held;
  held.pid_ = pid;
  held.handle_ = reinterpret_cast<std::intptr_t>(process);
  return held;
}

bool HeldProcess::ended() {
  // Once seen ended, the answer stays true without waiting again.
  if (!ended_ && handle_ != -1) {
    // A failed wait tells nothing: asked again later.
    ended_ = WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) == WAIT_OBJECT_0;
  }
  return ended_;
}

void HeldProcess::close() noexcept {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

}  // namespace norvane::platform
