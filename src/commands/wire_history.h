// Wire records of the history: run summaries, a stored run, the comparison of two runs and the report,
// with the mappers from the history's records.
//
// JSON form and ownership as in wire.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands/wire.h"
#include "commands/wire_analysis.h"
#include "logcore/compare.h"
#include "logcore/store.h"

namespace nuvrel {

struct RunSummary {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string label;
  std::optional<std::string> format;
  std::optional<std::string> loader;
  std::optional<std::string> mc_version;
  std::uint32_t event_count = 0;
  std::uint32_t fatal_count = 0;
  std::uint32_t error_count = 0;
  std::uint32_t warn_count = 0;
  bool operator==(const RunSummary&) const = default;
};

struct StoredRun {
  RunSummary summary;
  std::uint32_t templates_total = 0;
  std::vector<TemplateDto> templates;
  std::vector<FindingDto> findings;
};

struct TemplateDelta {
  std::string template_hash;
  std::string sample;
  std::optional<std::uint32_t> base_count;
  std::optional<std::uint32_t> target_count;
  std::optional<std::string> level;
  std::optional<std::string> attributed_mod;
  bool operator==(const TemplateDelta&) const = default;
};

struct Comparison {
  RunSummary base;
  RunSummary target;
  std::vector<TemplateDelta> added;
  std::vector<TemplateDelta> removed;
  std::vector<TemplateDelta> changed;
};

struct ReportDto {
  std::string markdown;
  std::vector<std::pair<std::string, std::uint64_t>> counts;  // placeholder kind, replacements
};

void to_json(Json& j, const RunSummary& r);
void to_json(Json& j, const StoredRun& r);
void to_json(Json& j, const TemplateDelta& r);
void to_json(Json& j, const Comparison& r);
void to_json(Json& j, const ReportDto& r);

// Mappers from the history's records. Each copies its input.
RunSummary run_summary_dto(const RunRow& row);
std::vector<RunSummary> run_summary_dtos(std::span<const RunRow> rows);
// The stored hash text is passed on unchanged.
TemplateDto template_dto_from_stored(const TemplateRow& row);
// With `cut`, at most TEMPLATE_PAYLOAD_CUT templates remain; `templates_total` counts them all either way.
StoredRun stored_run_dto(const StoredRunRecord& record, bool cut);
// One delta per row, in row order.
std::vector<TemplateDelta> template_delta_dtos(std::span<const TemplateDeltaRow> rows);
Comparison comparison_dto(const RunComparison& comparison);

}  // namespace nuvrel
