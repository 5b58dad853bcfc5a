// The analysis of log files: reading a log file (plain or gzip) and the order of the analysed runs.
//
// Thread safety: every function works on its own data; callable from any thread.
#pragma once

#include <cstdint>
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
// Errors: "<path>: <system error text>" when the file cannot be read;
//         "<path>: invalid gzip: <decoder error>" when decompression or the UTF-8 check fails.
std::expected<std::string, std::string> read_log_file(std::string_view path);

// 0 when the ASCII-lower-cased name contains "debug.log", else 1 for "latest.log", 2 for "crash", else 3.
std::uint8_t log_file_rank(std::string_view name);

}  // namespace nuvrel
