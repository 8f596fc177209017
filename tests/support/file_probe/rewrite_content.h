#pragma once

// The two contents that "norvane-file-probe rewrite" writes in turn: large enough that a write
// takes a while, different in size and bytes so that any mix of them shows.

#include <string>

namespace norvane::testing {

inline std::string rewrite_content(int which) {
  return which == 0 ? std::string(3 << 20, 'a') : std::string(2 << 20, 'b') + "\nthe second content\n";
}

}  // namespace norvane::testing
