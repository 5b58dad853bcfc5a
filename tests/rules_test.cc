/*
 * Checks how YAML rule files become a RuleBook: parse_rule_book reads one text, merge_rule_books
 * joins several books by rule id, and load_rule_book lays the rule files of the given folders over
 * the built-in default book. Parsing reports a single fault, looking at the form of the YAML
 * first, then at the schema, then at the rules one by one. The tables pair a text with the exact
 * rules or the exact error, position included. The folder tests write real files below the
 * temporary directory and compare what reaches the error stream, where a refused file leaves one
 * line and does not stop the others.
 */
#include "logcore/rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

const std::string HEAD = "schema: nuvrel.log-analyzer.rules.v1\nrules:\n";

// A book of the given rule items.
std::string book(std::string_view rules) { return HEAD + std::string(rules); }

// Severity, confidence, the German text and the recommendation stay at the defaults of Rule. The
// result therefore doubles as the expected rule for YAML that leaves those keys out.
Rule make_rule(std::string id, std::vector<std::string> patterns, std::string en) {
  Rule r;
  r.id = std::move(id);
  r.match_any = std::move(patterns);
  r.diagnosis.en = std::move(en);
  return r;
}

// Keeps the order of the book, so that a comparison checks the sequence as well as the set of ids.
std::vector<std::string> ids_of(const RuleBook& b) {
  std::vector<std::string> ids;
  for (const Rule& r : b.rules) ids.push_back(r.id);
  return ids;
}

// In the order of the book's text, which is not the sorted order load_rule_book returns. The fixed
// indices in the next test count along this list from 0: 7 is "out-of-memory" and 24 is
// "crash-report-prepared".
const std::vector<std::string> DEFAULT_IDS = {
    "mixin-apply-failed",        "mixin-injection-failed",     "missing-dependency",
    "duplicate-mod-id",          "duplicate-registry",         "invalid-mod-file",
    "java-version-mismatch",     "out-of-memory",              "recipe-parse-failed",
    "missing-content-reference", "tag-references-missing",     "biome-reference-missing",
    "model-loader-missing",      "loot-table-parse-failed",    "blockstate-model-missing",
    "mixin-overwrite-conflict",  "connector-compat-warning",   "entity-attributes-missing",
    "spawn-category-mismatch",   "resource-file-missing",      "server-overloaded",
    "shader-block-missing",      "missing-sound-event",        "deprecated-entity-attributes",
    "crash-report-prepared",     "invalid-pack-file",
};

TEST(DefaultBook, ParsesToItsTwentySixRulesInOrder) {
  auto parsed = parse_rule_book(default_rule_book_text());
  // Stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->schema, RULES_SCHEMA);
  EXPECT_EQ(ids_of(*parsed), DEFAULT_IDS);
  int fatal = 0, heuristic = 0;
  std::size_t patterns = 0;
  for (const Rule& r : parsed->rules) {
    // Each comparison adds 0 or 1, which turns these sums into counts of matching rules.
    fatal += r.severity == RuleSeverity::fatal;
    heuristic += r.confidence == Confidence::heuristic;
    patterns += r.match_any.size();
    EXPECT_TRUE(r.diagnosis.de && !r.diagnosis.de->empty()) << r.id;
    // An ASSERT, unlike the check before it, because the next line dereferences the
    // recommendation.
    ASSERT_TRUE(r.recommendation) << r.id;
    EXPECT_TRUE(r.recommendation->de && !r.recommendation->de->empty()) << r.id;
  }
  EXPECT_EQ(fatal, 2);
  // 26 rules minus 2 fatal ones leaves 24. The subtraction is done in an unsigned type, hence the
  // suffix on the expected value.
  EXPECT_EQ(parsed->rules.size() - fatal, 24u);
  EXPECT_EQ(heuristic, 6);
  EXPECT_EQ(parsed->rules.size() - heuristic, 20u);
  EXPECT_EQ(patterns, 59u);

  // Texts exactly as the book writes them: trailing spaces, three dots, non-ASCII, the book's own typos.
  const auto& rules = parsed->rules;
  // The trailing space belongs to the pattern. Trimming patterns while reading, or stripping line
  // ends in the book, would change what the rule matches.
  EXPECT_EQ(rules[2].match_any.back(), "requires mod ");
  EXPECT_EQ(rules[8].match_any[1], "error parsing recipe ");
  EXPECT_EQ(rules[5].match_any[2], "file ... is not a valid");
  EXPECT_EQ(rules[9].match_any[1], "unknown item '");
  EXPECT_EQ(rules[7].severity, RuleSeverity::fatal);
  EXPECT_EQ(rules[7].diagnosis.de, "Der Speicher der Spielumgebung ist erschöpft. Zu wenig RAM zugewiesen, sehr "
                                   "grosse Modpacks oder ein Memory-Leak.");
  EXPECT_EQ(rules[7].recommendation->de, "Zugewiesenen RAM im Launcher erhoehen, clientseitige Mods reduzieren oder "
                                         "Leak-verdchtige Mods identifizieren.");
  EXPECT_NE(rules[12].diagnosis.de->find("aber die Registrierung fehltschlaegt oder"), std::string::npos);
  EXPECT_EQ(rules[18].recommendation->de, "Verifizierter Inhaltsfehler: Dem Mod mit der Entity melden; neuere Version "
                                          "pruefen.");
  EXPECT_EQ(rules[24].severity, RuleSeverity::fatal);
  EXPECT_EQ(rules[15].confidence, Confidence::heuristic);
  EXPECT_EQ(confidence_text(rules[15].confidence), "heuristic");
  EXPECT_EQ(confidence_text(rules[0].confidence), "confirmed");
}

