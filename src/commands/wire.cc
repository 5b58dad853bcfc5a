#include "commands/wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace nuvrel {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> optional_owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

}  // namespace

void to_json(Json& j, const TemplateDto& r) {
  j = Json::object();
  j["template_hash"] = r.template_hash;
  j["sample"] = r.sample;
  j["count"] = r.count;
  j["level"] = optional_text(r.level);
  j["attributed_mod"] = optional_text(r.attributed_mod);
  j["first_seen"] = r.first_seen;
  j["last_seen"] = r.last_seen;
}

void to_json(Json& j, const FindingDto& r) {
  j = Json::object();
  j["id"] = r.id;
  j["confidence"] = r.confidence;
  j["severity"] = r.severity;
  j["title_en"] = r.title_en;
  j["title_de"] = optional_text(r.title_de);
  j["recommendation_en"] = optional_text(r.recommendation_en);
  j["recommendation_de"] = optional_text(r.recommendation_de);
  j["event_count"] = r.event_count;
  j["first_line"] = r.first_line;
  j["last_line"] = r.last_line;
  j["attributed_mod"] = optional_text(r.attributed_mod);
  j["sample_lines"] = r.sample_lines;
}

void to_json(Json& j, const ModInfoDto& r) {
  j = Json::object();
  j["id"] = r.id;
  j["display"] = optional_text(r.display);
  j["version"] = optional_text(r.version);
  j["loader"] = optional_text(r.loader);
  j["file"] = optional_text(r.file);
  j["events"] = r.events;
  j["problem_events"] = r.problem_events;
}

void to_json(Json& j, const RunPayload& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["label"] = r.label;
  j["source_file"] = r.source_file;
  j["format"] = optional_text(r.format);
  j["loader"] = optional_text(r.loader);
  j["mc_version"] = optional_text(r.mc_version);
  j["degraded"] = r.degraded;
  j["mods_scanned"] = r.mods_scanned;
  j["templates_total"] = r.templates_total;
  j["templates"] = r.templates;
  j["findings"] = r.findings;
  j["mods"] = r.mods;
  j["mods_warnings"] = r.mods_warnings;
}

void to_json(Json& j, const AnalysisResponse& r) {
  j = Json::object();
  j["runs"] = r.runs;
}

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
  for (const auto& [kind, count] : r.counts) counts.push_back(Json::array({kind, count}));
  j["counts"] = std::move(counts);
}

void to_json(Json& j, const LogCandidate& r) {
  j = Json::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["folder"] = r.folder;
  j["modified_at"] = r.modified_at;
  j["size_bytes"] = r.size_bytes;
}

void to_json(Json& j, const SubmissionCandidateDto& r) {
  j = Json::object();
  j["schema"] = r.schema;
  j["template_hash"] = r.template_hash;
  j["template"] = r.template_text;
  j["level"] = r.level;
  j["source_format"] = r.source_format;
  j["loader"] = optional_text(r.loader);
  j["mc_version"] = optional_text(r.mc_version);
  j["count"] = r.count;
}

void to_json(Json& j, const SubmitRejection& r) {
  j = Json::object();
  j["template_hash"] = r.template_hash;
  j["status"] = r.status;
  j["reason"] = r.reason;
}

void to_json(Json& j, const SubmitResult& r) {
  j = Json::object();
  j["sent"] = r.sent;
  j["rejected"] = r.rejected;
}

std::expected<std::string, std::string> wire_text(const Json& value) {
  try {
    return value.dump();  // compact, UTF-8 kept, throws on invalid UTF-8
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string float_text(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // Shortest text that reads back as the same float.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string progress_payload_text(const ProgressEventPayload& payload) {
  // The two texts come from our own paths (valid UTF-8 by construction), so writing cannot fail; the
  // replacing handler keeps that true even for a stray byte.
  auto text = [](const std::string& s) {
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  return "{\"value\":" + float_text(payload.value) + ",\"phase\":" + text(payload.phase) +
         ",\"file\":" + text(payload.file) + "}";
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "a value";
  }
}

namespace {

using FieldResult = std::expected<void, std::string>;

FieldResult read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}

FieldResult read_optional_string(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}

FieldResult read_u32(const Json& v, std::uint32_t& out) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  if (v.is_number_integer()) return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
  return std::unexpected("invalid type: " + describe_json_value(v) + ", expected u32");
}

}  // namespace

