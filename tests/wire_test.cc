/*
 * Checks the JSON text of the records passed to the front end and the reading of one record coming
 * back. Engine and history records go through their mappers into wire records, convert to Json,
 * and are written by wire_text; the result is compared as a whole string, so key order, null
 * against empty text, and number form all count. Because most expected texts are complete, adding,
 * renaming or reordering a wire field means updating them as well. Submission candidates travel
 * the other way, from parsed JSON to either a record or an error text. The tests share nothing but
 * the text_of helper.
 */
#include "commands/wire.h"
#include "commands/wire_analysis.h"
#include "commands/wire_discovery.h"
#include "commands/wire_history.h"
#include "commands/wire_submission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

// Records and vectors of records are passed straight in and convert to Json at the call. A failed
// write is reported here and yields an empty string, so the caller's own comparison then fails too
// instead of reading a result that isn't there.
std::string text_of(const Json& value) {
  auto text = wire_text(value);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and can't be used
  // in a function that returns a string. The error is streamed only on failure, which is the one
  // time it exists.
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// A numeric hash becomes 16 lower-case hex digits padded with zeros, so 0xABC turns into thirteen
// zeros followed by abc. The second hash has its top bit set, which a signed conversion would turn
// negative. LogLevel::none is written as null, not as a level name.
TEST(WireRecords, TemplateFromEngineRecord) {
  std::vector<Template> templates(3);
  templates[0] = {.hash = 0xABCull, .sample = "Loaded \"x\"", .attributed_mod = std::nullopt, .count = 7,
                  .first_seen = 1, .last_seen = 9, .level = LogLevel::none};
  templates[1] = {.hash = 0xFEDCBA9876543210ull, .sample = "", .attributed_mod = "", .count = 1,
                  .first_seen = 3, .last_seen = 3, .level = LogLevel::warn};
  // The third record exists only to exceed the limit of 2. With three records, limit 2 gives the
  // first two, limit 500 gives all three, and limit 0 gives an empty list rather than meaning no
  // limit.
  templates[2].hash = 1;

  std::vector<TemplateDto> dtos = template_dtos(templates, 2);
  ASSERT_EQ(dtos.size(), 2u);
  EXPECT_EQ(text_of(dtos[0]),
            R"({"template_hash":"0000000000000abc","sample":"Loaded \"x\"","count":7,"level":null,)"
            R"("attributed_mod":null,"first_seen":1,"last_seen":9})");
  EXPECT_EQ(text_of(dtos[1]),
            R"({"template_hash":"fedcba9876543210","sample":"","count":1,"level":"warn",)"
            R"("attributed_mod":"","first_seen":3,"last_seen":3})");
  EXPECT_EQ(template_dtos(templates, 500).size(), 3u);
  EXPECT_TRUE(template_dtos(templates, 0).empty());
}

