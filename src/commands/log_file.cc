#include "commands/log_file.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "logcore/memory.h"
#include "logcore/text.h"
#include "platform/file.h"

namespace nuvrel {

namespace fs = std::filesystem;

namespace {

bool has_gz_extension(std::string_view path) {
  const std::string name = fs::path(path).filename().native();
  if (name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension.size() == 2 && ascii_lower(extension[0]) == 'g' && ascii_lower(extension[1]) == 'z';
}

// The size the gzip trailer gives (modulo 2^32) when it is plausible: deflate expands at most about 1032
// times, so a larger claim is a lie. For one member below 4 GiB it is exact.
std::optional<std::size_t> trailer_size(std::string_view compressed) {
  if (compressed.size() < 18) return std::nullopt;
  const auto* tail = reinterpret_cast<const unsigned char*>(compressed.data() + compressed.size() - 4);
  const std::uint64_t size = tail[0] | (tail[1] << 8) | (tail[2] << 16) | (std::uint64_t{tail[3]} << 24);
  if (size > compressed.size() * std::uint64_t{1032}) return std::nullopt;
  return static_cast<std::size_t>(size);
}

// zlib's streaming inflate of the first member, reading the compressed bytes 32 KiB at a time; whatever
// follows the member is ignored. Its error texts are the ones reported.
std::expected<std::string, std::string> gunzip_streaming(std::string_view compressed) {
  z_stream stream{};
  // 16 + MAX_WBITS: gzip wrapper only (no zlib or raw deflate).
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start decoder"));
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);

  std::string out;
  if (const std::optional<std::size_t> size = trailer_size(compressed)) out.reserve(*size);  // only a hint

  constexpr std::size_t IN_CHUNK = 32 * 1024;
  constexpr std::size_t OUT_CHUNK = 256 * 1024;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[OUT_CHUNK]);
  std::size_t offset = 0;
  for (;;) {
    if (stream.avail_in == 0 && offset < compressed.size()) {
      const std::size_t take = std::min(IN_CHUNK, compressed.size() - offset);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offset));
      stream.avail_in = static_cast<uInt>(take);
      offset += take;
    }
    stream.next_out = buffer.get();
    stream.avail_out = OUT_CHUNK;
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buffer.get()), OUT_CHUNK - stream.avail_out);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && stream.avail_in == 0 && offset >= compressed.size())
      return std::unexpected(std::string("unexpected end of file"));
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      if (rc == Z_MEM_ERROR) return std::unexpected(std::string("out of memory"));
      return std::unexpected(std::string(stream.msg ? stream.msg : "corrupt deflate stream"));
    }
  }
  return out;
}

// libdeflate's whole-buffer decoding, about 2.5 times as fast as zlib's inflate, straight into a buffer
// of the trailer's size. Nothing when it cannot decode a first member into exactly that room, or when the
// header carries a checksum (which libdeflate skips and zlib checks): zlib then decides, with its texts.
std::optional<std::string> gunzip_whole(std::string_view compressed) {
  const std::optional<std::size_t> size = trailer_size(compressed);
  constexpr unsigned char HEADER_CRC_FLAG = 0x02;
  if (!size || (static_cast<unsigned char>(compressed[3]) & HEADER_CRC_FLAG) != 0) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) return std::nullopt;

  std::string out;
  out.reserve(*size);
  hint_large_buffer(out.data(), out.capacity());
  libdeflate_result result = LIBDEFLATE_BAD_DATA;
  // Decoded straight into the new room: no zero-filling first.
  out.resize_and_overwrite(*size, [&](char* data, std::size_t room) {
    std::size_t used_in = 0, written = 0;
    result = libdeflate_gzip_decompress_ex(decompressor.get(), compressed.data(), compressed.size(), data, room,
                                           &used_in, &written);
    return result == LIBDEFLATE_SUCCESS ? written : 0;
  });
  if (result != LIBDEFLATE_SUCCESS) return std::nullopt;
  return out;
}

// Decodes the first gzip member of `compressed` (whatever follows it is ignored) and requires UTF-8.
std::expected<std::string, std::string> gunzip_first_member(std::string_view compressed) {
  std::optional<std::string> whole = gunzip_whole(compressed);
  std::expected<std::string, std::string> out =
      whole ? std::expected<std::string, std::string>(std::move(*whole)) : gunzip_streaming(compressed);
  if (out && !is_valid_utf8(*out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

std::expected<std::string, std::string> read_log_file(std::string_view path) {
  // Linux opens with shared access anyway, so a log the game still writes can be read.
  std::expected<std::string, std::string> bytes = platform::read_file(fs::path(path));
  if (!bytes) return std::unexpected(std::string(path) + ": " + bytes.error());

  if (has_gz_extension(path)) {
    std::expected<std::string, std::string> text = gunzip_first_member(*bytes);
    if (!text) return std::unexpected(std::string(path) + ": invalid gzip: " + text.error());
    return text;
  }

  // Valid text is kept as read: no second copy of a large log.
  std::string text = is_valid_utf8(*bytes) ? std::move(*bytes) : decode_utf8_lossy(*bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

}  // namespace nuvrel
