// The embedded interface: every file of the interface build, brotli-compressed, generated at build time by
// tools/pack_assets. Constant data; readable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvrel::shell {

struct Asset {
  std::string_view key;                    // path below the build folder with a leading "/"
  std::span<const unsigned char> brotli;   // compressed bytes
  std::size_t size;                        // decompressed size
};

// Every asset, sorted by key.
std::span<const Asset> asset_table();

// CSP source forms ("'sha256-...'") of the two scripts: the lazily loaded part first, then the bundle.
std::span<const std::string_view> script_digests();

// The asset whose key equals `path` exactly, or nothing.
const Asset* find_asset(std::string_view path);

// The decompressed bytes of an asset; nothing when the stored data is damaged.
std::optional<std::string> decompress_asset(const Asset& asset);

// "text/html", "text/css", "text/javascript", "application/json" by the key's extension; else
// "application/octet-stream".
std::string_view content_type_for(std::string_view key);

}  // namespace nuvrel::shell
