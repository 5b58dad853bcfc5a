/*
 * Checks how the update manifest, package manifest and journal are read from JSON and written
 * back. Sample records are paired with their exact JSON texts, so reading is compared with the
 * struct and writing with the text, byte for byte. Damaged or unusual inputs go through one helper
 * that turns a read into its error text, and a table fixes both the wording and the line and
 * column. The remaining tests cover integer limits, escaping, paths that are not UTF-8 and the
 * small compact messages of the application.
 */
#include "update_security/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

// This has to stay above the JSON texts that use it: globals of one source file are initialized
// from top to bottom, and a later HASH would still be unconstructed when they are built.
const std::string HASH = std::string(64, 'a');

// This text has no white space and lists its members in record order, because the writer's output
// is compared with it as part of MANIFEST_JSON.
const std::string ARTIFACT_JSON = R"({"url":"https://u.example/kvt/releases/p.kvtupdate","size":1234,"sha256":")" + HASH +
                                  R"(","signatureUrl":"https://u.example/kvt/releases/p.kvtupdate.sig"})";
const std::string MANIFEST_JSON =
    R"({"schema":"zarn.kvt.update-manifest.v1","product":"nuvrel-log-analyzer","channel":"beta","version":"0.2.0",)"
    R"("publishedAt":"2024-05-01T12:00:00Z","minimumUpdaterVersion":"1.0.0","releaseNotes":"Fixes","package":)" +
    ARTIFACT_JSON + "}";

// Must agree with MANIFEST_JSON field by field; a change to one needs the same change in the
// other.
UpdateManifest sample_manifest() {
  return UpdateManifest{
      .schema = "zarn.kvt.update-manifest.v1",
      .product = "nuvrel-log-analyzer",
      .channel = "beta",
      .version = "0.2.0",
      .published_at = "2024-05-01T12:00:00Z",
      .minimum_updater_version = "1.0.0",
      .release_notes = "Fixes",
      .package = {.url = "https://u.example/kvt/releases/p.kvtupdate",
                  .size = 1234,
                  .sha256 = HASH,
                  .signature_url = "https://u.example/kvt/releases/p.kvtupdate.sig"},
  };
}

// The counterpart of JOURNAL_PRETTY. The paths are plain text for the record functions and need
// not exist on disk.
UpdateJournal sample_journal() {
  return UpdateJournal{
      .schema = "zarn.kvt.update-journal.v1",
      .session_id = "4242-1700000000000",
      .target_version = "0.2.0",
      .parent_pid = 4242,
      .install_dir = "/opt/nuvrel",
      .application_path = "/opt/nuvrel/nuvrel_log_analyzer.exe",
      .staging_dir = "/data/updates/4242-1700000000000",
      .confirmation_path = "/data/updates/4242-1700000000000/startup-confirmed.txt",
      .phase = UpdatePhase::prepared,
  };
}

const std::string JOURNAL_PRETTY = R"({
  "schema": "zarn.kvt.update-journal.v1",
  "sessionId": "4242-1700000000000",
  "targetVersion": "0.2.0",
  "parentPid": 4242,
  "installDir": "/opt/nuvrel",
  "applicationPath": "/opt/nuvrel/nuvrel_log_analyzer.exe",
  "stagingDir": "/data/updates/4242-1700000000000",
  "confirmationPath": "/data/updates/4242-1700000000000/startup-confirmed.txt",
  "phase": "prepared"
})";

UpdatePackageManifest sample_package() {
  return UpdatePackageManifest{
      .schema = "zarn.kvt.update-package.v1",
      .product = "nuvrel-log-analyzer",
      .version = "0.2.0",
      .files = {{.path = "payload/nuvrel_log_analyzer.exe", .size = 10, .sha256 = HASH},
                {.path = "payload/kvt_updater.exe", .size = 20, .sha256 = HASH}},
  };
}

// Nested levels add two spaces each, and each file object opens on its own line.
const std::string PACKAGE_PRETTY = R"({
  "schema": "zarn.kvt.update-package.v1",
  "product": "nuvrel-log-analyzer",
  "version": "0.2.0",
  "files": [
    {
      "path": "payload/nuvrel_log_analyzer.exe",
      "size": 10,
      "sha256": ")" + HASH + R"("
    },
    {
      "path": "payload/kvt_updater.exe",
      "size": 20,
      "sha256": ")" + HASH + R"("
    }
  ]
})";

