#pragma once

// Which system the tests run on, for the few tests that need a facility only Linux has (strace,
// /proc, shell scripts as children, resource limits). They skip themselves elsewhere, saying why;
// whole files of them are named *_linux_test.cpp instead and are built on Linux only.

#include <gtest/gtest.h>

namespace norvane::testing {

// Set by test_os_linux.cpp or test_os_windows.cpp, whichever the build takes.
extern const bool kOnWindows;

}  // namespace norvane::testing

#define NORVANE_LINUX_ONLY(why) \
  if (::norvane::testing::kOnWindows) GTEST_SKIP() << "Linux only: " << (why)
