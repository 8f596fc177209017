#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

namespace norvane::platform {

namespace fs = std::filesystem;

InstanceLock acquire_single_instance(std::string_view name, std::chrono::milliseconds wait) {
  // The per-user runtime folder when the session has one; else the shared temporary folder, where
  // the user id keeps one user's lock from blocking another user's launcher.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, ec)) {
    return acquire_single_instance_in(runtime, name, wait);
  }
  return acquire_single_instance_in("/tmp", std::string(name) + "-" + std::to_string(getuid()), wait);
}

InstanceLock acquire_single_instance_in(const fs::path& dir, std::string_view name, std::chrono::milliseconds wait) {
  fs::path file = dir / (std::string(name) + ".lock");
  // Close-on-exec: a program the launcher starts (Prism, the game) must not inherit the lock and
  // keep it after the launcher has ended. No following of links: the folder may be shared.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock::acquired;

  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock::acquired;  // fd stays open on purpose
    if (errno != EWOULDBLOCK && errno != EINTR) return InstanceLock::acquired;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return InstanceLock::timed_out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace norvane::platform
