// Feeds arbitrary bytes to every JSON reader of the program, and checks that a document read into
// a Value, written and read again gives the same Value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "core/manifest.h"
#include "core/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)norvane::parse_manifest(text);
  (void)norvane::parse_state(text);
  (void)norvane::parse_settings(text);

  auto value = norvane::json::parse(text);
  if (value) {
    std::string written = norvane::json::write(*value);
    auto again = norvane::json::parse(written);
    if (!again || !(*again == *value) || norvane::json::write(*again) != written) std::abort();
  }

  // A written State reads back as itself.
  norvane::State state = norvane::parse_state(text);
  if (!(norvane::parse_state(norvane::write_state(state)) == state)) std::abort();
  return 0;
}
