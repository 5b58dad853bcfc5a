#include "commands/candidates.h"

#include <algorithm>

#include "logcore/pattern_set.h"
#include "logcore/patterns.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

// The first `limit` characters of a valid UTF-8 text.
std::string first_chars(std::string text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size() && chars < limit; ++chars) pos += decode_utf8_at(text, pos).len;
  text.resize(pos);
  return text;
}

}  // namespace

std::vector<SubmissionCandidateDto> build_submission_candidates(const StoredRunRecord& run, const RuleBook& rules,
                                                                std::optional<std::uint64_t> top) {
  // Every pattern of every rule, whatever its severity and confidence; any hit explains the template.
  std::vector<GroupedPattern> patterns;
  for (const Rule& rule : rules.rules)
    for (const std::string& pattern : rule.match_any) patterns.push_back({pattern, 0});
  const PatternSet explained(patterns);  // lower-cases the patterns once per call
  PatternScratch scratch;
  std::vector<std::uint32_t> hits;

  const std::string source_format(run.summary.format ? format_text(*run.summary.format) : "generic");
  std::optional<std::string> loader;
  if (auto text = loader_text(run.summary.loader)) loader = std::string(*text);

  std::vector<SubmissionCandidateDto> candidates;
  for (const TemplateRow& row : run.templates) {
    if (!is_problem_level(row.level)) continue;
    explained.find_groups(row.sample, scratch, hits);
    if (!hits.empty()) continue;
    candidates.push_back(SubmissionCandidateDto{
        .schema = std::string(SUBMISSION_SCHEMA),
        .template_hash = row.template_hash,
        .template_text = first_chars(normalize_message(row.sample), CANDIDATE_TEMPLATE_CHARS),
        .level = std::string(*level_text(row.level)),
        .source_format = source_format,
        .loader = loader,
        .mc_version = run.summary.mc_version,
        .count = std::min(row.count, SUBMISSION_COUNT_CAP),
    });
  }

  // The cap can make counts equal; the hash then decides.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const SubmissionCandidateDto& a, const SubmissionCandidateDto& b) {
                     if (a.count != b.count) return a.count > b.count;
                     return a.template_hash < b.template_hash;
                   });
  const std::uint64_t keep = top.value_or(DEFAULT_CANDIDATE_TOP);
  if (candidates.size() > keep) candidates.resize(static_cast<std::size_t>(keep));
  return candidates;
}

}  // namespace nuvrel
