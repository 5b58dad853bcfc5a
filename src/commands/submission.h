// Sending the message templates the user chose to contribute to the submission server: one HTTPS POST per
// candidate, strictly one after another; the only place where analysis data leaves the machine.
//
// Requests are HTTPS only and follow no redirects; an error answer's body is read up to 64 KiB. Nothing is
// stored locally. Each call builds its own client, so calls share nothing and may run on any thread
// (libcurl's global initialisation must have happened before, as `main` does it).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "commands/candidates.h"
#include "commands/wire_submission.h"

namespace nuvrel {

inline constexpr std::size_t MAX_CANDIDATES_PER_SUBMISSION = 25;
inline constexpr std::size_t MAX_SUBMITTED_TEMPLATE_BYTES = 512;
inline constexpr std::size_t MAX_ERROR_BODY_BYTES = 64 * 1024;
inline constexpr const char* SUBMISSION_PATH = "/api/log-signatures";

// Where and how to send.
struct SubmissionTarget {
  std::string base_address;            // "https://host[:port]"; the path above is appended
  std::optional<std::string> ca_file;  // trust only this bundle instead of the system roots
  std::chrono::milliseconds timeout = std::chrono::seconds(15);  // total per request
};

// True when the candidate may be sent: a 16-byte hash, a template of 1 to 512 bytes, a count of 1 to 10000.
bool is_sendable_candidate(const SubmissionCandidateDto& candidate);

// The request body: the candidate as compact JSON, its eight keys in record order, absent texts as null.
std::string submission_body(const SubmissionCandidateDto& candidate);

// Posts every valid candidate in order. 202 counts as sent; an invalid candidate is rejected locally
// (status 0, "invalid candidate"); a transport failure gives status 0 and its text; any other status gives
// that status and the answer's body as text. Per-candidate failures never stop the loop.
// Errors: "no candidates to submit", "too many candidates (max 25 per submission)", "http client: {e}".
std::expected<SubmitResult, std::string> submit_signatures(std::span<const SubmissionCandidateDto> candidates,
                                                           const SubmissionTarget& target);

}  // namespace nuvrel
