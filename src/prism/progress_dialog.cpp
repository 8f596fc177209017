/*
 * Finds Prism's progress dialog through the accessibility tree and reads its bar fraction and
 * stage label. read_progress_dialog walks the windows of each running Prism process in the
 * lister's order. It accepts a window of class "ProgressDialog", or an unnamed-class dialog that
 * contains a progress bar, and reads the first match. Reading also restyles the dialog's native
 * window through hide_automation_window. Any failed root, condition or window-list query yields
 * nothing.
 */
#include "prism/progress_dialog.h"

#include <algorithm>
#include <vector>

#include "prism/processes.h"
#include "prism/window_hiding.h"

namespace norvane {

namespace {

using platform::Accessibility;
using platform::ControlType;
using platform::ElementRef;

// Download lines and Prism's "Requesting…" lines say nothing about the stage.
bool is_stage_label(const std::string& name) {
  // For example, a "12.3 MiB" line or a "Requesting…" line is passed over in favour of a later
  // text.
  return !name.empty() && !name.starts_with("Requesting") && name.find("MiB") == std::string::npos &&
         name.find("KiB") == std::string::npos;
}

std::optional<double> bar_fraction(Accessibility& a, const ElementRef& bar) {
  auto range = a.range_value(bar);
  if (!range) return std::nullopt;
  // Missing values default to 0. When the maximum is not above the minimum, no fraction is given
  // and the division by zero is avoided. Example: minimum 0, maximum 200, value 50 gives 0.25;
  // values outside the range are clamped.
  const double value = range->value.value_or(0.0);
  const double minimum = range->minimum.value_or(0.0);
  const double maximum = range->maximum.value_or(0.0);
  if (!(maximum > minimum)) return std::nullopt;
  return std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
}

// A window without a class name is taken for the progress dialog when it is a dialog with a
// progress bar inside: Qt names no class over AT-SPI (docs/desktop.md). Gives its descendants,
// which then serve the reading; none when it is not such a dialog or cannot be searched.
std::optional<std::vector<ElementRef>> unnamed_progress_dialog(Accessibility& a, const ElementRef& window,
                                                               const platform::ConditionRef& any) {
  // A control type that cannot be read counts as Other and is rejected.
  if (a.control_type(window).value_or(ControlType::Other) != ControlType::Dialog) return std::nullopt;
  auto elements = a.descendants(window, any);
  if (!elements) return std::nullopt;
  const bool has_bar = std::any_of(elements->begin(), elements->end(), [&](const ElementRef& e) {
    return a.control_type(e).value_or(ControlType::Other) == ControlType::ProgressBar;
  });
  if (!has_bar) return std::nullopt;
  return std::move(*elements);
}

PrismProgress read_dialog(Accessibility& a, const ElementRef& dialog, const platform::ConditionRef& any,
                          std::optional<std::vector<ElementRef>> known = std::nullopt) {
  hide_automation_window(a, dialog);
  PrismProgress progress;
  // Descendants already gathered for an unnamed dialog are reused, so the tree is searched only
  // once.
  auto elements = known ? Result<std::vector<ElementRef>>(std::move(*known)) : a.descendants(dialog, any);
  if (!elements) return progress;
  for (const auto& e : *elements) {
    auto type = a.control_type(e);
    if (!type) continue;
    // Only the first bar and the first qualifying text are kept, in descendant order.
    if (*type == ControlType::ProgressBar && !progress.fraction) {
      progress.fraction = bar_fraction(a, e);
    } else if (*type == ControlType::Text && progress.label.empty()) {
      std::string name = a.name(e).value_or(std::string());
      if (is_stage_label(name)) progress.label = std::move(name);
    }
  }
  return progress;
}

}  // namespace

std::optional<PrismProgress> read_progress_dialog(Accessibility* accessibility) {
  if (!accessibility) return std::nullopt;
  Accessibility& a = *accessibility;
  auto root = a.root();
  if (!root) return std::nullopt;
  auto any = a.true_condition();
  if (!any) return std::nullopt;
  for (std::uint32_t pid : prism_process_ids()) {
    auto windows = a.process_windows(*root, pid);
    // A failed window listing for one process ends the whole search with nothing, without trying
    // the next id.
    if (!windows) return std::nullopt;
    for (const auto& w : *windows) {
      auto class_name = a.class_name(w);
      // Windows whose class name cannot be read are skipped.
      if (!class_name) continue;
      if (*class_name == "ProgressDialog") return read_dialog(a, w, *any);
      if (class_name->empty()) {
        if (auto elements = unnamed_progress_dialog(a, w, *any)) return read_dialog(a, w, *any, std::move(elements));
      }
    }
  }
  return std::nullopt;
}

void hide_automation_window(Accessibility& accessibility, const ElementRef& element) {
  auto window = accessibility.native_window(element);
  // A missing or zero handle is left alone.
  if (!window || *window == 0) return;
  platform::Desktop& desktop = platform::desktop();
  const std::uint64_t style = desktop.ex_style(*window);
  // A window already restyled is left as it is, so reading every tick does not repeat the changes.
  if (has_hidden_style(style)) return;
  desktop.set_ex_style(*window, hidden_style(style));
  // Fully transparent, then hidden and shown again without being activated.
  desktop.set_alpha(*window, 0);
  desktop.hide(*window);
  desktop.show_no_activate(*window);
}

}  // namespace norvane
