// Reading a log file from outside: plain text or gzip, as UTF-8 text.
//
// Thread safety: works on its own data; callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nuvrel {

// The whole file as UTF-8 text. `path` is used as given.
// - A name whose extension (after the last dot; a name whose only dot is its first character has none) is
//   "gz" in any ASCII case is decoded as gzip, first member only; the result must be valid UTF-8 and is
//   returned unchanged (a byte-order mark stays).
// - Otherwise each maximal invalid UTF-8 subsequence becomes one U+FFFD and a leading byte-order mark is
//   removed.
// The file is opened through the platform's file layer: only a regular file, never blocking; a path with
// a NUL byte is refused.
// Errors: "<path>: <file layer's text>" when the file cannot be opened or read;
//         "<path>: invalid gzip: <decoder error>" when decompression or the UTF-8 check fails.
std::expected<std::string, std::string> read_log_file(std::string_view path);

}  // namespace nuvrel
