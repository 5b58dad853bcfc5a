// Wire records: every value the native side hands to the interface (command results, the progress event)
// and the body of a template submission, with their JSON form and the mappers from the engine's and the
// history's records.
//
// JSON form: one compact object per record, keys in declaration order, every key always present, an absent
// optional written as null. The records are plain values owned by whoever built them; the functions are
// pure and callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "logcore/compare.h"
#include "logcore/finding.h"
#include "logcore/fingerprint.h"
#include "logcore/mods_scan.h"
#include "logcore/store.h"

namespace nuvrel {

using Json = nlohmann::ordered_json;

// Most templates a run payload or a stored run carries; the total count is kept beside them.
inline constexpr std::size_t TEMPLATE_PAYLOAD_CUT = 500;

inline constexpr std::string_view SUBMISSION_SCHEMA = "zarn.log-signature.v1";

struct TemplateDto {
  std::string template_hash;  // 16 lower-case hexadecimal digits
  std::string sample;
  std::uint32_t count = 0;
  std::optional<std::string> level;
  std::optional<std::string> attributed_mod;
  std::uint32_t first_seen = 0;
  std::uint32_t last_seen = 0;
  bool operator==(const TemplateDto&) const = default;
};

struct FindingDto {
  std::string id;
  std::string confidence;
  std::string severity;
  std::string title_en;
  std::optional<std::string> title_de;
  std::optional<std::string> recommendation_en;
  std::optional<std::string> recommendation_de;
  std::uint32_t event_count = 0;
  std::uint32_t first_line = 0;
  std::uint32_t last_line = 0;
  std::optional<std::string> attributed_mod;
  std::vector<std::string> sample_lines;
  bool operator==(const FindingDto&) const = default;
};

struct ModInfoDto {
  std::string id;  // mod id, or a resource namespace
  std::optional<std::string> display;
  std::optional<std::string> version;
  std::optional<std::string> loader;
  std::optional<std::string> file;
  std::uint32_t events = 0;
  std::uint32_t problem_events = 0;
  bool operator==(const ModInfoDto&) const = default;
};

struct RunPayload {
  std::int64_t run_id = 0;
  std::string label;
  std::string source_file;
  std::optional<std::string> format;
  std::optional<std::string> loader;
  std::optional<std::string> mc_version;
  bool degraded = false;
  bool mods_scanned = false;
  std::uint32_t templates_total = 0;
  std::vector<TemplateDto> templates;
  std::vector<FindingDto> findings;
  std::vector<ModInfoDto> mods;
  std::vector<std::string> mods_warnings;
};

struct AnalysisResponse {
  std::vector<RunPayload> runs;
};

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

struct LogCandidate {
  std::string path;
  std::string name;
  std::string folder;
  std::int64_t modified_at = 0;
  std::uint64_t size_bytes = 0;
};

struct ProgressEventPayload {
  float value = 0;
  std::string phase;
  std::string file;
};

struct SubmissionCandidateDto {
  std::string schema;
  std::string template_hash;
  std::string template_text;  // "template" on the wire
  std::string level;
  std::string source_format;
  std::optional<std::string> loader;
  std::optional<std::string> mc_version;
  std::uint32_t count = 0;
  bool operator==(const SubmissionCandidateDto&) const = default;
};

struct SubmitRejection {
  std::string template_hash;
  std::uint16_t status = 0;  // 0: refused before sending, or no answer
  std::string reason;
};

struct SubmitResult {
  std::uint32_t sent = 0;
  std::vector<SubmitRejection> rejected;
};

// JSON values of the records, keys in declaration order. Found by argument-dependent lookup, so
// `Json j = records;` works for records and lists of them.
void to_json(Json& j, const TemplateDto& r);
void to_json(Json& j, const FindingDto& r);
void to_json(Json& j, const ModInfoDto& r);
void to_json(Json& j, const RunPayload& r);
void to_json(Json& j, const AnalysisResponse& r);
void to_json(Json& j, const RunSummary& r);
void to_json(Json& j, const StoredRun& r);
void to_json(Json& j, const TemplateDelta& r);
void to_json(Json& j, const Comparison& r);
void to_json(Json& j, const ReportDto& r);
void to_json(Json& j, const LogCandidate& r);
void to_json(Json& j, const SubmissionCandidateDto& r);
void to_json(Json& j, const SubmitRejection& r);
void to_json(Json& j, const SubmitResult& r);

// Compact JSON text of a value: no white space; quotation mark and reverse solidus escaped, \b \t \n \f \r,
// other characters below U+0020 as \u00xx (lower-case), everything else as UTF-8. Error: the writer's
// description, when a text is not valid UTF-8.
std::expected<std::string, std::string> wire_text(const Json& value);

// The shortest decimal text that reads back as the same single-precision value, with ".0" appended when it
// would otherwise look like an integer (1.0, 0.02, 0.0066666664); "null" when the value is not finite.
std::string float_text(float value);

// The progress event's payload as compact JSON text. The float needs its own form (the JSON library would
// write it widened to double), so this record has no `to_json`.
std::string progress_payload_text(const ProgressEventPayload& payload);

// Reads one submission candidate from the interface's JSON: an object (unknown keys ignored; `loader` and
// `mc_version` may be missing or null; `count` a whole number 0..4294967295) or an array of exactly eight
// elements in field order. Error: one line, e.g. "missing field `template`",
// "invalid length 7, expected struct SubmissionCandidateDto with 8 elements".
std::expected<SubmissionCandidateDto, std::string> submission_candidate_from_json(const Json& value);

// A JSON value described for an error text: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// Mappers from the engine's records. Each copies its input.
// The first min(size, limit) templates in list order.
std::vector<TemplateDto> template_dtos(std::span<const Template> templates, std::size_t limit);
std::vector<FindingDto> finding_dtos(std::span<const Finding> findings);
// `events` and `problem_events` are 0; the analysis fills them.
std::vector<ModInfoDto> mod_info_dtos(std::span<const ModInfo> mods);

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
