/*
 * Picks an error code's text by category: system, C library, or the category's own message.
 */
#include "platform/system.h"

namespace norvane::platform {

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return os_error_text(ec.value());
  if (ec.category() == std::generic_category()) return errno_text(ec.value());
  return ec.message();
}

}  // namespace norvane::platform
