/*
 * Serves the page files embedded in the executable. find_asset scans the table linearly for an
 * exact path, brotli_decompress inflates one stored stream through a 64 KiB buffer, and
 * content_type_for picks a type from the extension. serve_asset chains the three and gives none
 * for an unknown path or a stream that fails to decompress.
 */
#include "main/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace norvane {

// Exact, case-sensitive comparison; with duplicate paths the first entry is returned.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
  for (const auto& a : table) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The deleter destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return fail("brotli: out of memory");

  std::string out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::array<std::uint8_t, 64 * 1024> buf;
  for (;;) {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is appended before the switch, so the final chunk produced along with SUCCESS is
    // kept.
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Input still unread after the stream ends means trailing bytes, which is the padded case.
        if (avail_in != 0) return fail("brotli: data after the end of the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The whole stream is supplied at once, so a request for more input means it was
        // truncated.
        return fail("brotli: the stream ends too early");
      case BROTLI_DECODER_RESULT_ERROR:
        return fail(std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get())));
    }
  }
}

std::string_view content_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"},    {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},    {".woff2", "font/woff2"}, {".txt", "text/plain"},
  };
  // Only the last path segment is examined: "/a.b/c" has no extension, "/x/Style.CSS" gives ".css"
  // and so "text/css", and "f.tar.gz" gives ".gz", which falls back to octet-stream.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& e : kTypes) {
      if (e.ext == ext) return e.type;
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(AssetTable table, std::string_view path) {
  const EmbeddedAsset* a = find_asset(table, path);
  if (a == nullptr) return std::nullopt;
  auto body = brotli_decompress(a->stored);
  if (!body) return std::nullopt;
  return ServedAsset{std::move(*body), std::string(content_type_for(path))};
}

}  // namespace norvane