TEST(ParseRuleBook, ReadsTheValueForms) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<Rule> rules;
  };
  // An empty German text is a value of its own and differs from having none, which is what the
  // plain rule expects.
  Rule with_de = make_rule("r", {"p"}, "d");
  with_de.diagnosis.de = "";
  // A quoted or !!str-tagged tilde is the text "~"; only a plain one means that the German text is
  // absent.
  Rule tilde_de = make_rule("r", {"p"}, "d");
  tilde_de.diagnosis.de = "~";
  Rule fatal = make_rule("r", {"p"}, "d");
  fatal.severity = RuleSeverity::fatal;
  Rule heuristic = make_rule("r", {"p"}, "d");
  heuristic.confidence = Confidence::heuristic;
  Rule recommended = make_rule("r", {"p"}, "d");
  recommended.recommendation = LocalizedText{"do", "tun"};
  // Expected for both rows that choose severity and confidence by a YAML tag instead of a value.
  Rule tagged = make_rule("r", {"p"}, "d");
  tagged.severity = RuleSeverity::fatal;
  tagged.confidence = Confidence::heuristic;
  const Rule plain = make_rule("r", {"p"}, "d");

  // Null depends on the field. For the optional de and recommendation, a plain ~, null or nothing
  // at all means absent. For required texts the same spelling is kept as written, so "en: ~" gives
  // "~" and "id: 42" gives "42". A tag such as !fatal may stand alone or with a null or a quoted
  // empty text. Keys are compared with case, so "ID: 7" is an unknown key and is ignored.
  const Case cases[] = {
      {"defaults", book("- id: r\n  match_any: [p]\n  diagnosis: {en: d}\n"), {plain}},
      {"bom dropped once", "\xEF\xBB\xBF" + book("- {id: r, match_any: [p], diagnosis: {en: d}}\n"), {plain}},
      {"crlf and lf mixed", "schema: nuvrel.log-analyzer.rules.v1\r\nrules:\n- id: r\r\n  match_any: [p]\n"
                            "  diagnosis:\r\n    en: d\r\n", {plain}},
      {"empty rules", HEAD, {}},
      {"empty rules list", "schema: nuvrel.log-analyzer.rules.v1\nrules: []\n", {}},
      {"number id and tilde en", book("- {id: 42, match_any: [p], diagnosis: {en: ~}}\n"),
       {make_rule("42", {"p"}, "~")}},
      {"empty en", book("- {id: r, match_any: [p], diagnosis: {en: }}\n"), {make_rule("r", {"p"}, "")}},
      {"patterns as written", book("- {id: ' ', match_any: [' ', 'A...B', \"x\\ty\", ~], diagnosis: {en: d}}\n"),
       {make_rule(" ", {" ", "A...B", "x\ty", "~"}, "d")}},
      {"de quoted empty", book("- {id: r, match_any: [p], diagnosis: {en: d, de: ''}}\n"), {with_de}},
      {"de quoted tilde", book("- {id: r, match_any: [p], diagnosis: {en: d, de: '~'}}\n"), {tilde_de}},
      {"de str-tagged tilde", book("- {id: r, match_any: [p], diagnosis: {en: d, de: !!str ~}}\n"), {tilde_de}},
      {"de tilde", book("- {id: r, match_any: [p], diagnosis: {en: d, de: ~}}\n"), {plain}},
      {"de NULL", book("- {id: r, match_any: [p], diagnosis: {en: d, de: NULL}}\n"), {plain}},
      {"de nothing", book("- id: r\n  match_any: [p]\n  diagnosis:\n    en: d\n    de:\n"), {plain}},
      {"de null-tagged", book("- {id: r, match_any: [p], diagnosis: {en: d, de: !!null Null}}\n"), {plain}},
      {"recommendation null", book("- {id: r, match_any: [p], diagnosis: {en: d}, recommendation: null}\n"), {plain}},
      {"recommendation nothing", book("- id: r\n  match_any: [p]\n  diagnosis: {en: d}\n  recommendation:\n"),
       {plain}},
      {"recommendation given", book("- {id: r, match_any: [p], diagnosis: {en: d}, recommendation: {en: do, de: tun}}\n"),
       {recommended}},
      {"severity fatal", book("- {id: r, severity: fatal, match_any: [p], diagnosis: {en: d}}\n"), {fatal}},
      {"severity quoted", book("- {id: r, severity: \"fatal\", match_any: [p], diagnosis: {en: d}}\n"), {fatal}},
      {"confidence heuristic", book("- {id: r, confidence: heuristic, match_any: [p], diagnosis: {en: d}}\n"),
       {heuristic}},
      {"tags name the variants", book("- {id: r, severity: !fatal, confidence: !heuristic ~, match_any: [p], "
                                      "diagnosis: {en: d}}\n"), {tagged}},
      {"tag with quoted empty text", book("- {id: r, severity: !fatal '', confidence: !heuristic null, "
                                          "match_any: [p], diagnosis: {en: d}}\n"), {tagged}},
      {"unknown keys ignored anywhere", "x: {deep: [1, {y: [2]}]}\n" + book("- id: r\n  z: [[[1]]]\n  match_any: [p]\n"
                                        "  diagnosis: {en: d, w: {v: 1}}\n  ID: 7\n"), {plain}},
      {"collection keys ignored", book("- {id: r, [a]: 1, {b: 2}: 3, match_any: [p], diagnosis: {en: d}}\n"), {plain}},
      {"aliases", book("- {id: a, match_any: &m [p, q], diagnosis: &d {en: d}}\n- {id: b, match_any: *m, diagnosis: *d}\n"),
       {make_rule("a", {"p", "q"}, "d"), make_rule("b", {"p", "q"}, "d")}},
      {"text order kept", book("- {id: z, match_any: [p], diagnosis: {en: d}}\n- {id: a, match_any: [p], diagnosis: {en: d}}\n"),
       {make_rule("z", {"p"}, "d"), make_rule("a", {"p"}, "d")}},
  };
  // Rules are compared whole, so a field that is set although the text does not mention it fails
  // the case too.
  for (const Case& c : cases) {
    auto parsed = parse_rule_book(c.text);
    ASSERT_TRUE(parsed) << c.label << ": " << parsed.error();
    EXPECT_EQ(parsed->schema, RULES_SCHEMA) << c.label;
    EXPECT_EQ(parsed->rules, c.rules) << c.label;
  }
}

