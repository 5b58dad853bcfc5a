/*
 * Turns a list of log paths into one RunPayload per file. analyze_paths prepares the rules, the
 * optional store and the optional mods scan once, then takes the files in the order given: it
 * streams the text through the analysis, builds findings, saves the run and fills the payload.
 * run_mods_list merges the shared scan with what each log mentions, and sort_runs orders the
 * finished list. The first failure ends the whole call with its error; runs saved for earlier
 * files are not removed here.
 */
#include "commands/analyze.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "commands/log_file.h"
#include "logcore/log_stream.h"
#include "logcore/findings.h"
#include "logcore/fingerprint.h"
#include "logcore/mods_scan.h"
#include "logcore/rules.h"
#include "logcore/paths.h"
#include "logcore/text.h"

namespace nuvrel {

namespace fs = std::filesystem;

// Walks the path's components from the end to the last real name: "/logs/latest.log/" ends in an
// empty component, which is skipped, and gives "latest.log".
std::string run_label(std::string_view path) {
  const fs::path p(path);
  for (auto it = p.end(); it != p.begin();) {
    --it;
    const std::string& part = it->native();
    if (part.empty() || part == ".") continue;  // a trailing separator, or "."
    // Neither of these names a file, so the search stops and the whole path becomes the label:
    // "logs/.." and "/" are returned as they are.
    if (part == ".." || *it == p.root_directory() || *it == p.root_name()) break;
    return path_text(*it);
  }
  return std::string(path);
}

// Looks for substrings without regard to ASCII case, and the first match wins. "Debug.log.gz"
// ranks 0, "latest.log" 1, "crash-1.txt" 2 and "crash-debug.log" 0, because the debug test comes
// first.
std::uint8_t log_file_rank(std::string_view name) {
  const std::string lowered = ascii_lowercase(name);
  if (lowered.find("debug.log") != std::string::npos) return 0;
  if (lowered.find("latest.log") != std::string::npos) return 1;
  if (lowered.find("crash") != std::string::npos) return 2;
  return 3;
}

namespace {

// Finds rows by id while the list grows. It stores positions rather than pointers, since push_back
// may move the rows. For the same reason a reference from row() or find() holds only until the
// next row is added, and rows must not be reordered while the index is in use.
struct RowIndex {
  std::vector<ModInfoDto>& rows;
  std::unordered_map<std::string, std::size_t> first_by_id;

