#pragma once

// The check job and the launcher's self-update.

#include <filesystem>
#include <string>
#include <vector>

#include "core/app.h"
#include "base/app_handle.h"
#include "core/manifest.h"
#include "base/result.h"

namespace norvane {

// The quick or full check; an error comes only from the self-update.
Status run_check(AppHandle& app, App& st, bool full);

// The program's arguments after its name, given once at start-up: the restarted build gets them unchanged.
void set_restart_arguments(std::vector<std::string> args);

// Puts the build at `new_path` in the place of `exe`, which goes to `old_path`. When the new build
// cannot be moved in, the old one is moved back to `exe`. The error is the system's text.
Status swap_in_build(const std::filesystem::path& exe, const std::filesystem::path& new_path,
                     const std::filesystem::path& old_path);

// Replaces and restarts the launcher when the manifest names a newer build; gives whether it did.
// An update is installed only when the manifest gives its SHA-1 and the download matches it.
Result<bool> self_update(AppHandle& app, const Manifest& manifest);

}  // namespace norvane
