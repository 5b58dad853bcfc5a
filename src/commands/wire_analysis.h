// Wire records of the analysis: the run payload with its templates, findings and mods rows, the answer of
// the analysis command and the progress event, with the mappers from the engine's records.
//
// JSON form and ownership as in wire.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/wire.h"
#include "logcore/finding.h"
#include "logcore/fingerprint.h"
#include "logcore/mods_scan.h"

namespace nuvrel {

// Most templates a run payload or a stored run carries; the total count is kept beside them.
inline constexpr std::size_t TEMPLATE_PAYLOAD_CUT = 500;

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

struct ProgressEventPayload {
  float value = 0;
  std::string phase;
  std::string file;
};

// From an rvalue the texts are moved into the value rather than copied.
void to_json(Json& j, const TemplateDto& r);
void to_json(Json& j, TemplateDto&& r);
void to_json(Json& j, const FindingDto& r);
void to_json(Json& j, FindingDto&& r);
void to_json(Json& j, const ModInfoDto& r);
void to_json(Json& j, ModInfoDto&& r);
void to_json(Json& j, const RunPayload& r);
void to_json(Json& j, RunPayload&& r);
void to_json(Json& j, const AnalysisResponse& r);
void to_json(Json& j, AnalysisResponse&& r);

// The progress event's payload as compact JSON text. The float needs its own form (the JSON library would
// write it widened to double), so this record has no `to_json`.
std::string progress_payload_text(const ProgressEventPayload& payload);

// Mappers from the engine's records. Each copies its input unless told otherwise.
// The first min(size, limit) templates in list order.
std::vector<TemplateDto> template_dtos(std::span<const Template> templates, std::size_t limit);
std::vector<FindingDto> finding_dtos(std::span<const Finding> findings);
// The same, moving the findings' texts.
std::vector<FindingDto> finding_dtos(std::vector<Finding>&& findings);
// `events` and `problem_events` are 0; the analysis fills them.
std::vector<ModInfoDto> mod_info_dtos(std::span<const ModInfo> mods);

}  // namespace nuvrel