// An unset optional must reach the reader as null and a set but empty one as "", since the two
// mean different things. Plain numbers have no such state: the unset first_line and last_line are
// written as 0.
TEST(WireRecords, FindingKeepsNullsApartFromEmptyTexts) {
  Finding absent;
  absent.id = "rule:a";
  absent.confidence = Confidence::heuristic;
  absent.severity = FindingSeverity::unverified;
  absent.title_en = "T";
  absent.event_count = 2;
  Finding present{.id = "confirmed:crash", .confidence = Confidence::confirmed, .severity = FindingSeverity::fatal,
                  .title_en = "", .title_de = "", .recommendation_en = "R", .recommendation_de = "Ä",
                  .event_count = 1, .first_line = 4, .last_line = 8, .attributed_mod = "mod",
                  .sample_lines = {"a", "b"}};
  // Only the severity matters in this record, so the test looks at its mapped name alone and not
  // at the full text.
  Finding conflict;
  conflict.severity = FindingSeverity::conflict;
  std::vector<Finding> findings{absent, present, conflict};
  // This call copies from findings and has to come before the moving call at the end, which may
  // leave the source emptied. Its result is the reference the moved records are compared with.
  std::vector<FindingDto> dtos = finding_dtos(findings);
  ASSERT_EQ(dtos.size(), 3u);
  EXPECT_EQ(text_of(dtos[0]),
            R"({"id":"rule:a","confidence":"heuristic","severity":"unverified","title_en":"T","title_de":null,)"
            R"("recommendation_en":null,"recommendation_de":null,"event_count":2,"first_line":0,"last_line":0,)"
            R"("attributed_mod":null,"sample_lines":[]})");
  EXPECT_EQ(text_of(dtos[1]),
            R"({"id":"confirmed:crash","confidence":"confirmed","severity":"fatal","title_en":"","title_de":"",)"
            R"("recommendation_en":"R","recommendation_de":"Ä","event_count":1,"first_line":4,"last_line":8,)"
            R"("attributed_mod":"mod","sample_lines":["a","b"]})");
  EXPECT_EQ(dtos[2].severity, "conflict");
  EXPECT_EQ(finding_dtos(std::move(findings)), dtos);  // the moving mapper gives the same records
}

// The engine record declares file before loader, as the order of its designated initializers
// shows, while the wire text writes loader before file. Both event counters come out as 0, because
// nothing in this input sets them.
TEST(WireRecords, ModInfoWithoutLoaderIsNull) {
  std::vector<ModInfo> mods{{.id = "jei", .display = "JEI", .version = "1.0", .file = "jei.jar", .loader = Loader::neoforge},
                            {.id = "x", .display = std::nullopt, .version = std::nullopt, .file = std::nullopt,
                             .loader = Loader::none}};
  std::vector<ModInfoDto> dtos = mod_info_dtos(mods);
  EXPECT_EQ(text_of(dtos),
            R"([{"id":"jei","display":"JEI","version":"1.0","loader":"neoforge","file":"jei.jar","events":0,)"
            R"("problem_events":0},{"id":"x","display":null,"version":null,"loader":null,"file":null,"events":0,)"
            R"("problem_events":0}])");
}

TEST(WireRecords, AnalysisResponseGolden) {
  // The mods entry is filled by position, in the order id, display, version, loader, file, events,
  // problem_events. Swapping two optional texts there would still compile and show up only in the
  // expected string. templates_total is 501 beside an empty list: the writer prints the stored
  // total and does not derive it from the list length.
  RunPayload run{.run_id = -1, .label = "latest.log", .source_file = "/l/latest.log", .format = "generic",
                 .loader = std::nullopt, .mc_version = "1.20.1", .degraded = true, .mods_scanned = false,
                 .templates_total = 501, .templates = {}, .findings = {},
                 .mods = {{"ns", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3, 1}}, .mods_warnings = {"w"}};
  EXPECT_EQ(text_of(AnalysisResponse{.runs = {run}}),
            R"({"runs":[{"run_id":-1,"label":"latest.log","source_file":"/l/latest.log","format":"generic",)"
            R"("loader":null,"mc_version":"1.20.1","degraded":true,"mods_scanned":false,"templates_total":501,)"
            R"("templates":[],"findings":[],"mods":[{"id":"ns","display":null,"version":null,"loader":null,)"
            R"("file":null,"events":3,"problem_events":1}],"mods_warnings":["w"]}]})");
  // A response without runs still has its key with an empty array, so a reader can loop over it
  // without a null check.
  EXPECT_EQ(text_of(AnalysisResponse{}), R"({"runs":[]})");
}

