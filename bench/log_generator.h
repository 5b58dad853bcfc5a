// Deterministic synthetic Minecraft logs for benchmarks, and the mods whose packages they name.
//
// The logs look like real ones where the engine's cost lies: log4j headers with time-only and dated
// timestamps, levels, logger groups of mods and of the game, long stack traces with "Caused by:" and
// frames of many packages (some behind module prefixes), mixin "transforming" lines, UUIDs, IPv4 addresses,
// Windows and Unix paths, coordinates, hexadecimal numbers, resource ids such as create:brass_casing, chat
// lines that make many distinct templates, and a few non-ASCII lines.
//
// Same options, same bytes, on every machine. Pure functions; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logcore/attribution.h"

namespace nuvrel::bench {

// SplitMix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// One generated mod: its id and the Java packages its jar would hold (the first is its root package).
struct GeneratedMod {
  std::string id;
  std::vector<std::string> packages;
};

// About a hundred mods with a few hundred packages in all, the same on every call.
const std::vector<GeneratedMod>& generated_mods();

// Enters into `index` what a scan of those mods would: every package to its mod id.
void index_generated_mods(NamespaceIndex& index);

// The shapes of log the analysis must handle in bounded memory and at speed:
// - log4j: sessions of log4j events as described above (a long session's shape);
// - one_per_line: the same lines without their headers' opening bracket, so the text is generic and each
//   line is an event;
// - short_lines: generic lines of one to six letters or digits;
// - blank_lines: line feeds only;
// - long_traces: log4j events of which about half are stack traces of hundreds of frames.
enum class LogShape { log4j, one_per_line, short_lines, blank_lines, long_traces };
inline constexpr std::array<LogShape, 5> ALL_LOG_SHAPES{LogShape::log4j, LogShape::one_per_line,
                                                        LogShape::short_lines, LogShape::blank_lines,
                                                        LogShape::long_traces};
// "log4j", "one-per-line", "short-lines", "blank-lines", "long-traces".
std::string_view shape_name(LogShape shape);
std::optional<LogShape> shape_from_name(std::string_view name);

struct LogGeneratorOptions {
  std::size_t bytes = 1 << 20;  // the log ends with the first whole event at or past this size
  std::uint64_t seed = 1;
  LogShape shape = LogShape::log4j;
};

// A log of at least `options.bytes` bytes (whole lines, each ending in "\n") of the requested shape; the
// log4j shapes are made of sessions that alternate between time-only and dated timestamps.
std::string generate_log(const LogGeneratorOptions& options);

}  // namespace nuvrel::bench
