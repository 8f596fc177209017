// The game server's status reply: VarInts, the length bound, the JSON and its player counts.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/server_status.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto counts = norvane::parse_status_reply(bytes);
  if (counts) {
    // Whatever parsed must survive the trip into the page's event.
    auto payload = norvane::server_event_payload(true, counts->online, counts->max, 0);
    (void)norvane::json::write(payload);
  }
  // The JSON reading on its own, as the probe calls it after the frame.
  (void)norvane::parse_status_json(bytes);
  norvane::BufferSource in(bytes);
  while (in.remaining() > 0 && norvane::read_varint(in)) {
  }
  return 0;
}
