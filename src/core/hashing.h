#pragma once

// SHA-1 of local files and of bytes that pass by, as 40 lowercase hex characters.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/file.h"
#include "platform/sha1.h"

namespace norvane {

// SHA-1 of the file's whole contents.
Result<std::string> sha1_file_hex(const std::filesystem::path& path);

// SHA-1 of an open file from where it stands to its end.
Result<std::string> sha1_file_hex(platform::InputFile& file);

// A running SHA-1, e.g. of a download while it is written; not copyable, like the digest it holds.
class Sha1 {
 public:
  Sha1();

  void update(std::string_view bytes);
  // Drops what was given so far.
  void reset();
  // The digest of everything given since the last one; the next bytes start a new digest.
  Result<std::string> hex();

 private:
  platform::Sha1 digest_;
  // The first failure since the digest began.
  Status state_;
};

// Hashes one file after another with the same read block and digest, so that hashing many small
// files allocates nothing per file. One per thread, owned by the code that runs the thread's work:
// no thread_local, whose destructors mingw runs after freeing their storage.
class FileHasher {
 public:
  // SHA-1 of an open file from where it stands to its end.
  Result<std::string> hex(platform::InputFile& file);

 private:
  struct FreeBlock {
    void operator()(char* p) const;
  };
  std::unique_ptr<char[], FreeBlock> block_;
  Sha1 digest_;
};

}  // namespace norvane
