/*
 * Maps a finding's severity to its lower-case word; a value outside the enumerators also yields
 * "conflict".
 */
#include "logcore/findings.h"

namespace nuvrel {

std::string_view finding_severity_text(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::fatal: return "fatal";
    case FindingSeverity::unverified: return "unverified";
    case FindingSeverity::conflict: break;
  }
  return "conflict";
}

}  // namespace nuvrel
