#pragma once

// Prism's progress dialog, read through the accessibility tree while the dialog itself is kept
// out of sight, so that the launcher can show the stage and the progress in its own page.

#include <optional>
#include <string>

#include "platform/desktop.h"

namespace norvane {

struct PrismProgress {
  std::string label;              // the dialog's status line; empty when no text qualifies
  std::optional<double> fraction; // 0 to 1; none when no progress bar gives one
};

// The first "ProgressDialog" window of the first running copy of the managed Prism that has one
// (in the order of prism_process_ids()), hidden and read. On a desktop that names no class (an
// empty class name), a dialog with a progress bar inside counts as one. None without an
// accessibility object, without a running copy, without such a window, or when a search for a
// copy's windows fails.
std::optional<PrismProgress> read_progress_dialog(platform::Accessibility* accessibility);

// Makes the element's own window a transparent layered tool window and hides and re-shows it
// without activating it. Leaves alone an element without a window of its own and a window that
// already has both style bits.
void hide_automation_window(platform::Accessibility& accessibility, const platform::ElementRef& element);

}  // namespace norvane
