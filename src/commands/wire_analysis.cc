/*
 * Maps the engine's templates, findings and mods to wire records and writes those records as JSON.
 * Each `to_json` pair shares one writer template, which copies from an lvalue and moves from an
 * rvalue; `array_of` carries that choice down into nested records. `Json` keeps insertion order,
 * so the order of assignments in a writer is the order of keys on the wire.
 */
#include "commands/wire_analysis.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace nuvrel {

namespace {

// The records below are written from an lvalue by copying their texts and from an rvalue by moving them: a
// finding's samples and texts can be as long as the log's lines, and the analysis hands its records over.
template <typename Items>
Json array_of(Items&& items) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  Json array = Json::array();
  for (auto& item : items) {
    // `Items` is a reference type only when the caller passed an lvalue. `item` itself is an
    // lvalue either way, so moving has to be asked for; `Json` then picks the rvalue `to_json` of
    // the element.
    if constexpr (std::is_lvalue_reference_v<Items>) {
      array.push_back(Json(item));
    } else {
      array.push_back(Json(std::move(item)));
    }
  }
  return array;
}

// Forwarding `r` repeatedly is sound because each use moves out just the one member it names; the
// others stay intact. The same holds for the writers below.
template <typename R>
void write_template(Json& j, R&& r) {
  j = Json::object();
  j["template_hash"] = std::forward<R>(r).template_hash;
  j["sample"] = std::forward<R>(r).sample;
  j["count"] = r.count;
  j["level"] = optional_text(std::forward<R>(r).level);
  j["attributed_mod"] = optional_text(std::forward<R>(r).attributed_mod);
  j["first_seen"] = r.first_seen;
  j["last_seen"] = r.last_seen;
}

template <typename R>
void write_finding(Json& j, R&& r) {
  j = Json::object();
  j["id"] = std::forward<R>(r).id;
  j["confidence"] = std::forward<R>(r).confidence;
  j["severity"] = std::forward<R>(r).severity;
  j["title_en"] = std::forward<R>(r).title_en;
  // The forwarded member selects the copying or the moving overload of `optional_text`.
  j["title_de"] = optional_text(std::forward<R>(r).title_de);
  j["recommendation_en"] = optional_text(std::forward<R>(r).recommendation_en);
  j["recommendation_de"] = optional_text(std::forward<R>(r).recommendation_de);
  j["event_count"] = r.event_count;
  j["first_line"] = r.first_line;
  j["last_line"] = r.last_line;
  j["attributed_mod"] = optional_text(std::forward<R>(r).attributed_mod);
  j["sample_lines"] = array_of(std::forward<R>(r).sample_lines);
}

template <typename R>
void write_mod_info(Json& j, R&& r) {
  j = Json::object();
  j["id"] = std::forward<R>(r).id;
  j["display"] = optional_text(std::forward<R>(r).display);
  j["version"] = optional_text(std::forward<R>(r).version);
  j["loader"] = optional_text(std::forward<R>(r).loader);
  j["file"] = optional_text(std::forward<R>(r).file);
  j["events"] = r.events;
  j["problem_events"] = r.problem_events;
}

template <typename R>
void write_run(Json& j, R&& r) {
  j = Json::object();
  j["run_id"] = r.run_id;
  j["label"] = std::forward<R>(r).label;
  j["source_file"] = std::forward<R>(r).source_file;
  j["format"] = optional_text(std::forward<R>(r).format);
  j["loader"] = optional_text(std::forward<R>(r).loader);
  j["mc_version"] = optional_text(std::forward<R>(r).mc_version);
  j["degraded"] = r.degraded;
  j["mods_scanned"] = r.mods_scanned;
  j["templates_total"] = r.templates_total;
  // Forwarding the list lets a moved payload give up the texts inside its templates, findings and
  // mods too, not just its own strings.
  j["templates"] = array_of(std::forward<R>(r).templates);
  j["findings"] = array_of(std::forward<R>(r).findings);
  j["mods"] = array_of(std::forward<R>(r).mods);
  j["mods_warnings"] = array_of(std::forward<R>(r).mods_warnings);
}

}  // namespace

