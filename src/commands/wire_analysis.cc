#include "commands/wire_analysis.h"

#include <algorithm>

namespace nuvrel {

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

std::string progress_payload_text(const ProgressEventPayload& payload) {
  // The two texts come from our own paths (valid UTF-8 by construction), so writing cannot fail; the
  // replacing handler keeps that true even for a stray byte.
  auto text = [](const std::string& s) {
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  return "{\"value\":" + float_text(payload.value) + ",\"phase\":" + text(payload.phase) +
         ",\"file\":" + text(payload.file) + "}";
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

}  // namespace nuvrel
