// Wire record of the recent-log discovery: one log file candidate.
//
// JSON form and ownership as in wire.h.
#pragma once

#include <cstdint>
#include <string>

#include "commands/wire.h"

namespace nuvrel {

struct LogCandidate {
  std::string path;
  std::string name;
  std::string folder;
  std::int64_t modified_at = 0;
  std::uint64_t size_bytes = 0;
};

void to_json(Json& j, const LogCandidate& r);

}  // namespace nuvrel
