// The analysis of one log whose text arrives in pieces (a file read block by block, a gzip stream): the
// format, loader and version from the head of the text, then the events cut into chunks at event starts,
// each chunk parsed, fingerprinted, attributed and matched against the rules on an executor's workers,
// and the chunks' templates and contexts merged in log order. Memory stays near the chunks in flight
// plus what the run's distinct templates, mods, namespaces and classes need, whatever the log's size; an
// event is always processed whole, so one event larger than a chunk is held whole.
//
// The results equal those of the whole-text functions (`parse_log`, `aggregate_templates`,
// `build_run_context`) for every chunk size and worker count; `analyze_log_text` is that whole-text road.
//
// Thread safety: a call uses only its arguments; the matcher and the index are read from several workers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logcore/crash.h"
#include "logcore/executor.h"
#include "logcore/fingerprint.h"
#include "logcore/run.h"
#include "logcore/run_context.h"

namespace nuvrel {

// Appends the next piece of the text to `out` (UTF-8 as a whole; a piece may end inside a character or
// between a carriage return and its line feed). Returns false at the end of the text (a last piece may
// come with it), or an error that ends the analysis.
using TextSource = std::function<std::expected<bool, std::string>(std::string& out)>;

// The raw bytes behind a text source that can be read at any offset (a plain file). The source's text is
// the bytes from `start()` on, each maximal invalid UTF-8 subsequence given as one U+FFFD.
class RawText {
 public:
  virtual ~RawText() = default;
  // Where the text starts (after a byte-order mark). Known once the source has given its first piece.
  virtual std::uint64_t start() const = 0;
  // The size it had when opened; the text runs on to the end that reads find.
  virtual std::uint64_t size() const = 0;
  // Up to out.size() bytes at `offset`, fewer only at the end. Safe to call from several threads at once.
  virtual std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> out) const = 0;
};

struct StreamSettings {
  Executor* executor = nullptr;  // null: every chunk on the calling thread
  // When set (with an executor), the workers read the text past the head themselves, each its own range of
  // bytes, instead of one thread reading it all through the source.
  const RawText* raw = nullptr;
  // A chunk ends at the first event start at or after either bound. A chunk's text is walked once per
  // step of the analysis: eight threads walking 2 MiB each missed the caches noticeably more often.
  std::size_t chunk_bytes = std::size_t{1} << 20;
  std::size_t chunk_lines = std::size_t{1} << 15;
  // Chunks handed to the executor and not yet merged: bounds the memory in flight.
  std::size_t in_flight = 16;
  // Text held at once for one event, or for the head before the format is decided: beyond it the analysis
  // ends with an error instead of running out of memory (a gzip bomb of zeros is one endless line).
  std::size_t max_held = std::size_t{2} << 30;
  // Put before the analysis's own errors: the log's path.
  std::string name;
};

// The analysis of one log, before its findings.
struct LogAnalysis {
  LogFormat format = LogFormat::generic;
  Loader loader = Loader::none;
  std::optional<std::string> mc_version;
  // A crash report's description and at most its first CRASH_SAMPLE_FRAMES frames.
  std::optional<CrashReport> crash;
  std::vector<Template> templates;  // in `aggregate_templates` order
  RunContext context;
};

// Reads `source` to its end and analyses the text. Errors: the source's, unchanged;
// "<name>: an event or the head of the log is larger than <max_held in MiB> MiB".
std::expected<LogAnalysis, std::string> analyze_log_stream(const TextSource& source, const RuleMatcher& matcher,
                                                           const NamespaceIndex& index,
                                                           const StreamSettings& settings);

// The same analysis of a whole text in one chunk on the calling thread.
LogAnalysis analyze_log_text(std::string text, const RuleMatcher& matcher, const NamespaceIndex& index);

// The run record the history keeps of an analysis: format, loader and version, no events.
ParsedRun run_record(const LogAnalysis& analysis);

}  // namespace nuvrel
