#pragma once

#include <expected>
#include <string>

namespace norvane {

// Every fallible operation gives its value or the human-readable text the user or the log sees.
template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace norvane
