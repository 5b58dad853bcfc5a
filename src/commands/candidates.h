// The templates of a stored run that the user may contribute: problem-level templates that no rule of the
// current book explains, normalised and ready to preview and send.
//
// Pure; callable from any thread. Opening the history and loading the rule book are the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/wire_submission.h"
#include "logcore/rules.h"
#include "logcore/store.h"

namespace nuvrel {

inline constexpr std::uint64_t DEFAULT_CANDIDATE_TOP = 10;
inline constexpr std::uint32_t SUBMISSION_COUNT_CAP = 10000;
// Longest candidate template, in characters (Unicode scalar values).
inline constexpr std::size_t CANDIDATE_TEMPLATE_CHARS = 500;

// Every template of `run` at level fatal, error or warn whose sample contains none of the rule patterns
// (both sides lower-cased in full), as a candidate: normalised sample cut to at most 500 characters and 512
// bytes (whole characters), count capped at 10000, format "generic" when the run has none. Only candidates
// that `is_sendable_candidate` accepts are offered. Ordered by capped count descending, then hash
// ascending; at most `top` of them (10 when absent).
std::vector<SubmissionCandidateDto> build_submission_candidates(const StoredRunRecord& run, const RuleBook& rules,
                                                                std::optional<std::uint64_t> top);

}  // namespace nuvrel
