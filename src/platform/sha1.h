#pragma once

// SHA-1 from the system's provider: libcrypto on Linux (with the CPU's SHA extensions where it
// has them), BCrypt on Windows.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "base/result.h"

namespace norvane::platform {

using Sha1Digest = std::array<unsigned char, 20>;

// One running digest. A failure of the provider gives its text: "SHA-1 digest unavailable" when
// no digest can be had at all, "SHA-1 digest failed" (with the system's detail where it has one)
// when one step fails.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  // Starts a new digest, dropping whatever was given before.
  Status begin();
  Status update(std::string_view bytes);
  // The digest of the bytes since begin(); begin() must come again before more bytes.
  Result<Sha1Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvane::platform