// Reads `input` as the named record and returns the error text, or "ok".
std::string read_error(const std::string& record, std::string_view input) {
  // Any record name other than "manifest" and "package" is read as a journal, so a misspelled name
  // in a case shows up as journal errors. The value read is dropped; only success or the error
  // text counts.
  std::string error;
  if (record == "manifest") {
    auto r = update_manifest_from_json(input);
    error = r ? "ok" : r.error();
  } else if (record == "package") {
    auto r = package_manifest_from_json(input);
    error = r ? "ok" : r.error();
  } else {
    auto r = update_journal_from_json(input);
    error = r ? "ok" : r.error();
  }
  return error;
}

TEST(UpdateRecords, ManifestReadsInAnyMemberOrderAndWritesInRecordOrder) {
  auto in_order = update_manifest_from_json(MANIFEST_JSON);
  ASSERT_TRUE(in_order) << in_order.error();
  EXPECT_EQ(*in_order, sample_manifest());

  const std::string reordered =
      "{\"package\":" + ARTIFACT_JSON +
      R"(,"releaseNotes":"Fixes","minimumUpdaterVersion":"1.0.0","publishedAt":"2024-05-01T12:00:00Z",)"
      R"("version":"0.2.0","channel":"beta","product":"nuvrel-log-analyzer","sch\u0065ma":"zarn.kvt.update-manifest.v1"})";
  auto shuffled = update_manifest_from_json(reordered);
  ASSERT_TRUE(shuffled) << shuffled.error();
  EXPECT_EQ(*shuffled, sample_manifest());
  // Writing follows the record's order and not the input's, so the shuffled text comes back as the
  // original one.
  EXPECT_EQ(serialize_update_manifest(*shuffled), MANIFEST_JSON);
}

TEST(UpdateRecords, ArrayFormReadsLikeObjectForm) {
  // An array carries the values by position, so these seven must stand in the order of the
  // record's fields; the package follows as the eighth.
  const std::string head = R"(["zarn.kvt.update-manifest.v1","nuvrel-log-analyzer","beta","0.2.0",)"
                           R"("2024-05-01T12:00:00Z","1.0.0","Fixes",)";
  const std::string package_array = R"(["https://u.example/kvt/releases/p.kvtupdate",1234,")" + HASH +
                                    R"(","https://u.example/kvt/releases/p.kvtupdate.sig"])";
  // The outer array accepts the nested record in either form, so the two forms can be mixed in one
  // input.
  for (const std::string& package : {ARTIFACT_JSON, package_array}) {
    // All four JSON white space characters are put in front, and some after the end, to show that
    // neither place disturbs the reading.
    auto manifest = update_manifest_from_json(" \t\r\n" + head + package + "]\n ");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(*manifest, sample_manifest());
  }

  // Seven quoted letters, six commas and two brackets make 29 bytes, so column 29 is the closing
  // bracket, where the missing eighth element is noticed.
  const std::string seven = R"(["a","a","a","a","a","a","a"])";
  EXPECT_EQ(read_error("manifest", seven),
            "invalid length 7, expected struct UpdateManifest with 8 elements at line 1 column 29");
  const std::string nine = head + package_array + R"(,"x"])";
  // After eight elements a ninth is reported as trailing characters, not as a wrong length. rfind
  // counts from 0 and columns from 1, hence the + 1 to point at the opening quote of "x".
  EXPECT_EQ(read_error("manifest", nine),
            "trailing characters at line 1 column " + std::to_string(nine.rfind("\"x\"") + 1));
  const std::string comma = head + package_array + ", ]";
  // A comma followed by the bracket is told apart from a ninth element. The bracket is the last
  // byte, so its column equals the text's size.
  EXPECT_EQ(read_error("manifest", comma), "trailing comma at line 1 column " + std::to_string(comma.size()));
}

TEST(UpdateRecords, PrettyLayoutsAreExactAndReadBackEqual) {
  auto journal_text = serialize_update_journal(sample_journal());
  ASSERT_TRUE(journal_text);
  // The text is compared before it is read back, since a round trip alone would not notice a
  // changed layout.
  EXPECT_EQ(*journal_text, JOURNAL_PRETTY);
  auto journal = update_journal_from_json(*journal_text);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(*journal, sample_journal());

  EXPECT_EQ(serialize_update_package_manifest(sample_package()), PACKAGE_PRETTY);
  auto package = package_manifest_from_json(PACKAGE_PRETTY);
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(*package, sample_package());

  UpdatePackageManifest empty = sample_package();
  empty.files.clear();
  const std::string empty_text = serialize_update_package_manifest(empty);
  // An empty list stays on one line as [], without a line break between the brackets.
  EXPECT_NE(empty_text.find("\"files\": []\n}"), std::string::npos) << empty_text;
  auto empty_back = package_manifest_from_json(empty_text);  // the package check refuses it later
  ASSERT_TRUE(empty_back) << empty_back.error();
  EXPECT_TRUE(empty_back->files.empty());
}