// Writing from an rvalue may move strings and lists out of the record instead of copying them. The
// nested lists are filled here so that a field lost or emptied too early on that path changes the
// text.
TEST(WireRecords, ARecordGivenUpIsWrittenAsItsCopy) {
  RunPayload run{.run_id = 7, .label = "latest.log", .source_file = "/l/latest.log", .format = "log4j-modern",
                 .loader = "fabric", .mc_version = std::nullopt, .templates_total = 1,
                 .templates = {{"00000000000000ff", "sample", 3, "warn", "mod", 1, 9}},
                 .findings = {{.id = "rule:a", .confidence = "confirmed", .severity = "conflict", .title_en = "T",
                               .title_de = "D", .recommendation_en = std::nullopt, .recommendation_de = "R",
                               .event_count = 3, .first_line = 1, .last_line = 9, .attributed_mod = "mod",
                               .sample_lines = {"a", "b"}}},
                 .mods = {{"mod", "Mod", "1.0", "fabric", "mod.jar", 3, 3}},
                 .mods_warnings = {"w"}};
  AnalysisResponse response{.runs = {run}};
  // The copy has to be written first, because the record's contents can't be relied on after
  // std::move.
  const std::string copied = text_of(response);
  // Guards the comparison below: two texts that both lacked the nested lists, or two failed writes
  // that both gave "", would otherwise count as equal.
  EXPECT_NE(copied.find(R"("sample_lines":["a","b"])"), std::string::npos);
  EXPECT_EQ(text_of(std::move(response)), copied);
}

TEST(WireRecords, HistoryRecordsGolden) {
  // 4294967295 is the largest unsigned 32-bit value; passing through a signed 32-bit integer would
  // print it as -1.
  RunSummary summary{.id = 9, .created_at = 1700000000, .label = "a.log", .format = std::nullopt,
                     .loader = "fabric", .mc_version = std::nullopt, .event_count = 4294967295u,
                     .fatal_count = 1, .error_count = 2, .warn_count = 3};
  // Kept in a variable because the stored run and the comparison below embed the same summary.
  // Splicing it into their expected texts requires a nested summary to be written exactly as a
  // standalone one.
  const std::string summary_text =
      R"({"id":9,"created_at":1700000000,"label":"a.log","format":null,"loader":"fabric","mc_version":null,)"
      R"("event_count":4294967295,"fatal_count":1,"error_count":2,"warn_count":3})";
  EXPECT_EQ(text_of(summary), summary_text);

  StoredRun stored{.summary = summary, .templates_total = 0, .templates = {}, .findings = {}};
  EXPECT_EQ(text_of(stored), R"({"summary":)" + summary_text + R"(,"templates_total":0,"templates":[],"findings":[]})");

  // A null base_count and a base_count of 0 are different statements. The added entry has no base
  // count at all and writes null, while the changed entry has a known count of zero and writes 0.
  TemplateDelta added{.template_hash = "00000000000000ff", .sample = "s", .base_count = std::nullopt,
                      .target_count = 5, .level = std::nullopt, .attributed_mod = "m"};
  TemplateDelta changed{.template_hash = "0000000000000001", .sample = "t", .base_count = 0, .target_count = 2,
                        .level = "error", .attributed_mod = std::nullopt};
  Comparison comparison{.base = summary, .target = summary, .added = {added}, .removed = {}, .changed = {changed}};
  EXPECT_EQ(text_of(comparison),
            R"({"base":)" + summary_text + R"(,"target":)" + summary_text +
                R"(,"added":[{"template_hash":"00000000000000ff","sample":"s","base_count":null,"target_count":5,)"
                R"("level":null,"attributed_mod":"m"}],"removed":[],"changed":[{"template_hash":"0000000000000001",)"
                R"("sample":"t","base_count":0,"target_count":2,"level":"error","attributed_mod":null}]})");
}

