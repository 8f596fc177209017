#pragma once

// What the stand-in Prism and the stand-in game share: their knobs and their event log (see
// tools/standin_prism/main.cpp for both).

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace standin {

inline std::string knob(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

inline int knob_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// One line per event; O_APPEND keeps the lines of the stand-in and its game whole.
inline void log_event(const std::string& line) {
  const char* path = std::getenv("NORVANE_STANDIN_LOG");
  if (path == nullptr || *path == '\0') return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

}  // namespace standin
