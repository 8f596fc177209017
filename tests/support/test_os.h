#pragma once

// Which system the tests run on, for the few tests that need a facility only Linux has (strace,
// /proc, shell scripts as children, resource limits). They skip themselves elsewhere, saying why;
// whole files of them are named *_linux_test.cpp instead and are built on Linux only.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvane::testing {

// Set by test_os_linux.cpp or test_os_windows.cpp, whichever the build takes.
extern const bool kOnWindows;

// The system's own codes (for platform::os_error_text) of failures the tests bring about, which
// differ between the systems.
struct OsCodes {
  int no_such_file;    // opening a file that is not there
  int no_such_folder;  // making a file in a folder that is not there
  int folder_as_file;  // opening a folder as a file, or renaming a file over a folder
  int refused;         // connecting to a port nobody listens on
  int timed_out;       // a connection that got no answer in time
};
extern const OsCodes kOsCodes;

// The system's error codes (errno on Linux, GetLastError on Windows) for the failures the file
// tests provoke.
struct OsErrors {
  int missing;          // the file is not there
  int file_on_the_way;  // a file where the path needs a folder
  int not_a_folder;     // a file opened as a folder
  int folder_read;      // a folder read as a file (Linux: the read; Windows: the open)
  int folder_is_file;   // a folder to be made where a file is
};
extern const OsErrors kOsErrors;

// Makes a symbolic link at `link` to `target` (a folder link when `folder`); gives why it could not,
// or nothing when the link is there. Wine answers success without making one, which counts as failing.
std::string make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder);

// Sets a file's last write time to `since_1970` through the system itself, to the system's own
// precision (the library's own setter drops the fraction of a second on Windows).
void set_write_time(const std::filesystem::path& p, std::chrono::nanoseconds since_1970);

// The command line the process list gives for a program started with `args`: on Linux the
// arguments joined by spaces, on Windows the line it was started with, quoted by the system's rules.
std::string listed_command_line(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace norvane::testing

#define NORVANE_LINUX_ONLY(why) \
  if (::norvane::testing::kOnWindows) GTEST_SKIP() << "Linux only: " << (why)

// Makes the link or ends the test: failed on Linux, which always can; skipped elsewhere, saying why.
#define NORVANE_SYMLINK(target, link, folder)                                              \
  if (const std::string norvane_why = ::norvane::testing::make_symlink(target, link, folder); \
      !norvane_why.empty()) {                                                                \
    if (!::norvane::testing::kOnWindows) FAIL() << norvane_why;                            \
    GTEST_SKIP() << "this system cannot make a symbolic link: " << norvane_why;           \
  }
