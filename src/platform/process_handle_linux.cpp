#include "platform/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/system.h"

namespace norvane::platform {
namespace {

// The state letter and the start time (in clock ticks since boot) of /proc/<pid>/stat; none when
// the process is gone.
struct StatEntry {
  char state = '?';
  std::uint64_t start_time = 0;
};

std::optional<StatEntry> stat_entry(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses itself: the fields follow the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  StatEntry entry;
  fields >> entry.state;
  std::string skipped;
  for (int field = 4; field < 22; ++field) fields >> skipped;  // ppid .. priority, nice, ...
  if (!(fields >> entry.start_time)) return std::nullopt;
  return entry;
}

}  // namespace

Result<HeldProcess> HeldProcess::open(std::uint32_t pid) {
  if (pid == 0) return fail(os_error_text(ESRCH));
  HeldProcess held;
  held.pid_ = pid;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    held.handle_ = fd;
    return held;
  }
  const int error = errno;
  if (error == ESRCH) return fail(os_error_text(error));
  // A kernel (or a sandbox) without pidfds: the start time tells a later process with the id apart.
  auto entry = stat_entry(pid);
  if (!entry) return fail(os_error_text(ESRCH));
  held.start_time_ = entry->start_time;
  return held;
}

bool HeldProcess::ended() {
  if (ended_) return true;
  if (handle_ != -1) {
    // Readable once the process has ended (also while it waits to be reaped).
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    ended_ = ::poll(&p, 1, 0) > 0;
    return ended_;
  }
  auto entry = stat_entry(pid_);
  ended_ = !entry || entry->state == 'Z' || entry->start_time != start_time_;
  return ended_;
}

void HeldProcess::close() noexcept {
  if (handle_ != -1) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace norvane::platform
