/*
 * Each query asks the open store first, passes its error text on unchanged, and only then converts
 * the records it got. The report path differs in that it hands the writer the stored records
 * directly instead of going through the wire form, whose template list is cut short.
 */
#include "commands/history_commands.h"

#include "logcore/report.h"

namespace nuvrel {

std::expected<std::vector<RunSummary>, std::string> list_history(HistoryStore& store) {
  auto rows = store.list_runs();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return run_summary_dtos(*rows);
}

std::expected<std::optional<StoredRun>, std::string> load_stored_run_dto(HistoryStore& store, std::int64_t run_id) {
  auto record = store.load_run(run_id);
  if (!record) return std::unexpected(std::move(record.error()));
  // A missing run is a success holding an empty optional, so callers must test both layers;
  // `build_run_report` turns the same case into an error.
  if (!*record) return std::optional<StoredRun>();
  return std::optional<StoredRun>(stored_run_dto(**record, /*cut=*/true));
}

std::expected<Comparison, std::string> compare_stored_runs(HistoryStore& store, std::int64_t base_id,
                                                           std::int64_t target_id) {
  auto comparison = store.compare_runs(base_id, target_id);
  // No lookup of the two ids happens here: a missing base or target run arrives as an error of the
  // store.
  if (!comparison) return std::unexpected(std::move(comparison.error()));
  return comparison_dto(*comparison);
}

std::expected<ReportDto, std::string> build_run_report(HistoryStore& store, std::int64_t run_id,
                                                       const RedactionOptions& options, std::size_t top) {
  auto loaded = store.load_run(run_id);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (!*loaded) return std::unexpected("run " + std::to_string(run_id) + " not found");
  // `loaded` owns the record, and the version text in `input` is a view into it, so it must stay
  // alive and unchanged until the report is written.
  const StoredRunRecord& record = **loaded;

  // Every stored template goes in, not only the first 500: the writer picks what it lists and counts
  // redactions over all of them.
  ReportRun input{.label = record.summary.label,
                  .created_at = record.summary.created_at,
                  .loader = record.summary.loader,
                  .format = record.summary.format,
                  .mc_version = record.summary.mc_version ? std::optional<std::string_view>(*record.summary.mc_version)
                                                          : std::nullopt,
                  .findings = record.findings,
                  .templates = {}};
  input.templates.reserve(record.templates.size());
  for (const TemplateRow& t : record.templates)
    input.templates.push_back({.sample = t.sample, .count = t.count, .level = t.level});

  MarkdownReport report = write_markdown_report(input, options, top);
  return ReportDto{.markdown = std::move(report.markdown), .counts = std::move(report.counts)};
}

RedactionOptions redaction_options(std::optional<bool> ips, std::optional<bool> uuids, std::optional<bool> paths,
                                   std::optional<bool> players) {
  // Only an explicit false switches a redaction off: (false, none, true, none) gives ips off and
  // the other three on.
  return {.ips = ips.value_or(true),
          .uuids = uuids.value_or(true),
          .paths = paths.value_or(true),
          .players = players.value_or(true)};
}

}  // namespace nuvrel
