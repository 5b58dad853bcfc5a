// The analysis of log files: reading a log file (plain or gzip) and the order of the analysed runs.
//
// Thread safety: every function works on its own data; callable from any thread.
#pragma once

#include <array>
#include <cstddef>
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

// The label of a run: the last component of the path as given, ignoring trailing separators and "."
// components; the whole path text when there is none (a root, an empty path, a last component "..").
std::string run_label(std::string_view path);

// The progress phases of one file, in the order they are emitted; "done" has no offset.
inline constexpr std::array<std::string_view, 6> PROGRESS_PHASES = {"read", "analyze", "fingerprint",
                                                                    "findings", "save", "done"};
inline constexpr std::array<float, 5> PROGRESS_OFFSETS = {0.02f, 0.35f, 0.6f, 0.8f, 0.95f};

// The progress values of the files of one call, all in single precision: for file i of n the phases give
// min(a/n + i/n, 0.999) with the offsets above, and "done" gives (i + 1)/n uncapped.
class ProgressScale {
 public:
  explicit ProgressScale(std::size_t files);
  // REQUIRES: phase < 6, file < files.
  float value(std::size_t file, std::size_t phase) const;

 private:
  float n_;
  std::array<float, 5> quotients_;
};

// 0 when the ASCII-lower-cased name contains "debug.log", else 1 for "latest.log", 2 for "crash", else 3.
std::uint8_t log_file_rank(std::string_view name);

}  // namespace nuvrel
