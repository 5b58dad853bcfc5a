// The rule book: known problems with their patterns and bilingual texts; the YAML rule-file format, its
// validation, merging by id, and loading the embedded default book plus the rule files of the rules folders.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

inline constexpr std::string_view RULES_SCHEMA = "nuvrel.log-analyzer.rules.v1";

enum class RuleSeverity { fatal, conflict };
enum class Confidence { confirmed, heuristic };

// "confirmed", "heuristic".
std::string_view confidence_text(Confidence confidence);

struct LocalizedText {
  std::string en;
  std::optional<std::string> de;  // absent and empty differ
  bool operator==(const LocalizedText&) const = default;
};

struct Rule {
  std::string id;
  RuleSeverity severity = RuleSeverity::conflict;
  Confidence confidence = Confidence::confirmed;
  std::vector<std::string> match_any;  // plain texts, stored exactly as written
  LocalizedText diagnosis;
  std::optional<LocalizedText> recommendation;
  bool operator==(const Rule&) const = default;
};

struct RuleBook {
  std::string schema;
  std::vector<Rule> rules;  // text order when parsed; ascending id when merged
  bool operator==(const RuleBook&) const = default;
};

}  // namespace nuvrel