TEST(ParseRuleBook, RefusesWithTheFirstFault) {
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  // Prefix of the faults found while reading the YAML and its form. Errors from the later checks
  // on schema, ids and patterns come without it.
  const std::string I = "invalid rules file: ";
  // A value left out altogether counts as an empty collection, while a written ~ is a scalar:
  // "rules:" is accepted but "rules: ~" is refused, and an empty item lacks its 'id' while "- ~"
  // is not a mapping. Columns count from 1, so in "- {id: a, 'id': b" the second key is at column
  // 11. After the form, each rule is checked completely before the next one, its id before its
  // patterns: the third item of "repeated id" also has no patterns, yet the id is reported.
  const Case cases[] = {
      // The reader's faults.
      {"empty text", "", I + "no YAML document"},
      {"comments only", "# nothing\n", I + "no YAML document"},
      {"bom only", "\xEF\xBB\xBF", I + "no YAML document"},
      {"two documents", HEAD + "---\n" + HEAD, I + "more than one YAML document (the second begins at line 3 column 1)"},
      {"syntax", "schema: [\n", I + "did not find expected node content at line 2 column 1 (while parsing a flow node at line 2 column 1)"},
      {"root is a list", "- a\n", I + "expected a mapping, found a sequence at line 1 column 1"},
      {"root is a scalar", "text\n", I + "expected a mapping, found a scalar at line 1 column 1"},
      {"root is an empty document", "---\n", I + "missing key 'schema' at line 2 column 1"},
      {"no rules key", "schema: nuvrel.log-analyzer.rules.v1\n", I + "missing key 'rules' at line 1 column 1"},
      {"rules null", "schema: nuvrel.log-analyzer.rules.v1\nrules: ~\n", I + "rules: expected a sequence, found a scalar at line 2 column 8"},
      {"schema a list", "schema: [a]\nrules:\n", I + "schema: expected a text, found a sequence at line 1 column 9"},
      {"repeated top key", HEAD + "rules:\n", I + "duplicate key 'rules' at line 3 column 1"},
      {"repeated key, quoted and plain", book("- {id: a, 'id': b, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0]: duplicate key 'id' at line 3 column 11"},
      {"repeated unknown key", book("- {id: a, x: 1, x: 2, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0]: duplicate key 'x' at line 3 column 17"},
      {"repeated key in a text", book("- {id: a, match_any: [p], diagnosis: {en: d, en: e}}\n"),
       I + "rules[0].diagnosis: duplicate key 'en' at line 3 column 46"},
      {"empty rule item", book("-\n"), I + "rules[0]: missing key 'id' at line 3 column 2"},
      {"null rule item", book("- ~\n"), I + "rules[0]: expected a mapping, found a scalar at line 3 column 3"},
      {"no match_any key", book("- {id: a, diagnosis: {en: d}}\n"), I + "rules[0]: missing key 'match_any' at line 3 column 3"},
      {"no diagnosis key", book("- {id: a, match_any: [p]}\n"), I + "rules[0]: missing key 'diagnosis' at line 3 column 3"},
      {"empty diagnosis", book("- id: a\n  match_any: [p]\n  diagnosis:\n"), I + "rules[0].diagnosis: missing key 'en' at line 5 column 13"},
      {"diagnosis a text", book("- {id: a, match_any: [p], diagnosis: d}\n"),
       I + "rules[0].diagnosis: expected a mapping, found a scalar at line 3 column 38"},
      {"en a list", book("- {id: a, match_any: [p], diagnosis: {en: [d]}}\n"),
       I + "rules[0].diagnosis.en: expected a text, found a sequence at line 3 column 43"},
      {"pattern a mapping", book("- {id: a, match_any: [p, {q: 1}], diagnosis: {en: d}}\n"),
       I + "rules[0].match_any[1]: expected a text, found a mapping at line 3 column 26"},
      {"match_any a text", book("- {id: a, match_any: p, diagnosis: {en: d}}\n"),
       I + "rules[0].match_any: expected a sequence, found a scalar at line 3 column 22"},
      {"recommendation a text", book("- {id: a, match_any: [p], diagnosis: {en: d}, recommendation: do}\n"),
       I + "rules[0].recommendation: expected a mapping, found a scalar at line 3 column 63"},
      {"recommendation null-tagged text", book("- {id: a, match_any: [p], diagnosis: {en: d}, recommendation: !!null x}\n"),
       I + "rules[0].recommendation: a value tagged !!null must be ~, null, Null or NULL, found 'x' at line 3 column 63"},
      {"de null-tagged empty", book("- {id: a, match_any: [p], diagnosis: {en: d, de: !!null }}\n"),
       I + "rules[0].diagnosis.de: a value tagged !!null must be ~, null, Null or NULL, found '' at line 3 column 50"},
      {"severity Fatal", book("- {id: a, severity: Fatal, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: unknown value 'Fatal', expected 'fatal' or 'conflict' at line 3 column 21"},
      {"severity warning", book("- {id: a, severity: warning, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: unknown value 'warning', expected 'fatal' or 'conflict' at line 3 column 21"},
      {"confidence HEURISTIC", book("- {id: a, confidence: HEURISTIC, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].confidence: unknown value 'HEURISTIC', expected 'confirmed' or 'heuristic' at line 3 column 23"},
      {"severity empty", book("- {id: a, severity: , match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: unknown value '', expected 'fatal' or 'conflict' at line 3 column 21"},
      {"severity tagged with text", book("- {id: a, severity: !fatal fatal, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: tag '!fatal' takes no value, found 'fatal' at line 3 column 21"},
      {"severity tagged, quoted tilde", book("- {id: a, severity: !fatal '~', match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: tag '!fatal' takes no value, found '~' at line 3 column 21"},
      {"severity unknown tag", book("- {id: a, severity: !warning, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: unknown value '', expected 'fatal' or 'conflict' at line 3 column 21"},
      {"severity a mapping", book("- {id: a, severity: {fatal: 1}, match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: expected 'fatal' or 'conflict', found a mapping at line 3 column 21"},
      {"severity a tagged list", book("- {id: a, severity: !fatal [], match_any: [p], diagnosis: {en: d}}\n"),
       I + "rules[0].severity: expected 'fatal' or 'conflict', found a sequence at line 3 column 21"},
      {"form fault before schema", "schema: other\nrules:\n- {match_any: [p], diagnosis: {en: d}}\n",
       I + "rules[0]: missing key 'id' at line 3 column 3"},
      // The checks after the form.
      {"schema differs", "schema: nuvrel.log-analyzer.rules.v2\nrules:\n",
       "unsupported rules schema 'nuvrel.log-analyzer.rules.v2' (expected 'nuvrel.log-analyzer.rules.v1')"},
      {"schema not trimmed", "schema: ' nuvrel.log-analyzer.rules.v1'\nrules:\n",
       "unsupported rules schema ' nuvrel.log-analyzer.rules.v1' (expected 'nuvrel.log-analyzer.rules.v1')"},
      {"schema before rule checks", "schema: NUVREL\nrules:\n- {id: '', match_any: [], diagnosis: {en: d}}\n",
       "unsupported rules schema 'NUVREL' (expected 'nuvrel.log-analyzer.rules.v1')"},
      {"empty id", book("- id:\n  match_any: [p]\n  diagnosis: {en: d}\n"), "rule with empty id"},
      {"repeated id", book("- {id: a, match_any: [p], diagnosis: {en: d}}\n- {id: b, match_any: [p], diagnosis: {en: d}}\n"
                           "- {id: a, match_any: [], diagnosis: {en: d}}\n"), "duplicate rule id 'a'"},
      {"ids differ in case", book("- {id: a, match_any: [p], diagnosis: {en: d}}\n- {id: A, match_any: [''], diagnosis: {en: d}}\n"),
       "rule 'A' has an empty pattern"},
      {"match_any nothing", book("- id: a\n  match_any:\n  diagnosis: {en: d}\n"), "rule 'a' has no match_any patterns"},
      {"match_any empty list", book("- {id: a, match_any: [], diagnosis: {en: d}}\n"), "rule 'a' has no match_any patterns"},
      {"empty pattern", book("- {id: a, match_any: [p, \"\"], diagnosis: {en: d}}\n"), "rule 'a' has an empty pattern"},
      {"first failing rule wins", book("- {id: a, match_any: [''], diagnosis: {en: d}}\n- {id: '', match_any: [p], diagnosis: {en: d}}\n"),
       "rule 'a' has an empty pattern"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rule_book(c.text);
    // Stops here on an unexpected success, because error() may only be read from a failed result.
    ASSERT_FALSE(parsed) << c.label;
    EXPECT_EQ(parsed.error(), c.error) << c.label;
  }
}

// Values quoted in an error may hold line breaks; the error stays one line, each break shown as '?'.
TEST(ParseRuleBook, ErrorsQuotingValuesStayOneLine) {
  // The quoted values come from the file, and load_rule_book writes one line for each refused
  // file. A break kept in the message would let a file add a line that looks like the report on
  // another file.
  struct Case {
    const char* label;
    std::string text;
    std::string error;
  };
  const std::string I = "invalid rules file: ";
  const Case cases[] = {
      {"literal block value", "rules:\n- confidence: |\n   \"\n",
       I + "rules[0].confidence: unknown value '\"?', expected 'confirmed' or 'heuristic' at line 2 column 15"},
      {"escaped breaks", book("- {id: a, severity: \"x\\r\\nrules file y: z\\u2028\\x85\\tw\"}\n"),
       I + "rules[0].severity: unknown value 'x??rules file y: z??\tw', expected 'fatal' or 'conflict' at line 3 column 21"},
      {"tagged value", book("- {id: a, severity: !fatal \"\\n\"}\n"),
       I + "rules[0].severity: tag '!fatal' takes no value, found '?' at line 3 column 21"},
      {"repeated key", book("- {\"a\\nb\": 1, \"a\\nb\": 2}\n"), I + "rules[0]: duplicate key 'a?b' at line 3 column 15"},
      {"schema", "schema: \"v\\n1\"\nrules:\n",
       "unsupported rules schema 'v?1' (expected 'nuvrel.log-analyzer.rules.v1')"},
      {"repeated id", book("- {id: \"a\\n\", match_any: [p], diagnosis: {en: d}}\n- {id: \"a\\n\", match_any: [p], diagnosis: {en: d}}\n"),
       "duplicate rule id 'a?'"},
      {"id of a rule without patterns", book("- {id: \"a\\vb\\fc\", match_any: [], diagnosis: {en: d}}\n"),
       "rule 'a?b?c' has no match_any patterns"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rule_book(c.text);
    ASSERT_FALSE(parsed) << c.label;
    EXPECT_EQ(parsed.error(), c.error) << c.label;
  }
}

// A rule list whose items all alias one rule, and a pattern list of one long aliased text: the first is read
// (and refused for its repeated id), the second is refused by the reader before anything is copied.
TEST(ParseRuleBook, AliasAmplificationStaysBounded) {
  std::string shared = "- &r {id: a, match_any: [p], diagnosis: {en: d}}\n";
  // One anchored rule and 1000 aliases expand to 1001 rules of ten nodes each, about 10000 nodes.
  // That is far below the limit of 1000000, so the text is read in full and fails only on the
  // repeated id.
  for (int i = 0; i < 1000; ++i) shared += "- *r\n";
  auto repeated = parse_rule_book(book(shared));
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "duplicate rule id 'a'");

  // The text of 65536 bytes stands once and is repeated by 300 aliases: 301 * 65536 = 19726336
  // bytes, above the limit of 16777216. The written file itself stays below 70 KB, so a limit on
  // file size alone would not catch it.
  std::string wide = "- id: a\n  diagnosis: {en: d}\n  match_any: [&t \"" + std::string(1 << 16, 'x') + "\"";
  for (int i = 0; i < 300; ++i) wide += ", *t";
  wide += "]\n";
  auto bomb = parse_rule_book(book(wide));
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().starts_with("invalid rules file: more than 16777216 bytes of text with aliases expanded"))
      << bomb.error();

  // Each level lists the one before it ten times, so level 6 already stands for 10^6 texts and
  // level 9 for 10^9. The lists sit under unknown keys, which the parser otherwise ignores, so the
  // node limit has to apply to ignored content as well.
  std::string laughs = "lol0: &l0 [lol]\n";
  for (int i = 1; i <= 9; ++i) {
    laughs += "lol" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    // The first alias goes without a comma, the other nine with one, which gives a valid flow list
    // of ten entries.
    for (int k = 0; k < 10; ++k) laughs += (k ? ", *l" : "*l") + std::to_string(i - 1);
    laughs += "]\n";
  }
  auto billion = parse_rule_book(laughs + HEAD);
  ASSERT_FALSE(billion);
  EXPECT_TRUE(billion.error().starts_with("invalid rules file: more than 1000000 nodes with aliases expanded"))
      << billion.error();
}

TEST(MergeRuleBooks, LaterRulesReplaceEarlierOnesWholeAndIdsAscend) {
  // Has a second pattern, a severity and a recommendation that the later rule "a" lacks. If the
  // merge filled gaps from the earlier rule, one of them would show up in the result.
  Rule old_a = make_rule("a", {"old", "older"}, "old");
  old_a.severity = RuleSeverity::fatal;
  old_a.recommendation = LocalizedText{"x", "y"};
  const Rule new_a = make_rule("a", {"new"}, "new");
  const Rule b = make_rule("b", {"p"}, "d");
  const Rule upper = make_rule("B", {"p"}, "d");
  const Rule accented = make_rule("\xC3\xA9", {"p"}, "d");
  // The schema texts of the inputs are deliberately different from RULES_SCHEMA, because the
  // merged book gets the constant and not one of theirs.
  const RuleBook first{"ignored", {b, old_a, accented}};
  const RuleBook second{"", {upper, new_a}};
  const RuleBook books[] = {first, second};
  const RuleBook merged = merge_rule_books(books);
  EXPECT_EQ(merged.schema, RULES_SCHEMA);
  // Ids ascend by byte value: "B" (0x42), "a" (0x61), "b" (0x62), then the accented letter, whose
  // first byte is 0xC3. An order that follows a language or ignores case would put "a" first.
  EXPECT_EQ(merged.rules, (std::vector<Rule>{upper, new_a, b, accented}));
  // Merging nothing still gives a usable book with the schema set.
  EXPECT_EQ(merge_rule_books({}), (RuleBook{std::string(RULES_SCHEMA), {}}));
}

TEST(IsRuleFile, TakesExactlyTheYmlAndYamlExtensions) {
  struct Case {
    const char* path;
    bool expected;
  };
  // The outcomes match how std::filesystem splits names: a leading dot alone does not start an
  // extension, so ".yml" has none, while "..yml" has the stem "." and the extension ".yml". Case
  // counts, and only the last extension matters, which rules out backup names such as "a.yml.bak".
  const Case cases[] = {
      {"a.yml", true},        {"dir/a.yaml", true},   {"a.b.yml", true},      {"..yml", true},
      {"a.YML", false},       {"a.Yaml", false},      {".yml", false},        {".yaml", false},
      {"a.", false},          {"a", false},           {"a.yml.bak", false},   {"a.yaml~", false},
      {"a.ymlx", false},      {"yml", false},         {"a. yml", false},      {"a.y\xFFml", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_rule_file(c.path), c.expected) << c.path;
}

TEST(LoadRuleBook, WithoutFoldersGivesTheDefaultRulesInIdOrder) {
  std::ostringstream errors;
  // An empty list of folders is a normal call: the default rules come back and nothing is written
  // to the error stream.
  const RuleBook loaded = load_rule_book({}, errors);
  // The loaded book passes through the merge, so it is in id order and the list in text order has
  // to be sorted before the comparison.
  std::vector<std::string> sorted = DEFAULT_IDS;
  std::ranges::sort(sorted);
  EXPECT_EQ(ids_of(loaded), sorted);
  EXPECT_EQ(loaded.rules.front().id, "biome-reference-missing");
  EXPECT_EQ(loaded.rules.back().id, "tag-references-missing");
  EXPECT_EQ(loaded.schema, RULES_SCHEMA);
  EXPECT_EQ(errors.str(), "");
}

// Gives each test its own empty folder on disk and one error stream. A test creates folders and
// files, calls load, and then compares the book and the collected error text.
class RulesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and different tests out of each other's
    // files.
    root_ = fs::temp_directory_path() /
            ("nuvrel_rules_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an aborted run could have the same name. Its
    // files would be loaded as extra rules.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Also accepts a nested name such as "one/sub" and may be called for a folder that exists
  // already.
  fs::path folder(const std::string& name) {
    fs::create_directories(root_ / name);
    return root_ / name;
  }
  static void write(const fs::path& path, std::string_view text) {
    // Binary mode keeps the bytes as given, which the tests with invalid UTF-8 need. The stream is
    // a temporary that is closed at the end of this statement, so the file is complete before
    // anything loads it.
    std::ofstream(path, std::ios::binary) << text;
  }
  // The stream is not cleared between calls, so errors_ holds the lines of all loads in a test.
  RuleBook load(std::vector<fs::path> folders) { return load_rule_book(folders, errors_); }
  // The pointer refers into the given book and is valid only while that book lives, so keep the
  // loaded book in a variable and do not pass a temporary.
  static const Rule* find(const RuleBook& b, std::string_view id) {
    for (const Rule& r : b.rules) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  fs::path root_;
  std::ostringstream errors_;
};

TEST_F(RulesFolder, AUserRuleReplacesTheDefaultRuleWhole) {
  const fs::path dir = folder("rules");
  write(dir / "oom.yml", book("- {id: out-of-memory, match_any: [heap exhausted], diagnosis: {en: Mine}}\n"));
  const RuleBook loaded = load({dir});
  EXPECT_EQ(errors_.str(), "");
  // Still 26, because the user rule takes the place of the default one and is not added beside it.
  ASSERT_EQ(loaded.rules.size(), 26u);
  const Rule* oom = find(loaded, "out-of-memory");
  ASSERT_NE(oom, nullptr);
  EXPECT_EQ(*oom, make_rule("out-of-memory", {"heap exhausted"}, "Mine"));  // conflict, no German, no recommendation
  const RuleBook defaults = load_rule_book({}, errors_);
  // Both books are in id order and hold the same ids, so equal indices stand for the same rule.
  for (std::size_t i = 0; i < loaded.rules.size(); ++i) {
    if (loaded.rules[i].id != "out-of-memory") {
      EXPECT_EQ(loaded.rules[i], defaults.rules[i]) << loaded.rules[i].id;
    }
  }
}

TEST_F(RulesFolder, FilesAreTakenInPathOrderAndFoldersInTheGivenOrder) {
  const fs::path one = folder("one");
  const fs::path two = folder("two");
  const auto rule = [](std::string id, std::string en) {
    return book("- {id: " + id + ", match_any: [p], diagnosis: {en: " + en + "}}\n");
  };
  // Written before a.yaml, so taking files in the order of their creation would let "from a.yaml"
  // win. In path order a.yaml comes first and b.yml replaces its rule "z".
  write(one / "b.yml", rule("z", "from b.yml"));
  write(one / "a.yaml", rule("z", "from a.yaml"));
  write(one / "c.yml", rule("y", "from one"));
  write(two / "0.yml", rule("y", "from two"));
  write(one / "x.YML", rule("x", "not a rule file"));
  folder("one/sub");
  write(one / "sub" / "w.yml", rule("w", "subfolders are not entered"));
  // A missing folder and a path that is a file are passed over without an error line. The folder
  // "two" is given before "one", against the alphabet, so the rule "y" from "one" wins only if the
  // given order is kept.
  const RuleBook loaded = load({root_ / "missing", two, one / "c.yml", one});
  EXPECT_EQ(errors_.str(), "");
  // 26 default rules plus "y" and "z". Neither x.YML nor the file in the subfolder adds a rule.
  EXPECT_EQ(loaded.rules.size(), 28u);
  ASSERT_NE(find(loaded, "z"), nullptr);
  EXPECT_EQ(find(loaded, "z")->diagnosis.en, "from b.yml");
  ASSERT_NE(find(loaded, "y"), nullptr);
  EXPECT_EQ(find(loaded, "y")->diagnosis.en, "from one");
  EXPECT_EQ(find(loaded, "x"), nullptr);
  EXPECT_EQ(find(loaded, "w"), nullptr);
  EXPECT_TRUE(std::ranges::is_sorted(ids_of(loaded)));
}

TEST_F(RulesFolder, EachRefusedFileLeavesOneLineAndTheOthersStillCount) {
  const fs::path dir = folder("rules");
  const std::string d = dir.string();
  // Together with 10.yml this shows that names are ordered as text and not as numbers: "10.yml" is
  // handled before "9.yml".
  write(dir / "9.yml", "");
  write(dir / "10.yml", book("- {id: a, match_any: [p], diagnosis: {en: d}}\n- {id: a, match_any: [p], diagnosis: {en: d}}\n"));
  write(dir / "B.yml", "schema: v0\nrules:\n");
  // The valid file stands between refused ones in path order, so its rule arrives only if loading
  // goes on after an error.
  write(dir / "a.yml", book("- {id: good, match_any: [p], diagnosis: {en: d}}\n"));
  write(dir / "bad-utf8.yml", "schema: \xFF\n");
  // A folder whose name ends in .yml passes the test on the name and is refused only when it is to
  // be read.
  folder("rules/folder.yml");
  ASSERT_EQ(::mkfifo((dir / "fifo.yml").c_str(), 0600), 0);  // opening it for reading would block
  write(root_ / "outside.txt", book("- {id: linked, match_any: [p], diagnosis: {en: d}}\n"));
  fs::create_symlink(root_ / "outside.txt", dir / "link.yml");
  // The target does not exist, so the entry is listed in the folder but cannot be opened.
  fs::create_symlink(dir / "nowhere", dir / "zz-dangling.yml");
  write(dir / "big.yml", "");
  // One byte above the limit. The file is grown without writing 16 MiB of data; it would not be
  // valid YAML either, but the size is what gets reported.
  fs::resize_file(dir / "big.yml", MAX_RULE_FILE_BYTES + 1);

  const RuleBook loaded = load({dir});
  // The lines follow the byte order of the names, with digits before capitals and capitals before
  // small letters. a.yml and link.yml are missing from the list because they load without a fault.
  EXPECT_EQ(errors_.str(),
            "rules file " + d + "/10.yml: duplicate rule id 'a'\n"
            "rules file " + d + "/9.yml: invalid rules file: no YAML document\n"
            "rules file " + d + "/B.yml: unsupported rules schema 'v0' (expected 'nuvrel.log-analyzer.rules.v1')\n"
            "rules file " + d + "/bad-utf8.yml: file is not valid UTF-8\n"
            "rules file " + d + "/big.yml: file is larger than 16 MiB\n"
            "rules file " + d + "/fifo.yml: not a regular file\n"
            "rules file " + d + "/folder.yml: Is a directory\n"
            "rules file " + d + "/zz-dangling.yml: No such file or directory\n");
  // 26 default rules plus "good" and "linked". None of the refused files adds a rule, not even the
  // valid first item of 10.yml, because a book is taken whole or not at all.
  EXPECT_EQ(loaded.rules.size(), 28u);
  EXPECT_NE(find(loaded, "good"), nullptr);
  EXPECT_NE(find(loaded, "linked"), nullptr);  // a link to a regular file is read
}

TEST_F(RulesFolder, APathThatIsNotUnicodeIsShownWithReplacementCharacters) {
  const fs::path dir = folder("rules");
  // A file name on Linux is a string of bytes and need not be valid UTF-8. The content is broken
  // on purpose, so that an error line with the name in it is written.
  write(dir / "bad\xFFname.yml", "rules: [\n");
  load({dir});
  // The single byte 0xFF is shown as U+FFFD, whose UTF-8 form is EF BF BD, so the error text stays
  // valid UTF-8 for whoever reads it.
  EXPECT_EQ(errors_.str(), "rules file " + dir.string() + "/bad\xEF\xBF\xBDname.yml: invalid rules file: "
                           "did not find expected node content at line 2 column 1 (while parsing a flow node at "
                           "line 2 column 1)\n");
}

TEST_F(RulesFolder, AFileNameCannotStartALineOfItsOwn) {
  const fs::path dir = folder("rules");
  // The name holds a line feed, a carriage return and a DEL character. Printed as it is, its
  // second half would read like an error about a file called "forged".
  write(dir / "a\nrules file forged: x\r\x7F.yml", "rules: [\n");
  load({dir});
  // Each of the three control characters becomes one '?', so the name stays on the line that
  // reports it and the rest of the message is unchanged.
  EXPECT_EQ(errors_.str(), "rules file " + dir.string() + "/a?rules file forged: x??.yml: invalid rules file: "
                           "did not find expected node content at line 2 column 1 (while parsing a flow node at "
                           "line 2 column 1)\n");
}

}  // namespace
}  // namespace nuvrel
