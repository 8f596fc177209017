#pragma once

#include <exception>
#include <expected>
#include <string>

namespace norvane {

// Every fallible operation gives its value or the human-readable text the user or the log sees.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// The text of a caught exception: its own message, or "알 수 없는 오류" (unknown error).
inline std::string exception_text(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "알 수 없는 오류";
  }
}

}  // namespace norvane
