#pragma once

// Standard Base64 (RFC 4648: "+" and "/", "=" padding), decoded strictly.

#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane {

// The decoded bytes. Refused: a length that is not a multiple of 4, a character outside the
// alphabet (white space included), padding anywhere but at the end or more than two "=", and
// unused bits that are not zero (so every byte string has exactly one accepted text).
Result<std::string> base64_decode(std::string_view text);

}  // namespace norvane
