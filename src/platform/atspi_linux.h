#pragma once

// Inside the Linux desktop backend only: the accessibility object over AT-SPI.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop.h"

namespace norvane::platform::linux_desktop {

// A top-level accessible window as AT-SPI describes it, for finding its X11 window.
struct AccessibleWindow {
  std::uint32_t pid = 0;
  std::string title;
  bool has_extents = false;
  int x = 0, y = 0, width = 0, height = 0;  // on the screen, frame included
};

using WindowLookup = std::function<WindowId(const AccessibleWindow&)>;

// Starts the accessibility helper and connects it to the AT-SPI bus; an error when there is none.
Result<std::unique_ptr<Accessibility>> create_atspi_accessibility(WindowLookup lookup);

}  // namespace norvane::platform::linux_desktop
