// The analysis of log files: the driver that reads, parses, folds, judges and saves each file and reports
// its progress; the label, the mods list of a run and the order of the runs.
//
// Thread safety: every function works on its own data (the driver opens its own store, scan and rule
// book), so calls may run on different threads at once; the progress sink is called from the calling thread.
#pragma once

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

#include "commands/progress.h"
#include "commands/wire_analysis.h"
#include "logcore/executor.h"
#include "logcore/run_context.h"
#include "logcore/store.h"

namespace nuvrel {

// What a call of the driver needs from the application.
struct AnalysisSetup {
  Executor& executor;                            // runs the mods scan and the chunks of each log
  std::vector<std::filesystem::path> rule_dirs;  // extra rule folders, read in this order
  // Opens the history; absent when runs are not kept (their run_id is then -1).
  std::function<std::expected<HistoryStore, std::string>()> open_store;
};

// Analyses every path in order: scans the mods folder once (when given; an empty text is a folder too),
// loads the rule book once, opens the store once, then per file reads, parses, folds templates, builds the
// findings, saves the run and builds its payload, emitting the six phases. Returns the payloads sorted by
// `log_file_rank` of the label, then the label's bytes. Each file is read as a stream and analysed in
// chunks on the setup's executor (log_stream.h), the mods scan runs there beside the loading of the book
// and the store; a job no worker has taken up when it is needed runs on the caller's thread. The phases
// "analyze" to "findings" are emitted once the file has been read and analysed, so a file that cannot be
// read still ends the call after its "read". `progress` is only called on the caller's thread.
// Errors, each ending the call (runs saved before stay saved): "no files selected" (nothing done); the
// store's open error (nothing read, nothing emitted); the read error of a file; the store's save error.
std::expected<std::vector<RunPayload>, std::string> analyze_paths(const AnalysisSetup& setup,
                                                                  std::span<const std::string> paths,
                                                                  const std::optional<std::string>& mods_dir,
                                                                  const ProgressSink& progress);

// The mods list of one run: the scanned mods in scan order, then the attributed ids without a scanned mod
// and the namespaces seen in problem events, with their event counts; sorted by problem events, then
// events (both descending), then id. `context` must be the run's context over the scan's index.
std::vector<ModInfoDto> run_mods_list(std::span<const ModInfo> scanned, const RunContext& context);

// Stable: `log_file_rank` of the label ascending, then the label's bytes ascending.
void sort_runs(std::vector<RunPayload>& runs);

// The label of a run: the last component of the path as given, ignoring trailing separators and "."
// components; the whole path text when there is none (a root, an empty path, a last component "..").
std::string run_label(std::string_view path);

// 0 when the ASCII-lower-cased name contains "debug.log", else 1 for "latest.log", 2 for "crash", else 3.
std::uint8_t log_file_rank(std::string_view name);

}  // namespace nuvrel
