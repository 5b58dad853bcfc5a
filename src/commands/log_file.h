// Reading a log file from outside, plain text or gzip, as UTF-8 text: whole, or piece by piece for the
// streamed analysis.
//
// Thread safety: a `LogFileReader` belongs to one thread at a time; `read_log_file` works on its own data.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "logcore/log_stream.h"

namespace nuvrel {

// The text of one log file, piece by piece. `path` is used as given.
// - A name whose extension (after the last dot; a name whose only dot is its first character has none) is
//   "gz" in any ASCII case is decoded as gzip, first member only, read through a 32 KiB buffer; the text
//   must be valid UTF-8 and is given unchanged (a byte-order mark stays).
// - Otherwise each maximal invalid UTF-8 subsequence becomes one U+FFFD and a leading byte-order mark is
//   removed.
// The file is opened through the platform's file layer: only a regular file, never blocking; a path with
// a NUL byte is refused. A file still being written is read to its end.
// Errors: "<path>: <file layer's text>" when the file cannot be opened or read;
//         "<path>: invalid gzip: <decoder error>" when decompression or the UTF-8 check fails (the
//         decoder's error wins when both occur).
class LogFileReader {
 public:
  static constexpr std::size_t DEFAULT_BLOCK = std::size_t{128} << 10;

  // `block`: bytes read (plain) or inflated (gzip) per piece; at least 1.
  static std::expected<LogFileReader, std::string> open(std::string_view path, std::size_t block = DEFAULT_BLOCK);
  LogFileReader(LogFileReader&&) noexcept;
  LogFileReader& operator=(LogFileReader&&) noexcept;
  ~LogFileReader();

  // Appends the next piece of text to `out`; false once the text has ended (a last piece may come with
  // it). Pieces end anywhere, also inside a character. After false or an error, nothing more comes.
  std::expected<bool, std::string> next(std::string& out);

  // The file's bytes for reading at any offset, from any thread, while the reader lives: plain text only
  // (null for gzip). Its errors read like those of `next`.
  const RawText* raw_text() const;

 private:
  struct State;
  explicit LogFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole text of the file, as `LogFileReader` gives it.
std::expected<std::string, std::string> read_log_file(std::string_view path);

}  // namespace nuvrel