// Enum values from history turn into wire names, and those are not always the C++ identifiers:
// log4j_timestamped becomes "log4j-timestamped", with a hyphen. An absent format and Loader::none
// both become null.
TEST(WireRecords, FromHistoryRecords) {
  RunRow row{.id = 3, .created_at = 1700000000, .label = "latest.log", .format = std::nullopt,
             .loader = Loader::none, .mc_version = std::nullopt, .event_count = 6, .fatal_count = 0,
             .error_count = 1, .warn_count = 2};
  EXPECT_EQ(text_of(run_summary_dto(row)),
            R"({"id":3,"created_at":1700000000,"label":"latest.log","format":null,"loader":null,"mc_version":null,)"
            R"("event_count":6,"fatal_count":0,"error_count":1,"warn_count":2})");
  // The row is changed only after its null form has been checked, so one row covers both the
  // absent and the present case of these three fields.
  row.format = LogFormat::log4j_timestamped;
  row.loader = Loader::quilt;
  row.mc_version = "1.21";
  EXPECT_EQ(run_summary_dtos(std::vector<RunRow>{row, row}).size(), 2u);
  RunSummary summary = run_summary_dto(row);
  EXPECT_EQ(summary.format, "log4j-timestamped");
  EXPECT_EQ(summary.loader, "quilt");
  EXPECT_EQ(summary.mc_version, "1.21");

  // The upper-case AB is deliberate input: parsing and formatting the hash again, as is done for a
  // numeric engine hash, would give a lower-case ab. A first_seen of 0 also stays 0 and does not
  // become null.
  TemplateRow stored{.template_hash = "00000000000000AB", .sample = "s", .count = 2, .level = LogLevel::trace,
                     .attributed_mod = std::nullopt, .first_seen = 0, .last_seen = 0};
  EXPECT_EQ(text_of(template_dto_from_stored(stored)),
            R"({"template_hash":"00000000000000AB","sample":"s","count":2,"level":"trace","attributed_mod":null,)"
            R"("first_seen":0,"last_seen":0})")
      << "the stored hash text is passed on unchanged";

  // An "h" is no hexadecimal hash of 16 digits, yet it must come through, so the delta mapper
  // can't parse or validate this field. LogLevel::none maps to null here as well.
  TemplateDeltaRow delta{.template_hash = "h", .sample = "x", .base_count = 4, .target_count = std::nullopt,
                         .level = LogLevel::none, .attributed_mod = "m"};
  EXPECT_EQ(text_of(template_delta_dtos(std::vector<TemplateDeltaRow>{delta})),
            R"([{"template_hash":"h","sample":"x","base_count":4,"target_count":null,"level":null,)"
            R"("attributed_mod":"m"}])");
}

// With the flag set, the template list is cut to 500 entries while templates_total still gives the
// 600 that were stored, so a reader can tell that some are left out. Findings are not dropped by
// the cut.
TEST(WireRecords, StoredRunCutKeepsTheTotal) {
  StoredRunRecord record;
  record.summary.id = 1;
  for (int i = 0; i < 600; ++i) {
    TemplateRow row;
    // The row index serves as the hash so that a kept row reveals its position: after the cut the
    // last one must be "499". Keeping the final 500 rows instead would end in "599".
    row.template_hash = std::to_string(i);
    row.count = 1;
    record.templates.push_back(row);
  }
  Finding finding;
  finding.id = "rule:x";
  record.findings = {finding};

  StoredRun cut = stored_run_dto(record, true);
  EXPECT_EQ(cut.templates_total, 600u);
  // ASSERT, because back() on an empty list is undefined behaviour.
  ASSERT_EQ(cut.templates.size(), 500u);
  EXPECT_EQ(cut.templates.back().template_hash, "499") << "the first 500 in stored order remain";
  EXPECT_EQ(cut.findings.size(), 1u);

  // The same record is used a second time, so the first call must have left it whole. Without the
  // flag all 600 rows remain.
  StoredRun whole = stored_run_dto(record, false);
  EXPECT_EQ(whole.templates_total, 600u);
  EXPECT_EQ(whole.templates.size(), 600u);
}