void to_json(Json& j, const TemplateDto& r) { write_template(j, r); }
// The named parameter `r` is an lvalue here, so without `std::move` the writer would copy.
void to_json(Json& j, TemplateDto&& r) { write_template(j, std::move(r)); }
void to_json(Json& j, const FindingDto& r) { write_finding(j, r); }
void to_json(Json& j, FindingDto&& r) { write_finding(j, std::move(r)); }
void to_json(Json& j, const ModInfoDto& r) { write_mod_info(j, r); }
void to_json(Json& j, ModInfoDto&& r) { write_mod_info(j, std::move(r)); }
void to_json(Json& j, const RunPayload& r) { write_run(j, r); }
void to_json(Json& j, RunPayload&& r) { write_run(j, std::move(r)); }

void to_json(Json& j, const AnalysisResponse& r) {
  j = Json::object();
  j["runs"] = array_of(r.runs);
}

// `std::move` makes `array_of` take the runs as an rvalue; a plain `r.runs` would copy every run
// with its texts.
void to_json(Json& j, AnalysisResponse&& r) {
  j = Json::object();
  j["runs"] = array_of(std::move(r.runs));
}

std::string progress_payload_text(const ProgressEventPayload& payload) {
  // The two texts come from our own paths (valid UTF-8 by construction), so writing cannot fail; the
  // replacing handler keeps that true even for a stray byte.
  auto text = [](const std::string& s) {
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  // Joined by hand so that the value keeps its single-precision form: 0.02f is written as 0.02,
  // while the widened double would read 0.019999999552965164. `text` supplies the quotes and
  // escapes, for example {"value":0.02,"phase":"read","file":"a.log"}.
  return "{\"value\":" + float_text(payload.value) + ",\"phase\":" + text(payload.phase) +
         ",\"file\":" + text(payload.file) + "}";
}

std::vector<TemplateDto> template_dtos(std::span<const Template> templates, std::size_t limit) {
  std::vector<TemplateDto> out;
  out.reserve(std::min(templates.size(), limit));
  // `first` requires a count within the span, hence the clamp: 3 templates with a limit of 500
  // give 3, and 700 give 500.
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

namespace {

// Copies or moves the texts depending on how `f` is passed; confidence and severity are turned
// into newly built strings in both cases.
template <typename F>
FindingDto finding_dto(F&& f) {
  return {.id = std::forward<F>(f).id,
          .confidence = std::string(confidence_text(f.confidence)),
          .severity = std::string(finding_severity_text(f.severity)),
          .title_en = std::forward<F>(f).title_en,
          .title_de = std::forward<F>(f).title_de,
          .recommendation_en = std::forward<F>(f).recommendation_en,
          .recommendation_de = std::forward<F>(f).recommendation_de,
          .event_count = f.event_count,
          .first_line = f.first_line,
          .last_line = f.last_line,
          .attributed_mod = std::forward<F>(f).attributed_mod,
          .sample_lines = std::forward<F>(f).sample_lines};
}

}  // namespace

std::vector<FindingDto> finding_dtos(std::span<const Finding> findings) {
  std::vector<FindingDto> out;
  out.reserve(findings.size());
  for (const Finding& f : findings) out.push_back(finding_dto(f));
  return out;
}

// The caller's vector keeps its elements, but their texts have been moved from and should not be
// read afterwards.
std::vector<FindingDto> finding_dtos(std::vector<Finding>&& findings) {
  std::vector<FindingDto> out;
  out.reserve(findings.size());
  // `f` is a named lvalue, so it needs `std::move` to reach the moving form of `finding_dto`.
  for (Finding& f : findings) out.push_back(finding_dto(std::move(f)));
  return out;
}

// The input is only read; a loader without a text becomes an absent optional, written as null.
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