std::expected<SubmissionCandidateDto, std::string> submission_candidate_from_json(const Json& value) {
  // Field order of the record; the array form uses the same order.
  static constexpr std::string_view FIELDS[] = {"schema", "template_hash", "template", "level",
                                                "source_format", "loader", "mc_version", "count"};
  SubmissionCandidateDto c;
  auto read_field = [&c](std::size_t index, const Json& v) -> FieldResult {
    switch (index) {
      case 0: return read_string(v, c.schema);
      case 1: return read_string(v, c.template_hash);
      case 2: return read_string(v, c.template_text);
      case 3: return read_string(v, c.level);
      case 4: return read_string(v, c.source_format);
      case 5: return read_optional_string(v, c.loader);
      case 6: return read_optional_string(v, c.mc_version);
      default: return read_u32(v, c.count);
    }
  };
  if (value.is_array()) {
    if (value.size() != std::size(FIELDS))
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct SubmissionCandidateDto with 8 elements");
    for (std::size_t i = 0; i < std::size(FIELDS); ++i)
      if (auto r = read_field(i, value[i]); !r) return std::unexpected(r.error());
    return c;
  }
  if (!value.is_object())
    return std::unexpected("invalid type: " + describe_json_value(value) + ", expected struct SubmissionCandidateDto");
  for (std::size_t i = 0; i < std::size(FIELDS); ++i) {
    auto it = value.find(FIELDS[i]);
    if (it == value.end()) {
      if (i == 5 || i == 6) continue;  // loader and mc_version may be missing
      return std::unexpected("missing field `" + std::string(FIELDS[i]) + "`");
    }
    if (auto r = read_field(i, *it); !r) return std::unexpected(r.error());
  }
  return c;
}

std::vector<TemplateDto> template_dtos(std::span<const Template> templates, std::size_t limit) {
  std::vector<TemplateDto> out;
  out.reserve(std::min(templates.size(), limit));
  for (const Template& t : templates.first(std::min(templates.size(), limit))) {
    out.push_back({.template_hash = fingerprint_hex(t.hash),
                   .sample = t.sample,
                   .count = t.count,
                   .level = optional_owned(level_text(t.level)),
                   .attributed_mod = t.attributed_mod,
                   .first_seen = t.first_seen,
                   .last_seen = t.last_seen});
  }
  return out;
}

std::vector<FindingDto> finding_dtos(std::span<const Finding> findings) {
  std::vector<FindingDto> out;
  out.reserve(findings.size());
  for (const Finding& f : findings) {
    out.push_back({.id = f.id,
                   .confidence = std::string(confidence_text(f.confidence)),
                   .severity = std::string(finding_severity_text(f.severity)),
                   .title_en = f.title_en,
                   .title_de = f.title_de,
                   .recommendation_en = f.recommendation_en,
                   .recommendation_de = f.recommendation_de,
                   .event_count = f.event_count,
                   .first_line = f.first_line,
                   .last_line = f.last_line,
                   .attributed_mod = f.attributed_mod,
                   .sample_lines = f.sample_lines});
  }
  return out;
}

std::vector<ModInfoDto> mod_info_dtos(std::span<const ModInfo> mods) {
  std::vector<ModInfoDto> out;
  out.reserve(mods.size());
  for (const ModInfo& m : mods) {
    out.push_back({.id = m.id,
                   .display = m.display,
                   .version = m.version,
                   .loader = optional_owned(loader_text(m.loader)),
                   .file = m.file,
                   .events = 0,
                   .problem_events = 0});
  }
  return out;
}

RunSummary run_summary_dto(const RunRow& row) {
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
  out.templates_total = static_cast<std::uint32_t>(
      std::min<std::size_t>(record.templates.size(), std::numeric_limits<std::uint32_t>::max()));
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
