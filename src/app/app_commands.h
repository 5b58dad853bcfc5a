// The commands as the dispatcher runs them, with the running application where they need it: each works
// out the application paths and opens the history anew, calls the command body, and drops everything when
// it returns. Results are wire records; failures are one line of text.
// No state; each call is independent, callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "commands/wire_analysis.h"
#include "commands/wire_discovery.h"
#include "commands/wire_history.h"
#include "commands/wire_submission.h"

namespace nuvrel {

// The build's version text ("0.1.2").
std::string_view app_version();

// History commands. Errors, in this order: "data dir: {e}", "store dir: {e}", the store's own text.
// Every run of the history, newest first.
std::expected<std::vector<RunSummary>, std::string> history(const AppHandle& app);
// The run with at most 500 templates (`templates_total` keeps the count); none when no run has the id.
std::expected<std::optional<StoredRun>, std::string> stored_run(const AppHandle& app, std::int64_t run_id);
// True when a run was deleted, false when none had the id.
std::expected<bool, std::string> delete_run_cmd(const AppHandle& app, std::int64_t run_id);
// Also "base run {id} not found", "target run {id} not found".
std::expected<Comparison, std::string> compare_runs(const AppHandle& app, std::int64_t base_id,
                                                    std::int64_t target_id);
// A switch that is none counts as on. Also "run {id} not found".
std::expected<ReportDto, std::string> build_report(const AppHandle& app, std::int64_t run_id,
                                                   std::optional<bool> ips, std::optional<bool> uuids,
                                                   std::optional<bool> paths, std::optional<bool> players);

// The analysis (events "kvt://progress" through the handle; helper jobs on its executor). Errors: "data
// dir: {e}", then those of `analyze_paths`, or "analysis task failed: {e}" when the analysis throws.
std::expected<AnalysisResponse, std::string> analyze_logs(const AppHandle& app, std::vector<std::string> paths,
                                                          std::optional<std::string> mods_dir);
// At most 40 recent logs of the known launcher folders, newest first; never fails.
std::expected<std::vector<LogCandidate>, std::string> discover_recent_logs_cmd();
// The unexplained problem templates of a stored run. Errors: "data dir: {e}", "store dir: {e}", the store's
// own text, "run {id} not found".
std::expected<std::vector<SubmissionCandidateDto>, std::string> submission_candidates(
    const AppHandle& app, std::int64_t run_id, std::optional<std::uint64_t> top);
// Posts the candidates to the build's submission server (submission.h).
std::expected<SubmitResult, std::string> submit_signatures(std::vector<SubmissionCandidateDto> candidates);

}  // namespace nuvrel