TEST(UpdateRecords, PhasesReadAsNameOrUnitObjectAndWriteAsName) {
  // Everything before the phase member is kept, so each case completes the journal by adding its
  // own phase and the closing brace.
  const std::string head = JOURNAL_PRETTY.substr(0, JOURNAL_PRETTY.find("\"phase\""));
  // A phase may also be an object with the phase name as its one key and null as its value, with
  // or without white space inside.
  const std::vector<std::pair<std::string, UpdatePhase>> cases = {
      {R"("prepared")", UpdatePhase::prepared},     {R"("swapped")", UpdatePhase::swapped},
      {R"("launched")", UpdatePhase::launched},     {R"("confirmed")", UpdatePhase::confirmed},
      {R"("rolledBack")", UpdatePhase::rolled_back}, {R"({"swapped":null})", UpdatePhase::swapped},
      {R"({ "prepared" : null })", UpdatePhase::prepared},
  };
  for (const auto& [phase, expected] : cases) {
    auto journal = update_journal_from_json(head + "\"phase\": " + phase + "\n}");
    ASSERT_TRUE(journal) << phase << ": " << journal.error();
    EXPECT_EQ(journal->phase, expected) << phase;
    auto rewritten = serialize_update_journal(*journal);
    ASSERT_TRUE(rewritten);
    // Whichever form was read, the phase is written back as a plain name, so {"swapped":null}
    // becomes "swapped".
    EXPECT_NE(rewritten->find("\"phase\": \"" + std::string(serialize_update_phase(expected)) + "\""),
              std::string::npos)
        << phase;
  }
}

