#include "commands/candidates.h"

#include <algorithm>

#include "commands/submission.h"
#include "logcore/pattern_set.h"
#include "logcore/patterns.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

// The longest prefix of whole characters that has at most 500 characters and at most 512 bytes: 500
// characters alone can exceed what the submission sends, and an offered candidate must be sendable.
std::string candidate_template(std::string text) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size() && chars < CANDIDATE_TEMPLATE_CHARS; ++chars) {
    const std::size_t next = pos + decode_utf8_at(text, pos).len;
    if (next > MAX_SUBMITTED_TEMPLATE_BYTES) break;
    pos = next;
  }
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
    SubmissionCandidateDto candidate{
        .schema = std::string(SUBMISSION_SCHEMA),
        .template_hash = row.template_hash,
        .template_text = candidate_template(normalize_message(row.sample)),
        .level = std::string(*level_text(row.level)),
        .source_format = source_format,
        .loader = loader,
        .mc_version = run.summary.mc_version,
        .count = std::min(row.count, SUBMISSION_COUNT_CAP),
    };
    // Never offer what the submission would refuse (an empty template, a count of 0, a hash changed
    // outside the program).
    if (is_sendable_candidate(candidate)) candidates.push_back(std::move(candidate));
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
