/*
 * Reads whole files into memory and writes them by replacing the old file through a temporary path
 * beside it. The UTF-8 read and the plain write are thin layers over read_whole_file and
 * replace_whole_file, and each write takes its temporary name from whole_file_temp_path.
 */
#include "core/file_io.h"

#include <array>
#include <cerrno>

#include "core/text.h"
#include "platform/file.h"
#include "platform/system.h"

namespace norvane {

FileBytes read_whole_file(const std::filesystem::path& p) {
  FileBytes out;
  File f(platform::open_file(p, "rb"));
  if (!f) {
    // A missing file keeps the default outcome, Missing, with no error text.
    if (platform::is_missing(errno)) return out;
    out.outcome = FileBytes::Outcome::Failed;
    out.error = platform::os_error_text(errno);
    return out;
  }
  std::array<char, 8192> buffer{};
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f.get());
    out.bytes.append(buffer.data(), n);
    // A read shorter than the buffer means end of file or a read error; ferror below tells which.
    if (n < buffer.size()) break;
  }
  if (std::ferror(f.get())) {
    out.outcome = FileBytes::Outcome::Failed;
    out.error = platform::errno_text(errno);
    // A failed read drops the partial bytes, so the caller never gets part of a file.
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
  return replace_whole_file(p, bytes).status;
}

platform::Replacement replace_whole_file(const std::filesystem::path& p, std::string_view bytes) {
  return platform::replace_file(p, whole_file_temp_path(p), bytes);
}

std::filesystem::path whole_file_temp_path(const std::filesystem::path& p) {
  std::filesystem::path temp = p;
  // A name with no extension gains one: "state" becomes "state.tmp".
  temp.replace_extension("tmp");
  // A name that already ends in ".tmp" must not be written through itself.
  if (temp == p) temp += ".tmp";
  return temp;
}

}  // namespace norvane
