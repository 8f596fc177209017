/*
 * Tests the startup helpers that read the command line and build the first log line. Each test
 * runs a table of inputs through base_override_from_args, process_arguments, restart_arguments and
 * start_banner and compares the results exactly.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/http.h"

namespace norvane {
namespace {

TEST(BaseOption, TwoArgumentFormOnly) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> base;
  } cases[] = {
      {{"launcher"}, std::nullopt},
      {{"launcher", "--base", "http://127.0.0.1:8080"}, "http://127.0.0.1:8080/"},
      {{"launcher", "--base", "http://127.0.0.1:8080/"}, "http://127.0.0.1:8080/"},
      {{"launcher", "--base", "http://h/pack"}, "http://h/pack/"},
      {{"launcher", "--base"}, std::nullopt},
      {{"launcher", "--base", ""}, "/"},
      {{"launcher", "--base", "a", "--base", "b"}, "a/"},
      {{"launcher", "--base=http://h/"}, std::nullopt},
      {{"launcher", "--base=http://h/", "--base", "y"}, "y/"},
      {{"launcher", "--BASE", "x"}, std::nullopt},
      {{"launcher", "-v", "--base", "-v"}, "-v/"},
      {{"launcher", "--base", "--base"}, "--base/"},
      {{"launcher", "x", "--base", "http://h//"}, "http://h//"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Each argument is bracketed in the failure message so that empty arguments stay visible.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(base_override_from_args(c.args), c.base) << shown;
  }
}

// process_arguments reads argc entries, and it also accepts a count of zero and a null array.
// restart_arguments drops the first entry, the program path, and keeps the rest in order.
TEST(CommandLine, AnyArgumentListIsWellDefined) {
  const char* none[] = {nullptr};
  const char* alone[] = {"launcher", nullptr};
  const char* three[] = {"launcher", "--base", "http://h", nullptr};
  struct Case {
    const char* what;
    int argc;
    const char* const* argv;
    std::vector<std::string> args;
    std::vector<std::string> restart;
  } cases[] = {
      {"no arguments, not even the program path", 0, none, {}, {}},
      {"no argument array", 0, nullptr, {}, {}},
      {"the program path alone", 1, alone, {"launcher"}, {}},
      {"with an option", 3, three, {"launcher", "--base", "http://h"}, {"--base", "http://h"}},
  };
  for (const auto& c : cases) {
    const auto args = process_arguments(c.argc, c.argv);
    EXPECT_EQ(args, c.args) << c.what;
    EXPECT_EQ(restart_arguments(args), c.restart) << c.what;
  }
  EXPECT_EQ(base_override_from_args(std::vector<std::string>{}), std::nullopt);
}

// The banner puts the build string and the base address into a fixed frame; the default base and
// an override are formatted alike.
TEST(StartBanner, NamesTheBuildAndTheSite) {
  EXPECT_EQ(start_banner("2612050227", DEFAULT_BASE), "===== 런처 2612050227 시작 (https://cdn.norvane.example.com/)");
  EXPECT_EQ(start_banner("2612050227", "http://127.0.0.1:9/"), "===== 런처 2612050227 시작 (http://127.0.0.1:9/)");
}

}  // namespace
}  // namespace norvane
