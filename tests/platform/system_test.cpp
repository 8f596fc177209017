#include "platform/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <ios>
#include <system_error>

#include "support/test_os.h"

namespace norvane::platform {
namespace {

// The C library's numbers carry the C library's texts on both systems, whichever call they came
// from: std::filesystem gives them in the generic category (mingw's always, glibc's mostly).
TEST(OsErrorText, GivesTheCLibrarysTextForItsNumbers) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {ENOTDIR, "Not a directory (os error 20)"},
      {EISDIR, "Is a directory (os error 21)"},
      {EACCES, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errno_text(c.code), c.text);
    EXPECT_EQ(os_error_text(std::error_code(c.code, std::generic_category())), c.text);
    EXPECT_EQ(os_error_text(std::make_error_code(static_cast<std::errc>(c.code))), c.text);
  }
}

// The system's own codes keep the system's texts: on Windows its messages, not the C library's
// for the same number.
TEST(OsErrorText, GivesTheSystemsTextForItsCodes) {
  const auto& os = testing::kOsCodes;
  for (const int code : {os.no_such_file, os.no_such_folder, os.folder_as_file, os.refused, os.timed_out}) {
    EXPECT_EQ(os_error_text(std::error_code(code, std::system_category())), os_error_text(code)) << code;
  }
}

// Codes of other kinds are no system's: their own message, without an "os error".
TEST(OsErrorText, GivesOtherCategoriesTheirOwnMessage) {
  const std::error_code codes[] = {std::make_error_code(std::io_errc::stream),
                                   std::make_error_code(std::future_errc::no_state)};
  for (const auto& ec : codes) EXPECT_EQ(os_error_text(ec), ec.message());
}

}  // namespace
}  // namespace norvane::platform
