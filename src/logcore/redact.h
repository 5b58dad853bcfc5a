// Redaction of IPv4 addresses, UUIDs, paths and player names, with per-kind counts.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct RedactionOptions {
  bool ips = false;
  bool uuids = false;
  bool paths = false;
  bool players = false;
};

struct RedactionResult {
  std::string text;
  // Kind ("ip", "path", "player", "uuid") to number of replacements; only kinds with at least one.
  std::map<std::string, std::uint64_t, std::less<>> counts;
};

}  // namespace nuvrel
