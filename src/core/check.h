#pragma once

// The check job and the launcher's self-update.

#include "core/app.h"
#include "core/app_handle.h"
#include "core/manifest.h"
#include "core/result.h"

namespace norvane {

// The quick or full check; an error comes only from the self-update.
Status run_check(AppHandle& app, App& st, bool full);

// Replaces and restarts the launcher when the manifest names a newer build; gives whether it did.
Result<bool> self_update(AppHandle& app, const Manifest& manifest);

}  // namespace norvane
