// Wire records of the template submission: the candidate (also the body sent) and the result of a send,
// with the reader of a candidate from the interface's JSON.
//
// JSON form and ownership as in wire.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/wire.h"

namespace nuvrel {

inline constexpr std::string_view SUBMISSION_SCHEMA = "zarn.log-signature.v1";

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

void to_json(Json& j, const SubmissionCandidateDto& r);
void to_json(Json& j, const SubmitRejection& r);
void to_json(Json& j, const SubmitResult& r);

// Reads one submission candidate from the interface's JSON: an object (unknown keys ignored; `loader` and
// `mc_version` may be missing or null; `count` a whole number 0..4294967295) or an array of exactly eight
// elements in field order. Error: one line, e.g. "missing field `template`",
// "invalid length 7, expected struct SubmissionCandidateDto with 8 elements".
std::expected<SubmissionCandidateDto, std::string> submission_candidate_from_json(const Json& value);

}  // namespace nuvrel
