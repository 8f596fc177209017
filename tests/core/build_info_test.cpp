/*
 * Checks how a ten-digit build stamp becomes the version text, and that the built-in BUILD stamp
 * is well formed.
 */
#include "core/build_info.h"

#include <gtest/gtest.h>

#include <string>

namespace norvane {
namespace {

TEST(BuildInfo, VersionTextIsTheStampsDateWithAFixedFive) {
  // The first six digits are read as two-digit year, month and day, with the year offset by 2000.
  // The remaining digits never appear, and the fourth part is 5 whatever the stamp holds.
  EXPECT_EQ(version_text("2612050227"), "2026.12.05.5");
  EXPECT_EQ(version_text("0001012359"), "2000.01.01.5");
}

TEST(BuildInfo, StampIsTenDigitsAndGivesTheRunningVersion) {
  const std::string build = BUILD;
  ASSERT_EQ(build.size(), 10u);
  EXPECT_EQ(build.find_first_not_of("0123456789"), std::string::npos);
  // The no-argument form must match the stamp passed in explicitly.
  EXPECT_EQ(version_text(), version_text(build));
}

}  // namespace
}  // namespace norvane