TEST(UpdateRecords, RefusalsNameTheFaultAndWhereReadingStopped) {
  // Shared by the unknown phase cases; the names stand in the order in which the message lists
  // them.
  const std::string variants = "expected one of `prepared`, `swapped`, `launched`, `confirmed`, `rolledBack`";
  struct Case {
    const char* label;
    std::string record;
    // Most inputs break off or lack other members, because reading stops at the first fault. A
    // missing member is noticed only at the closing brace, so the fault under test has to come
    // before that.
    std::string input;
    // Lines and columns count from 1, and the column is usually that of the last byte read. In
    // {"notes":1} the key's closing quote is byte 8, hence column 8. An opening brace or bracket
    // of the wrong type is not yet consumed, so {"schema":{}} reports column 10, the colon. Column
    // 0 means that nothing was read.
    std::string error;
  };
  // Several integer cases turn on how a number is classed before it is checked.
  // 18446744073709551616 is 2^64, one more than 64 bits hold, so it is reported as a floating
  // point value; -0 is too, as an integer has no negative zero. -1 remains an integer and is
  // refused for its value, not its type. The oversized input is refused by its length before
  // parsing: 1048576 + 1 spaces give column 0, whereas white space within the limit ends in an EOF
  // error.
  const std::vector<Case> cases = {
      // Keys.
      {"unknown key", "manifest", R"({"notes":1})",
       "unknown field `notes`, expected one of `schema`, `product`, `channel`, `version`, `publishedAt`, "
       "`minimumUpdaterVersion`, `releaseNotes`, `package` at line 1 column 8"},
      {"key in another case", "manifest", R"({"package":{"Size":1}})",
       "unknown field `Size`, expected one of `url`, `size`, `sha256`, `signatureUrl` at line 1 column 18"},
      {"white space after an unknown key", "package", "{\"x\" \n :1}",
       "unknown field `x`, expected one of `schema`, `product`, `version`, `files` at line 2 column 1"},
      {"line break inside an unknown key", "package", R"({"a\nb":1})",
       "unknown field `a\\u{a}b`, expected one of `schema`, `product`, `version`, `files` at line 1 column 7"},
      {"repeated key, equal value", "manifest", R"({"schema":"a","schema":"a"})",
       "duplicate field `schema` at line 1 column 22"},
      {"missing key", "manifest", R"({"schema":"x"})", "missing field `product` at line 1 column 14"},
      {"missing key in a nested record", "manifest", R"({"package":{"url":"u","size":1,"signatureUrl":"s"}})",
       "missing field `sha256` at line 1 column 50"},
      {"key not a string", "manifest", R"({1:2})", "key must be a string at line 1 column 2"},
      {"no colon", "manifest", R"({"schema" "x"})", "expected `:` at line 1 column 11"},
      {"trailing comma in an object", "manifest", R"({"schema":"x",})", "trailing comma at line 1 column 15"},
      {"object not closed", "manifest", R"({"schema":"x")", "EOF while parsing an object at line 1 column 13"},
      // Texts and paths.
      {"text null", "manifest", R"({"schema":null})", "invalid type: null, expected a string at line 1 column 14"},
      {"text integer", "manifest", R"({"schema":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {"text object", "manifest", R"({"schema":{}})", "invalid type: map, expected a string at line 1 column 10"},
      {"path boolean", "journal", R"({"installDir":true})",
       "invalid type: boolean `true`, expected path string at line 1 column 18"},
      {"control character in a string", "manifest", "{\"schema\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"invalid UTF-8 in a string", "manifest", "{\"schema\":\"\xFF\"}",
       "invalid unicode code point at line 1 column 13"},
      {"lone leading surrogate", "manifest", R"({"schema":"\ud800"})",
       "unexpected end of hex escape at line 1 column 18"},
      {"lone trailing surrogate", "manifest", R"({"schema":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 17"},
      {"bad escape", "manifest", R"({"schema":"\x"})", "invalid escape at line 1 column 13"},
      {"string not closed", "manifest", R"({"schema":"abc)", "EOF while parsing a string at line 1 column 14"},
      // Unsigned 64-bit.
      {"size with a fraction", "package", R"({"files":[{"size":1.0}]})",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 21"},
      {"size with an exponent", "package", R"({"files":[{"size":1e3}]})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 21"},
      {"size -1", "package", R"({"files":[{"size":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {"size -0", "package", R"({"files":[{"size":-0}]})",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 20"},
      {"size as a string", "package", R"({"files":[{"size":"12"}]})",
       "invalid type: string \"12\", expected u64 at line 1 column 22"},
      {"size beyond 64 bits", "package", R"({"files":[{"size":18446744073709551616}]})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 38"},
      {"size null", "package", R"({"files":[{"size":null}]})", "invalid type: null, expected u64 at line 1 column 22"},
      {"size as a list", "package", R"({"files":[{"size":[1]}]})",
       "invalid type: sequence, expected u64 at line 1 column 18"},
      {"leading zero", "package", R"({"files":[{"size":01}]})", "invalid number at line 1 column 20"},
      {"no digit after the point", "package", R"({"files":[{"size":1.}]})", "invalid number at line 1 column 21"},
      {"plus sign", "package", R"({"files":[{"size":+1}]})", "expected value at line 1 column 19"},
      {"huge exponent", "package", R"({"files":[{"size":1e400}]})", "number out of range at line 1 column 23"},
      // Unsigned 32-bit.
      {"pid beyond 32 bits", "journal", R"({"parentPid":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
      {"negative pid", "journal", R"({"parentPid":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15"},
      // Lists and nested records.
      {"files as an object", "package", R"({"files":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {"file as an integer", "package", R"({"files":[1]})",
       "invalid type: integer `1`, expected struct UpdatePackageFile at line 1 column 11"},
      {"trailing comma in a list", "package", R"({"files":[[ "p",1,"h"],]})", "trailing comma at line 1 column 24"},
      {"list not separated", "package", R"({"files":[["p",1,"h"] ["p",1,"h"]]})",
       "expected `,` or `]` at line 1 column 23"},
      {"package as a string", "manifest", R"({"package":"x"})",
       "invalid type: string \"x\", expected struct UpdateArtifact at line 1 column 14"},
      {"short file array", "package", R"({"files":[["p",1]]})",
       "invalid length 2, expected struct UpdatePackageFile with 3 elements at line 1 column 17"},
      // Phases.
      {"phase in another case", "journal", R"({"phase":"Prepared"})",
       "unknown variant `Prepared`, " + variants + " at line 1 column 19"},
      {"phase object with a value", "journal", R"({"phase":{"prepared":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 22"},
      {"phase object with two members", "journal", R"({"phase":{"prepared":null,"swapped":null}})",
       "expected value at line 1 column 25"},
      {"phase object with an unknown name", "journal", R"({"phase":{"done":null}})",
       "unknown variant `done`, " + variants + " at line 1 column 16"},
      {"phase as a number", "journal", R"({"phase":1})", "expected value at line 1 column 10"},
      // The whole input.
      {"empty input", "journal", "", "EOF while parsing a value at line 1 column 0"},
      {"white space only", "journal", " \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", "journal", "\xEF\xBB\xBF" + JOURNAL_PRETTY, "expected value at line 1 column 1"},
      {"record as a string", "journal", R"("x")", "invalid type: string \"x\", expected struct UpdateJournal at line 1 column 3"},
      {"a second value", "journal", JOURNAL_PRETTY + " {}", "trailing characters at line 11 column 3"},
      {"a stray byte", "journal", JOURNAL_PRETTY + "\nx", "trailing characters at line 12 column 1"},
      {"fault on a later line", "journal",
       JOURNAL_PRETTY.substr(0, JOURNAL_PRETTY.find("\"targetVersion\"")) + "\"target\": 1\n}",
       "unknown field `target`, expected one of `schema`, `sessionId`, `targetVersion`, `parentPid`, `installDir`, "
       "`applicationPath`, `stagingDir`, `confirmationPath`, `phase` at line 4 column 10"},
      {"larger than the limit", "journal", std::string(UPDATE_RECORD_MAX_BYTES + 1, ' '),
       "input of 1048577 bytes exceeds the limit of 1048576 bytes at line 1 column 0"},
  };
  // The comparison is not fatal, so one run reports each case that differs, with its label.
  for (const Case& c : cases) EXPECT_EQ(read_error(c.record, c.input), c.error) << c.label;
}

TEST(UpdateRecords, BoundaryIntegersAreRead) {
  // The first file is an object and the second an array, so one list may mix both forms while the
  // limits 2^64 - 1 and 0 are read.
  auto package = package_manifest_from_json(
      R"({"schema":"s","product":"p","version":"v","files":[{"path":"a","size":18446744073709551615,"sha256":"h"},)"
      R"(["b",0,"h"]]})");
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->files.at(0).size, UINT64_MAX);
  EXPECT_EQ(package->files.at(1).size, 0u);

  std::string text = JOURNAL_PRETTY;
  // The comma in the search text matters: the session id also begins with 4242 but continues with
  // a dash, so the match is the parent pid. Only the four digits are replaced and the comma stays.
  text.replace(text.find("4242,"), 4, "4294967295");
  auto journal = update_journal_from_json(text);
  ASSERT_TRUE(journal) << journal.error();
  // 4294967295 is the largest value accepted; the refusal table holds the next one, 4294967296.
  EXPECT_EQ(journal->parent_pid, UINT32_MAX);
}

TEST(UpdateRecords, WriterEscapesOnlyWhatJsonNeeds) {
  UpdatePackageManifest manifest = sample_package();
  // Collects the characters that need a short escape, two control characters without one, and
  // three that need none: DEL, a two-byte UTF-8 letter and the slash.
  manifest.version = "q\"b\\s\b\f\n\r\t\x01\x1f\x7f\xC3\xA9/";
  manifest.files.clear();
  const std::string text = serialize_update_package_manifest(manifest);
  EXPECT_NE(text.find(R"("version": "q\"b\\s\b\f\n\r\t\u0001\u001f)" "\x7f\xC3\xA9/\""), std::string::npos) << text;
  auto back = package_manifest_from_json(text);
  ASSERT_TRUE(back) << back.error();
  // Reading undoes each escape, so the version comes back byte for byte.
  EXPECT_EQ(back->version, manifest.version);
}

TEST(UpdateRecords, JournalWithANonUnicodePathCannotBeWritten) {
  UpdateJournal journal = sample_journal();
  // The byte 0xFF occurs in no valid UTF-8 text, while a POSIX path may contain it.
  journal.staging_dir = "/data/\xFF";
  auto text = serialize_update_journal(journal);
  // JSON text must be Unicode, so the writer returns an error instead of altering the path; a
  // changed path in the journal would name another folder. This is why the journal writer returns
  // a result to be checked, while the manifest writers return plain text.
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

TEST(UpdateRecords, CompactWritersOfTheApplication) {
  // The progress writer returns the event name together with its payload, ready to be sent as a
  // pair.
  const auto [event, payload] = serialize_update_progress(
      UPDATE_PROGRESS_EVENT, {.phase = "downloading", .received = 10, .total = 20, .message = "Downloading update"});
  EXPECT_EQ(event, "kvt-update-progress");
  // These messages are compact, without the indentation of the journal and package texts, and keep
  // the order of the struct's fields.
  EXPECT_EQ(payload, R"({"phase":"downloading","received":10,"total":20,"message":"Downloading update"})");
  EXPECT_EQ(serialize_pending_update_startup({.session_id = "1-2", .target_version = "0.2.0"}),
            R"({"sessionId":"1-2","targetVersion":"0.2.0"})");
}

}  // namespace
}  // namespace nuvrel
