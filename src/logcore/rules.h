// The rule book: known problems with their patterns and bilingual texts; the YAML rule-file format, its
// validation, merging by id, and loading the embedded default book plus the rule files of the rules folders.
// A RuleBook is a plain value owned by whoever asked for it; nothing is cached. Every function here keeps no
// state and may run on any thread; load_rule_book touches the file system only to list the rules folders and
// read their rule files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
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

// Rule files larger than this are refused unread, so a hostile file cannot fill memory.
inline constexpr std::uintmax_t MAX_RULE_FILE_BYTES = 16u << 20;

// The embedded default rule book's YAML text, compiled into the program from default_rules.yml.
std::string_view default_rule_book_text();
// The bytes of the default book as compiled into the program.
std::span<const unsigned char> embedded_default_rules();

// Reads and validates one rule-book text (a leading byte-order mark is dropped once). The rules keep the
// order of the text and every text stays as written. Errors, the first fault found:
//   "invalid rules file: <description>" for any fault of form: the reader's own texts (read_yaml: no
//     document or several, YAML syntax, aliases, the caps), or "<key path>: <fault> at line L column C" where
//     <key path> is like "rules[2].diagnosis.en" (empty for the top) and <fault> one of "missing key '<k>'",
//     "duplicate key '<k>'" (any key repeated in a mapping of the form, known or not), "expected a mapping|a
//     sequence|a text, found a scalar|a sequence|a mapping", "unknown value '<text>', expected 'fatal' or
//     'conflict'" (or 'confirmed' or 'heuristic'), "expected 'fatal' or 'conflict', found a mapping",
//     "tag '!fatal' takes no value, found '<text>'", "a value tagged !!null must be ~, null, Null or NULL,
//     found '<text>'";
//   "unsupported rules schema '<found>' (expected 'nuvrel.log-analyzer.rules.v1')";
//   then per rule in text order: "rule with empty id", "duplicate rule id '<id>'",
//   "rule '<id>' has no match_any patterns", "rule '<id>' has an empty pattern".
std::expected<RuleBook, std::string> parse_rule_book(std::string_view text);

// Merges books, earliest first: a later rule replaces an earlier one of the same id whole. The result has
// the schema RULES_SCHEMA and its rules in ascending byte order of their ids; input schemas are not read.
RuleBook merge_rule_books(std::span<const RuleBook> books);

// The embedded default book merged with every valid rule file of the folders, in folder order and within a
// folder in path order (path_less). Only direct entries for which is_rule_file holds are taken. A folder
// that cannot be listed is skipped silently; a rule file that cannot be read (not a regular file, larger than
// MAX_RULE_FILE_BYTES, not UTF-8, an I/O error) or is refused by parse_rule_book leaves one line
// "rules file <path>: <error>\n" on `errors` (control characters but the tab, in the path too, shown as "?")
// and contributes nothing. Never fails; a fault of the embedded book is a fault of the build: the line
// "embedded default rules are invalid: <error>" goes to `errors` and the process aborts.
RuleBook load_rule_book(std::span<const std::filesystem::path> folders, std::ostream& errors);
// The same, with the lines going to standard error.
RuleBook load_rule_book(std::span<const std::filesystem::path> folders);

// True when the file name's extension is exactly "yml" or "yaml" (letter case significant). ".yml" has no
// extension, "a." an empty one. The kind of the entry is not looked at.
bool is_rule_file(const std::filesystem::path& path);

}  // namespace nuvrel
