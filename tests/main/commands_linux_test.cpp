/*
 * Checks that the open_folder command makes the game folder before handing it to the desktop's
 * folder viewer, and still answers null and opens it when the folder cannot be made. A script
 * named xdg-open put first on PATH records whether its argument was a folder, then the path.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/paths.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDataDir;
using testing::TempDir;

// open_folder starts xdg-open from the search path: here a script that notes whether the folder it
// was given is there.
TEST(OpenFolder, MakesTheGameFolderBeforeTheViewerOpensIt) {
  TempDir bin;
  const fs::path viewer = bin / "xdg-open";
  // The script writes to a temporary file and renames it, so the test never reads a half-written
  // ".seen".
  testing::write_file(viewer,
                      "#!/bin/sh\n"
                      "if [ -d \"$1\" ]; then kind=folder; else kind=missing; fi\n"
                      "printf '%s %s' \"$kind\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.seen\"\n");
  fs::permissions(viewer, fs::perms::owner_all);
  const fs::path seen = fs::path(viewer) += ".seen";
  // PATH is saved, with an unset one read as empty, and restored after the cases.
  const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + path_before).c_str(), 1);

  struct Case {
    const char* what;
    bool blocked;  // a file in the data folder's place: no folder can be made below it
  } cases[] = {{"a missing game folder is made", false}, {"one that cannot be made is still opened", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDataDir data;
    // A file where the data folder belongs makes creating the game folder below it fail.
    if (c.blocked) testing::write_file(data_dir(), "not a folder");
    fs::remove(seen);
    testing::RecordingHandle handle;
    auto answered = std::make_shared<bool>(false);
    EXPECT_TRUE(invoke_handler(handle, std::make_shared<App>(), "open_folder", json::Object{},
                               platform::Reply([answered](Result<json::Value> r) {
                                 *answered = r.has_value() && r->is_null();
                               })));
    // The reply must come back as a null value, even in the blocked case.
    EXPECT_TRUE(*answered) << "answered null";
    EXPECT_EQ(fs::is_directory(game_dir()), !c.blocked);
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(seen); }));
    // When the folder exists, the viewer gets its canonical path; when it could not be made, the
    // plain path.
    const std::string expected =
        c.blocked ? "missing " + game_dir().string() : "folder " + fs::weakly_canonical(game_dir()).string();
    EXPECT_EQ(testing::read_file(seen), expected);
  }
  ::setenv("PATH", path_before.c_str(), 1);
}

}  // namespace
}  // namespace norvane
