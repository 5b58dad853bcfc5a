// The analysis of log files: the driver that reads, parses, folds, judges and saves each file and reports
// its progress; reading a log file (plain or gzip); the mods list of a run and the order of the runs.
//
// Thread safety: every function works on its own data (the driver opens its own store, scan and rule
// book), so calls may run on different threads at once; the progress sink is called from the calling thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/wire.h"
#include "logcore/executor.h"
#include "logcore/run_context.h"
#include "logcore/store.h"

namespace nuvrel {

// What a call of the driver needs from the application.
struct AnalysisSetup {
  Executor& executor;                            // runs the driver's helper jobs
  std::vector<std::filesystem::path> rule_dirs;  // extra rule folders, read in this order
  // Opens the history; absent when runs are not kept (their run_id is then -1).
  std::function<std::expected<HistoryStore, std::string>()> open_store;
};

// Receives each progress step: value, phase, file (the path text as given). Its delivery is not checked.
using ProgressSink = std::function<void(float value, std::string_view phase, std::string_view file)>;

// Analyses every path in order: scans the mods folder once (when given; an empty text is a folder too),
// loads the rule book once, opens the store once, then per file reads, parses, folds templates, builds the
// findings, saves the run and builds its payload, emitting the six phases. Returns the payloads sorted by
// `log_file_rank` of the label, then the label's bytes. Hands one helper job at a time to the setup's
// executor (the scan beside the first file's reading, each run's context beside its templates); a job no
// worker has taken up when it is needed runs on the caller's thread. `progress` is only called on the
// caller's thread.
// Errors, each ending the call (runs saved before stay saved): "no files selected" (nothing done); the
// store's open error (nothing read, nothing emitted); the read error of a file; the store's save error.
std::expected<std::vector<RunPayload>, std::string> analyze_paths(const AnalysisSetup& setup,
                                                                  std::span<const std::string> paths,
                                                                  const std::optional<std::string>& mods_dir,
                                                                  const ProgressSink& progress);

// The mods list of one run: the scanned mods in scan order, then the attributed ids without a scanned mod
// and the namespaces seen in problem events, with their event counts; sorted by problem events, then
// events (both descending), then id. `context` must be the run's context over the scan's index.
std::vector<ModInfoDto> run_mods_list(std::span<const ModInfo> scanned, const ParsedRun& run,
                                      const RunContext& context);

// Stable: `log_file_rank` of the label ascending, then the label's bytes ascending.
void sort_runs(std::vector<RunPayload>& runs);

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
