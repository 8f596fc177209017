#pragma once

// The one process-wide HTTP client and the small operations built on it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace norvane {

// The distribution site built into the launcher (a reserved example domain until the real one is given).
inline constexpr std::string_view DEFAULT_BASE = "https://cdn.norvane.example.com/";

// Set once at start-up from --base ("/" appended when missing).
void set_base_override(std::string base);
// The override when set, else DEFAULT_BASE; always ends with "/".
std::string base_url();

struct HttpTimeouts {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds read{60'000};  // per read: a transfer that keeps delivering is never cut
};
// Must be called before the first request; tests shorten the time-outs with it.
void set_http_timeouts(HttpTimeouts t);

// The text unchanged when it starts with "http", else base_url() followed by it.
std::string resolve_url(std::string_view url);

// A small text (capped at 10 MiB), with a cache-defeating "t" parameter and "Cache-Control: no-cache".
Result<std::string> http_get_text(std::string_view url);

// Streams the body into `file` in chunks of at most 64 KiB, calling `on_chunk` with each chunk's size.
// Gives the bytes written. The caller opens and closes the file.
Result<std::uint64_t> download_to_writer(std::string_view url, std::FILE* file,
                                         const std::function<void(std::uint64_t)>& on_chunk);
// The same, and each chunk's bytes go to `seen` once they are written (a running digest, say).
Result<std::uint64_t> download_to_writer(std::string_view url, std::FILE* file,
                                         const std::function<void(std::uint64_t)>& on_chunk,
                                         const std::function<void(std::string_view)>& seen);

struct HeadResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased; the last of a repeated header wins
  // The header's value by name (any case); null when absent.
  const std::string* header(std::string_view name) const;
};
// A HEAD request through the same client; a status of 400 or above is an error like any other request.
Result<HeadResponse> http_head(std::string_view url);

}  // namespace norvane
