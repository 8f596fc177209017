#pragma once

// Which system the tests run on, for the few tests that need a facility only Linux has (strace,
// /proc, shell scripts as children, resource limits). They skip themselves elsewhere, saying why;
// whole files of them are named *_linux_test.cpp instead and are built on Linux only.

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

}  // namespace norvane::testing

#define NORVANE_LINUX_ONLY(why) \
  if (::norvane::testing::kOnWindows) GTEST_SKIP() << "Linux only: " << (why)
