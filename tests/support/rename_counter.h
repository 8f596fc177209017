#pragma once

// Counts the renames onto one file name in a folder (a file written whole arrives that way), from
// the system's change notifications: inotify on Linux, ReadDirectoryChangesW on Windows.

#include <filesystem>
#include <memory>
#include <string>

namespace norvane::testing {

class RenameCounter {
 public:
  RenameCounter(const std::filesystem::path& folder, std::string name);
  ~RenameCounter();
  RenameCounter(const RenameCounter&) = delete;
  RenameCounter& operator=(const RenameCounter&) = delete;

  // The renames onto the name since the counter was made, as far as they have been reported.
  int count();

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
  std::string name_;
  int count_ = 0;
};

}  // namespace norvane::testing
