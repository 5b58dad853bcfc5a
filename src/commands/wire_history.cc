/*
 * Turns the history's records into JSON in two steps. The mappers first copy a stored row into a
 * wire record, replacing enum values with their text; the to_json overloads then write that record
 * field by field. Larger records build on smaller ones in both steps: a stored run and a
 * comparison reuse the run summary, and assigning a nested record or vector to a JSON key calls
 * the overload for its type. No state is kept between calls.
 */
#include "commands/wire_history.h"

#include <algorithm>
#include <limits>

namespace nuvrel {

void to_json(Json& j, const RunSummary& r) {
  j = Json::object();
  j["id"] = r.id;
  j["created_at"] = r.created_at;
  j["label"] = r.label;
  j["format"] = optional_text(r.format);
  j["loader"] = optional_text(r.loader);
  j["mc_version"] = optional_text(r.mc_version);
  j["event_count"] = r.event_count;
  j["fatal_count"] = r.fatal_count;
  j["error_count"] = r.error_count;
  j["warn_count"] = r.warn_count;
}

void to_json(Json& j, const StoredRun& r) {
  j = Json::object();
  j["summary"] = r.summary;
  j["templates_total"] = r.templates_total;
  j["templates"] = r.templates;
  j["findings"] = r.findings;
}

void to_json(Json& j, const TemplateDelta& r) {
  j = Json::object();
  j["template_hash"] = r.template_hash;
  j["sample"] = r.sample;
  // An absent count is written as null, which stays distinct from a count of 0. Both branches are
  // Json because the conditional needs one common type.
  j["base_count"] = r.base_count ? Json(*r.base_count) : Json(nullptr);
  j["target_count"] = r.target_count ? Json(*r.target_count) : Json(nullptr);
  j["level"] = optional_text(r.level);
  j["attributed_mod"] = optional_text(r.attributed_mod);
}

void to_json(Json& j, const Comparison& r) {
  j = Json::object();
  j["base"] = r.base;
  j["target"] = r.target;
  j["added"] = r.added;
  j["removed"] = r.removed;
  j["changed"] = r.changed;
}

void to_json(Json& j, const ReportDto& r) {
  j = Json::object();
  j["markdown"] = r.markdown;
  Json counts = Json::array();
  // A pair {"x", 3} becomes the array ["x", 3]. The outer list keeps the order and any repeated
  // kind, which an object keyed by kind would not.
  for (const auto& [kind, count] : r.counts) counts.push_back(Json::array({kind, count}));
  j["counts"] = std::move(counts);
}

RunSummary run_summary_dto(const RunRow& row) {
  // The row's format is an optional, so its absence is tested here; the loader marks absence with
  // its own value `none`, which loader_text turns into an empty optional.
  return {.id = row.id,
          .created_at = row.created_at,
          .label = row.label,
          .format = row.format ? std::optional<std::string>(std::string(format_text(*row.format))) : std::nullopt,
          .loader = optional_owned(loader_text(row.loader)),
          .mc_version = row.mc_version,
          .event_count = row.event_count,
          .fatal_count = row.fatal_count,
          .error_count = row.error_count,
          .warn_count = row.warn_count};
}

std::vector<RunSummary> run_summary_dtos(std::span<const RunRow> rows) {
  std::vector<RunSummary> out;
  out.reserve(rows.size());
  for (const RunRow& row : rows) out.push_back(run_summary_dto(row));
  return out;
}

TemplateDto template_dto_from_stored(const TemplateRow& row) {
  return {.template_hash = row.template_hash,
          .sample = row.sample,
          .count = row.count,
          .level = optional_owned(level_text(row.level)),
          .attributed_mod = row.attributed_mod,
          .first_seen = row.first_seen,
          .last_seen = row.last_seen};
}

StoredRun stored_run_dto(const StoredRunRecord& record, bool cut) {
  StoredRun out;
  out.summary = run_summary_dto(record.summary);
  // Taken from the full record, before the cut, and held at 4294967295 instead of wrapping to a
  // small number when the size is larger.
  out.templates_total = static_cast<std::uint32_t>(
      std::min<std::size_t>(record.templates.size(), std::numeric_limits<std::uint32_t>::max()));
  // The cut keeps the first templates in record order, and a shorter list stays whole. The
  // findings are passed on in full whatever `cut` says.
  const std::size_t kept = cut ? std::min(record.templates.size(), TEMPLATE_PAYLOAD_CUT) : record.templates.size();
  out.templates.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.templates.push_back(template_dto_from_stored(record.templates[i]));
  out.findings = finding_dtos(record.findings);
  return out;
}

std::vector<TemplateDelta> template_delta_dtos(std::span<const TemplateDeltaRow> rows) {
  std::vector<TemplateDelta> out;
  out.reserve(rows.size());
  for (const TemplateDeltaRow& row : rows) {
    out.push_back({.template_hash = row.template_hash,
                   .sample = row.sample,
                   .base_count = row.base_count,
                   .target_count = row.target_count,
                   .level = optional_owned(level_text(row.level)),
                   .attributed_mod = row.attributed_mod});
  }
  return out;
}

Comparison comparison_dto(const RunComparison& comparison) {
  return {.base = run_summary_dto(comparison.base),
          .target = run_summary_dto(comparison.target),
          .added = template_delta_dtos(comparison.added),
          .removed = template_delta_dtos(comparison.removed),
          .changed = template_delta_dtos(comparison.changed)};
}

}  // namespace nuvrel
