// Builds ZIP archives in memory for tests and benchmarks: stored and deflated entries, any method number,
// encrypted flags, wrong CRCs or sizes, and the ZIP64 form. Not a general writer: it trusts its input.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel::test_zip {

struct Item {
  std::string name;
  std::string data{};        // the uncompressed content
  std::uint16_t method = 8;  // 0 stored, 8 deflated; any other number stores `data` unchanged
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> crc{};            // replaces the true CRC in both headers
  std::optional<std::uint64_t> declared_size{};  // replaces the true uncompressed size in both headers
  std::uint32_t external_attributes = 0100644u << 16;
  std::optional<std::string> body{};  // replaces the compressed bytes
};

struct Options {
  bool zip64 = false;  // ZIP64 records and extra fields for every entry
  std::string comment{};
};

struct Built {
  std::string bytes;
  std::vector<std::uint64_t> local_offsets;
  std::uint64_t directory_offset = 0;
};

inline std::string deflate_raw(std::string_view data, int level = 6) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline void put16(std::string& s, std::uint64_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint64_t v) {
  put16(s, v & 0xFFFF);
  put16(s, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, v & 0xFFFFFFFF);
  put32(s, v >> 32);
}

inline Built build(const std::vector<Item>& items, const Options& options = {}) {
  constexpr std::uint32_t M32 = 0xFFFFFFFF;
  Built out;
  std::string central;
  for (const Item& item : items) {
    const std::string body = item.body ? *item.body : item.method == 8 ? deflate_raw(item.data) : item.data;
    const std::uint32_t crc = item.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size()))));
    const std::uint64_t size = item.declared_size.value_or(item.data.size());
    const std::uint64_t offset = out.bytes.size();
    out.local_offsets.push_back(offset);

    std::string& s = out.bytes;
    put32(s, 0x04034b50);
    put16(s, options.zip64 ? 45 : 20);
    put16(s, item.flags);
    put16(s, item.method);
    put32(s, 0);  // time and date
    put32(s, crc);
    put32(s, options.zip64 ? M32 : body.size());
    put32(s, options.zip64 ? M32 : size);
    put16(s, item.name.size());
    put16(s, options.zip64 ? 20 : 0);
    s += item.name;
    if (options.zip64) {
      put16(s, 1);
      put16(s, 16);
      put64(s, size);
      put64(s, body.size());
    }
    s += body;

    std::string& c = central;
    put32(c, 0x02014b50);
    put16(c, 0x031E);  // made by: Unix, 3.0
    put16(c, options.zip64 ? 45 : 20);
    put16(c, item.flags);
    put16(c, item.method);
    put32(c, 0);
    put32(c, crc);
    put32(c, options.zip64 ? M32 : body.size());
    put32(c, options.zip64 ? M32 : size);
    put16(c, item.name.size());
    put16(c, options.zip64 ? 28 : 0);
    put16(c, 0);  // comment
    put16(c, 0);  // disk
    put16(c, 0);  // internal attributes
    put32(c, item.external_attributes);
    put32(c, options.zip64 ? M32 : offset);
    c += item.name;
    if (options.zip64) {
      put16(c, 1);
      put16(c, 24);
      put64(c, size);
      put64(c, body.size());
      put64(c, offset);
    }
  }
  std::string& s = out.bytes;
  out.directory_offset = s.size();
  s += central;
  const std::uint64_t count = items.size();
  if (options.zip64) {
    const std::uint64_t record = s.size();
    put32(s, 0x06064b50);
    put64(s, 44);
    put16(s, 45);
    put16(s, 45);
    put32(s, 0);
    put32(s, 0);
    put64(s, count);
    put64(s, count);
    put64(s, central.size());
    put64(s, out.directory_offset);
    put32(s, 0x07064b50);
    put32(s, 0);
    put64(s, record);
    put32(s, 1);
  }
  put32(s, 0x06054b50);
  put16(s, 0);
  put16(s, 0);
  put16(s, options.zip64 ? 0xFFFF : count);
  put16(s, options.zip64 ? 0xFFFF : count);
  put32(s, options.zip64 ? M32 : central.size());
  put32(s, options.zip64 ? M32 : out.directory_offset);
  put16(s, options.comment.size());
  s += options.comment;
  return out;
}

// Overwrites four bytes at `pos` with `v`, little-endian.
inline void patch32(std::string& bytes, std::size_t pos, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(pos + i) = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace nuvrel::test_zip
