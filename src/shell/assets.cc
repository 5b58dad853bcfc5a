/*
 * Finds embedded files by key, unpacks them and names their content type. The app scheme handler
 * calls the three in that order to answer a request.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace nuvrel::shell {

const Asset* find_asset(std::string_view path) {
  const auto table = asset_table();
  // The binary search depends on the table being sorted by key in byte order. It yields the first
  // key not below `path`, so equality must still be checked.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Asset& a, std::string_view key) { return a.key < key; });
  return (it != table.end() && it->key == path) ? &*it : nullptr;
}

std::optional<std::string> decompress_asset(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = out.size();
  // `size` goes in as the buffer's capacity and comes back as the bytes written, so a shorter
  // result is caught too.
  if (BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.size) {
    return std::nullopt;
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".css")) return "text/css";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".map") || key.ends_with(".json")) return "application/json";
  if (key.ends_with(".png")) return "image/png";
  if (key.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace nuvrel::shell