// Each count is a two-element array of name and number inside an outer array, and an empty list is
// [] rather than {}. 18446744073709551615 is the largest unsigned 64-bit value: signed conversion
// would make it -1, and a double would round it up by one.
TEST(WireRecords, ReportCountsArePairsNeverObjects) {
  EXPECT_EQ(text_of(ReportDto{.markdown = "# R\n", .counts = {}}), R"({"markdown":"# R\n","counts":[]})");
  EXPECT_EQ(text_of(ReportDto{.markdown = "", .counts = {{"ip", 2}, {"uuid", 18446744073709551615ull}}}),
            R"({"markdown":"","counts":[["ip",2],["uuid",18446744073709551615]]})");
}

TEST(WireRecords, DiscoveryAndSubmissionRecordsGolden) {
  EXPECT_EQ(text_of(LogCandidate{.path = "/h/.minecraft/logs/latest.log", .name = "latest.log",
                                 .folder = "/h/.minecraft/logs", .modified_at = 0, .size_bytes = 12}),
            R"({"path":"/h/.minecraft/logs/latest.log","name":"latest.log","folder":"/h/.minecraft/logs",)"
            R"("modified_at":0,"size_bytes":12})");
  // The member is called template_text because template is a reserved word in C++; on the wire its
  // key is "template". Renaming the member must not change that key.
  SubmissionCandidateDto candidate{.schema = "zarn.log-signature.v1", .template_hash = "0123456789abcdef",
                                   .template_text = "Error <n>", .level = "error", .source_format = "generic",
                                   .loader = std::nullopt, .mc_version = std::nullopt, .count = 10000};
  EXPECT_EQ(text_of(candidate),
            R"({"schema":"zarn.log-signature.v1","template_hash":"0123456789abcdef","template":"Error <n>",)"
            R"("level":"error","source_format":"generic","loader":null,"mc_version":null,"count":10000})");
  EXPECT_EQ(text_of(SubmitResult{.sent = 1, .rejected = {{.template_hash = "h", .status = 0, .reason = "invalid candidate"}}}),
            R"({"sent":1,"rejected":[{"template_hash":"h","status":0,"reason":"invalid candidate"}]})");
}

TEST(WireText, EscapesOnlyWhatJsonRequires) {
  const std::string raw = std::string("q\" b\\ \b\t\n\f\r") + '\x01' + '\x1f' + '\x00' + "\x7f / é \xe2\x80\xa8 😀";
  EXPECT_EQ(text_of(Json(raw)), "\"q\\\" b\\\\ \\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\x7f / é \xe2\x80\xa8 😀\"");
}

TEST(WireText, InvalidUtf8IsAnErrorNotACrash) {
  // Calls wire_text directly, because text_of would report the expected failure as a test failure.
  // The byte 0xff can't occur in valid UTF-8, so the text can't be written as JSON. The error must
  // stay on one line.
  auto text = wire_text(Json(std::string("bad \xff byte")));
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().find('\n'), std::string::npos);
}

