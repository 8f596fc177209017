#pragma once

// Folders and files below a folder, reached one name at a time without ever following a symbolic
// link below it: what lies inside cannot send a write elsewhere.

#include <cstdio>
#include <filesystem>

#include "base/result.h"

namespace norvane::platform {

// Creates the folder `rel` below `root` with every missing folder on the way (`root` too, when
// missing). `rel` is relative, of plain names. A symbolic link at any of its parts fails with the
// system's text.
Status create_folders_beneath(const std::filesystem::path& root, const std::filesystem::path& rel);

// Creates the file `rel` below `root` for writing, after its missing folders as above, replacing a
// file of that name. A symbolic link of that name, or a file that has other names (hard links), is
// itself replaced by the file: the write never reaches another place. An executable file can be
// run by everyone and written by its owner only.
Result<std::FILE*> create_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel,
                                       bool executable = false);

// Tests only: called by create_file_beneath with the innermost folder once every folder on the way
// is open and checked, before the file itself is opened; nullptr for none.
void set_folders_held_hook_for_tests(void (*hook)(const std::filesystem::path& innermost));

// Removes the file `rel` below `root`, reached the same way; a failure is ignored.
void remove_file_beneath(const std::filesystem::path& root, const std::filesystem::path& rel);

}  // namespace norvane::platform