  explicit RowIndex(std::vector<ModInfoDto>& r) : rows(r) {
    for (std::size_t i = 0; i < rows.size(); ++i) first_by_id.emplace(rows[i].id, i);  // the first row wins
  }
  // The row of `id`, or a new row with its descriptive fields null.
  ModInfoDto& row(std::string_view id) {
    // rows.size() is the position a new row is about to take: with three rows a new id maps to 3,
    // and the push_back then creates rows[3]. For a known id emplace changes nothing.
    auto [it, added] = first_by_id.emplace(std::string(id), rows.size());
    if (added) rows.push_back(ModInfoDto{.id = std::string(id)});
    return rows[it->second];
  }
  ModInfoDto* find(std::string_view id) {
    auto it = first_by_id.find(std::string(id));
    return it == first_by_id.end() ? nullptr : &rows[it->second];
  }
};

}  // namespace

// Starts with a row for each scanned mod, adds the log's own counts, then works in the namespaces.
// Ids the scan did not find get rows of their own, so the list is useful without a mods folder
// too.
std::vector<ModInfoDto> run_mods_list(std::span<const ModInfo> scanned, const RunContext& context) {
  std::vector<ModInfoDto> rows = mod_info_dtos(scanned);
  RowIndex index(rows);

  for (const auto& [mod, stat] : context.mods) {
    ModInfoDto& row = index.row(mod);
    row.events += stat.events;
    row.problem_events += stat.problem_events;
  }

  // Namespaces named in problem events: they raise a row's problem count or add a row of their own.
  for (const NamespaceStat& stat : context.namespaces) {
    // A namespace that appears only in harmless events neither changes a row nor adds one.
    if (stat.problem_events == 0) continue;
    if (ModInfoDto* row = index.find(stat.namespace_name)) {
      // The larger count is taken, not the sum: a row with 3 problem events and a namespace with 5
      // gives 5, and with 2 it stays at 3. The row's events are left alone.
      row->problem_events = std::max(row->problem_events, stat.problem_events);
    } else {
      ModInfoDto& added = index.row(stat.namespace_name);
      added.events = stat.events;
      added.problem_events = stat.problem_events;
    }
  }

  // Most problems first, then most events, then id. Must come last, as it invalidates the
  // positions held by the index.
  std::stable_sort(rows.begin(), rows.end(), [](const ModInfoDto& a, const ModInfoDto& b) {
    if (a.problem_events != b.problem_events) return a.problem_events > b.problem_events;
    if (a.events != b.events) return a.events > b.events;
    return a.id < b.id;
  });
  return rows;
}

// The sort is stable, so runs with the same label, such as two "latest.log" from different
// folders, keep the order of the given paths.
void sort_runs(std::vector<RunPayload>& runs) {
  // Debug logs first, then the latest log, crash reports, everything else; ties by the label's own bytes.
  std::stable_sort(runs.begin(), runs.end(), [](const RunPayload& a, const RunPayload& b) {
    const std::uint8_t ra = log_file_rank(a.label), rb = log_file_rank(b.label);
    if (ra != rb) return ra < rb;
    return a.label < b.label;
  });
}

std::expected<std::vector<RunPayload>, std::string> analyze_paths(const AnalysisSetup& setup,
                                                                  std::span<const std::string> paths,
                                                                  const std::optional<std::string>& mods_dir,
                                                                  const ProgressSink& progress) {
  if (paths.empty()) return std::unexpected(std::string("no files selected"));

  // The scan reads other files than the logs: it runs beside the loading of the book and the opening of
  // the store, and is waited for before the first file is analysed.
  BesideJob<ModScan> scan_job;
  // The job gets its own copy of the folder but only a reference to setup, which must therefore
  // outlive it.
  if (mods_dir) scan_job = run_beside(setup.executor, [dir = fs::path(*mods_dir), &setup] {
      return scan_mods(dir, &setup.executor);
    });
  ModScan scan;
  const RuleBook rules = load_rule_book(setup.rule_dirs);
  const RuleMatcher matcher(rules);
  // Stays empty when setup has no open_store; the runs are then analysed without being saved.
  std::optional<HistoryStore> store;
  if (setup.open_store) {
    auto opened = setup.open_store();
    if (!opened) return std::unexpected(std::move(opened.error()));
    store.emplace(std::move(*opened));
  }

  const ProgressScale scale(paths.size());
  // The phase is an index into PROGRESS_PHASES and goes to the scale and the callback alike.
  // Without a callback nothing is reported.
  const auto emit = [&](std::size_t file, std::size_t phase) {
    if (progress) progress(scale.value(file, phase), PROGRESS_PHASES[phase], paths[file]);
  };
  StreamSettings settings;
  settings.executor = &setup.executor;

  std::vector<RunPayload> runs;
  runs.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    emit(i, 0);
    std::string label = run_label(path);
    // Collected after the first progress event is out. The scan lives outside the loop, so all
    // files share it; without a mods folder it stays empty.
    if (scan_job.valid()) scan = scan_job.get();
    std::expected<LogFileReader, std::string> reader = LogFileReader::open(path);
    if (!reader) return std::unexpected(std::move(reader.error()));
    // One settings object serves all files, so these two fields must be set again for each.
    settings.raw = reader->raw_text();
    settings.name = path;
    std::expected<LogAnalysis, std::string> analysis = analyze_log_stream(
        [&reader](std::string& out) { return reader->next(out); }, matcher, scan.index, settings);
    if (!analysis) return std::unexpected(std::move(analysis.error()));

    // The streaming above has already finished, so phases 1 to 3 are reported back to back with no
    // work between them.
    emit(i, 1);
    emit(i, 2);
    emit(i, 3);
    std::vector<Finding> findings = build_findings(rules, scan.index, analysis->context, analysis->crash);

    emit(i, 4);
    const ParsedRun record = run_record(*analysis);
    // Stays -1 in the payload when no store is open.
    std::int64_t run_id = -1;
    if (store) {
      // Saving must come before the payload is filled, because label and findings are moved from
      // there.
      auto saved = store->save_run(record, label, analysis->templates, findings);
      if (!saved) return std::unexpected(std::move(saved.error()));
      run_id = *saved;
    }
    emit(i, 5);

    RunPayload payload;
    payload.run_id = run_id;
    payload.label = std::move(label);
    payload.source_file = path;
    payload.format = std::string(format_text(record.format));
    if (auto loader = loader_text(record.loader)) payload.loader = std::string(*loader);
    payload.mc_version = record.mc_version;
    payload.degraded = record.format == LogFormat::generic;
    payload.mods_scanned = mods_dir.has_value();
    // Counted on the full set, while the list on the next line goes through TEMPLATE_PAYLOAD_CUT,
    // so the two may differ.
    payload.templates_total = static_cast<std::uint32_t>(analysis->templates.size());
    payload.templates = template_dtos(analysis->templates, TEMPLATE_PAYLOAD_CUT);
    payload.findings = finding_dtos(std::move(findings));
    // Built anew from the scan for each file, so the counts of one log do not leak into the next.
    payload.mods = run_mods_list(scan.mods, analysis->context);
    payload.mods_warnings = scan.warnings;
    runs.push_back(std::move(payload));
  }
  // Only the answer is sorted; progress and saving have followed the order of the given paths.
  sort_runs(runs);
  return runs;
}

}  // namespace nuvrel