// The digits must be the fewest that give back the same float, not the same double. Widened to
// double, 0.02f is about 0.01999999955, so formatting it as a double would print that tail instead
// of 0.02. Whole numbers keep ".0", and infinity and NaN become null because JSON has no number
// for them.
TEST(WireText, FloatsInShortestSinglePrecisionForm) {
  struct Case {
    const char* label;
    float value;
    const char* text;
  };
  const Case cases[] = {
      {"two hundredths", 0.02f, "0.02"},
      {"half of 0.35", 0.35f / 2, "0.175"},
      {"0.02/3", 0.02f / 3, "0.0066666664"},
      {"one", 1.0f, "1.0"},
      {"zero", 0.0f, "0.0"},
      {"cap", 0.999f, "0.999"},
      {"whole number", 3.0f, "3.0"},
      {"tiny", 1e-7f, "1e-07"},
      {"infinity", std::numeric_limits<float>::infinity(), "null"},
      {"nan", std::nanf(""), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.label;
}

TEST(WireText, ProgressPayload) {
  // The file is C:\logs\"a".log once the C++ escapes are resolved; the writer then doubles its
  // backslashes and escapes its quotes. The value 0.35f follows the short float form, without
  // digits from a wider type.
  EXPECT_EQ(progress_payload_text({.value = 0.35f, .phase = "analyze", .file = "C:\\logs\\\"a\".log"}),
            R"({"value":0.35,"phase":"analyze","file":"C:\\logs\\\"a\".log"})");
  EXPECT_EQ(progress_payload_text({.value = 1.0f, .phase = "done", .file = ""}),
            R"({"value":1.0,"phase":"done","file":""})");
}

TEST(SubmissionCandidateReading, ObjectAndArrayForms) {
  const SubmissionCandidateDto full{.schema = "s", .template_hash = "h", .template_text = "t", .level = "warn",
                                    .source_format = "generic", .loader = "forge", .mc_version = "1.20",
                                    .count = 4294967295u};
  // A case sets either want or error: an engaged want means the reading must succeed, and nullopt
  // means it must fail with exactly the given error.
  struct Case {
    const char* label;
    const char* json;
    std::optional<SubmissionCandidateDto> want;
    const char* error;
  };
  // Starts from the full record and clears the two optional fields. The matching input sets loader
  // to null and omits mc_version, so both ways of leaving a field out must give the same result.
  SubmissionCandidateDto bare = full;
  bare.loader.reset();
  bare.mc_version.reset();
  // The array form lists the fields by position and needs all eight, so a seven-element array
  // fails even though two of the fields may be null. In the object form unknown keys are ignored:
  // "Schema" is passed over beside "schema", and the error names the absent count instead. A count
  // of 4294967295 fits in u32, while 4294967296, -1 and 1.5 are refused. Null is accepted for
  // loader and mc_version but not for schema.
  const Case cases[] = {
      {"object", R"({"schema":"s","template_hash":"h","template":"t","level":"warn","source_format":"generic",
                    "loader":"forge","mc_version":"1.20","count":4294967295,"extra":[1]})",
       full, ""},
      {"optional keys missing or null",
       R"({"schema":"s","template_hash":"h","template":"t","level":"warn","source_format":"generic","loader":null,
           "count":4294967295})",
       bare, ""},
      {"array form", R"(["s","h","t","warn","generic","forge","1.20",4294967295])", full, ""},
      {"missing template", R"({"schema":"s","template_hash":"h","level":"warn","source_format":"g","count":1})",
       std::nullopt, "missing field `template`"},
      {"keys are case-sensitive",
       R"({"Schema":"s","schema":"s","template_hash":"h","template":"t","level":"l","source_format":"g"})",
       std::nullopt, "missing field `count`"},
      {"short array", R"(["s","h","t","warn","generic","forge","1.20"])", std::nullopt,
       "invalid length 7, expected struct SubmissionCandidateDto with 8 elements"},
      {"not a record", R"("x")", std::nullopt, "invalid type: string \"x\", expected struct SubmissionCandidateDto"},
      {"count fraction", R"(["s","h","t","l","g",null,null,1.5])", std::nullopt,
       "invalid type: floating point `1.5`, expected u32"},
      {"count negative", R"(["s","h","t","l","g",null,null,-1])", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {"count too large", R"(["s","h","t","l","g",null,null,4294967296])", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {"schema null", R"([null,"h","t","l","g",null,null,1])", std::nullopt,
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    // The inputs are all well-formed JSON, so an error comes from reading the record and not from
    // parsing the text.
    auto got = submission_candidate_from_json(Json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.label;
    } else {
      // The error may be read only when there is no value. ASSERT leaves the whole test at this
      // point, so later cases do not run after such a failure.
      ASSERT_FALSE(got.has_value()) << c.label;
      EXPECT_EQ(got.error(), c.error) << c.label;
    }
  }
}

}  // namespace
}  // namespace nuvrel
