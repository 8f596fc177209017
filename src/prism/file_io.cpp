/*
 * Reads and writes whole files through C stdio. read_whole_file separates a missing file from one
 * that fails to read, so callers can treat absence as empty without rewriting data they could not
 * read. read_utf8_file folds failures and non-UTF-8 text into no value, and write_whole_file
 * truncates the file and reports the first error it meets.
 */
#include "prism/file_io.h"

#include <array>
#include <cerrno>

#include "core/text.h"
#include "platform/system.h"

namespace norvane {

FileBytes read_whole_file(const std::filesystem::path& p) {
  FileBytes out;
  File f(std::fopen(p.c_str(), "rb"));
  if (!f) {
    // A file under a path that is no folder cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return out;
    // Any open failure other than a missing file or folder is reported with the system's error
    // text.
    out.outcome = FileBytes::Outcome::Failed;
    out.error = platform::os_error_text(errno);
    return out;
  }
  std::array<char, 8192> buffer{};
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
    out.bytes.append(buffer.data(), n);
    // A short read ends the loop at end of file or on an error. A 10000-byte file reads 8192
    // bytes, then 1808; a file of exactly 8192 bytes needs one more read that returns 0.
    if (n < buffer.size()) break;
  }
  if (std::ferror(f.get())) {
    out.outcome = FileBytes::Outcome::Failed;
    out.error = platform::os_error_text(errno);
    // Partial bytes are dropped so that a failed read never hands back part of a file.
    out.bytes.clear();
    return out;
  }
  out.outcome = FileBytes::Outcome::Ok;
  return out;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& p) {
  FileBytes file = read_whole_file(p);
  if (file.outcome != FileBytes::Outcome::Ok || !is_valid_utf8(file.bytes)) return std::nullopt;
  return std::move(file.bytes);
}

Status write_whole_file(const std::filesystem::path& p, std::string_view bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) return fail(platform::os_error_text(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is kept right after fwrite because fclose may change it; a close error is reported only
  // when the write itself had succeeded, so the first error wins.
  int error = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return fail(platform::os_error_text(error));
  return {};
}

}  // namespace norvane
