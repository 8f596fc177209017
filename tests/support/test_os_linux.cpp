/*
 * Supplies the Linux answers for the test OS facts. Error codes are errno values, links and write
 * times go through std::filesystem, and a listed command line is the program followed by its
 * arguments joined with spaces.
 */
#include "support/test_os.h"

#include <cerrno>
#include <system_error>

namespace norvane::testing {

const bool kOnWindows = false;
// On Linux a missing folder in the path gives ENOENT, the same code as a missing file.
const OsCodes kOsCodes{ENOENT, ENOENT, EISDIR, ECONNREFUSED, ETIMEDOUT};

const OsErrors kOsErrors{ENOENT, ENOTDIR, ENOTDIR, EISDIR, ENOTDIR};

std::string make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  // An empty string means the link was made.
  return ec ? "symlink: " + ec.message() : std::string();
}

void set_write_time(const std::filesystem::path& p, std::chrono::nanoseconds since_1970) {
  using namespace std::chrono;
  // Converts from system time to the file clock, so the nanoseconds are kept.
  std::filesystem::last_write_time(p, file_clock::from_sys(sys_time<nanoseconds>(since_1970)));
}

std::string listed_command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::string line = program.string();
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

}  // namespace norvane::testing
