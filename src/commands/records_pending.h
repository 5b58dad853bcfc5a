// Stand-ins for the wire records used by discovery and submission until src/commands/wire.h is merged;
// this header is deleted then and its includes point at wire.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nuvrel {

struct LogCandidate {
  std::string path;
  std::string name;
  std::string folder;
  std::int64_t modified_at = 0;
  std::uint64_t size_bytes = 0;
};

struct SubmissionCandidateDto {
  std::string schema;
  std::string template_hash;
  std::string template_;
  std::string level;
  std::string source_format;
  std::optional<std::string> loader;
  std::optional<std::string> mc_version;
  std::uint32_t count = 0;
};

struct SubmitRejection {
  std::string template_hash;
  std::uint16_t status = 0;
  std::string reason;
};

struct SubmitResult {
  std::uint32_t sent = 0;
  std::vector<SubmitRejection> rejected;
};

}  // namespace nuvrel
