/*
 * Gives the fixed text of a finding's severity, falling back to "unverified" for values outside
 * the enumeration.
 */
#include "logcore/finding.h"

namespace nuvrel {

std::string_view finding_severity_text(FindingSeverity severity) {
  switch (severity) {
    case FindingSeverity::fatal:
      return "fatal";
    case FindingSeverity::conflict:
      return "conflict";
    case FindingSeverity::unverified:
      return "unverified";
  }
  return "unverified";
}

}  // namespace nuvrel
