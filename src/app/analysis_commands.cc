// The analysis, discovery and submission commands as the dispatcher runs them: each works out what it needs
// from the running application and hands over to the command bodies in src/commands.
#include <exception>
#include <span>

#include "app/app_commands.h"
#include "app/paths.h"
#include "build_settings.h"
#include "commands/analyze.h"
#include "commands/candidates.h"
#include "commands/discovery.h"
#include "commands/submission.h"
#include "logcore/memory.h"
#include "logcore/rules.h"
#include "logcore/store.h"
#include "platform/memory.h"

namespace nuvrel {

std::expected<AnalysisResponse, std::string> analyze_logs(const AppHandle& app, std::vector<std::string> paths,
                                                          std::optional<std::string> mods_dir) {
  auto app_paths = resolve_app_paths(app);
  if (!app_paths) return std::unexpected(app_paths.error());

  install_large_buffer_hint(platform::advise_huge_pages);
  install_large_block(platform::reserve_large_block, platform::release_large_block);
  AnalysisSetup setup{.executor = app.executor(), .rule_dirs = app_paths->rule_dirs, .open_store = nullptr};
  if (app_paths->keep_history) setup.open_store = [paths = *app_paths] { return open_history_store(paths); };
  const ProgressSink progress = [&app](float value, std::string_view phase, std::string_view file) {
    app.emit("kvt://progress", progress_payload_text(ProgressEventPayload{value, std::string(phase), std::string(file)}));
  };

  // The dispatcher already runs this command as a task of the executor; a failure that escapes the
  // analysis (memory exhausted, a library's exception) ends the call instead of the process.
  try {
    auto runs = analyze_paths(setup, paths, mods_dir, progress);
    if (!runs) return std::unexpected(runs.error());
    return AnalysisResponse{std::move(*runs)};
  } catch (const std::exception& e) {
    return std::unexpected(std::string("analysis task failed: ") + e.what());
  }
}

std::expected<std::vector<LogCandidate>, std::string> discover_recent_logs_cmd() {
  return discover_recent_logs(log_search_roots(environment_value, LAUNCHER_FOLDER), RECENT_LOG_LIMIT,
                              RECENT_LOG_BUDGET);
}

std::expected<std::vector<SubmissionCandidateDto>, std::string> submission_candidates(
    const AppHandle& app, std::int64_t run_id, std::optional<std::uint64_t> top) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected("data dir: " + data_dir.error());
  auto store = open_history_store(AppPaths{.data_dir = *data_dir});
  if (!store) return std::unexpected(store.error());
  auto run = store->load_run(run_id);
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected("run " + std::to_string(run_id) + " not found");

  // The executable is asked for only now; without it there is no rules folder, which is no error.
  std::vector<std::filesystem::path> rule_dirs;
  if (auto exe = app.executable_path()) {
    if (auto rules = rules_dir_beside(std::move(*exe))) rule_dirs.push_back(std::move(*rules));
  }
  const RuleBook rules = load_rule_book(rule_dirs);
  return build_submission_candidates(**run, rules, top);
}

std::expected<SubmitResult, std::string> submit_signatures(std::vector<SubmissionCandidateDto> candidates) {
  return submit_signatures(std::span<const SubmissionCandidateDto>(candidates),
                           SubmissionTarget{.base_address = std::string(SUBMISSION_BASE_URL)});
}

}  // namespace nuvrel
