/*
 * Counts IN_MOVED_TO events whose name is name_ in the watched folder. Each count() call reads
 * them from a non-blocking inotify descriptor.
 */
#include "support/rename_counter.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>

namespace norvane::testing {

struct RenameCounter::Watch {
  int fd = -1;
};

RenameCounter::RenameCounter(const std::filesystem::path& folder, std::string name)
    : watch_(std::make_unique<Watch>()), name_(std::move(name)) {
  watch_->fd = inotify_init1(IN_NONBLOCK);
  inotify_add_watch(watch_->fd, folder.c_str(), IN_MOVED_TO);
}

RenameCounter::~RenameCounter() { close(watch_->fd); }

int RenameCounter::count() {
  alignas(inotify_event) char buffer[4096];
  // Drains every queued event; once the queue is empty, read returns -1 and the loop ends.
  for (ssize_t n; (n = read(watch_->fd, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len > 0 && std::string_view(e->name) == name_) ++count_;
      // Each record is its header plus len bytes of padded name.
      p += sizeof(inotify_event) + e->len;
    }
  }
  return count_;
}

}  // namespace norvane::testing
