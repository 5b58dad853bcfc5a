/*
 * Feeds small hand-written logs and rule books to build_findings and compares the findings, from
 * single rules up to a full run with a scanned mods folder. The helpers write log lines and rules,
 * parse_log turns the text into events, and build_findings joins these with the rule book and the
 * index that maps packages to mods. Line numbers are part of the expectations, so adding or
 * removing a line in a test log shifts them. The findings come back sorted, and several tests rely
 * on that order.
 */
#include "logcore/findings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "logcore/attribution.h"
#include "logcore/crash.h"
#include "logcore/mods_scan.h"
#include "logcore/run.h"
#include "support/zip_writer.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// One header line; `logger` empty: the header names only a thread.
std::string line(std::string_view level, std::string_view message, std::string_view logger = "") {
  std::string s = "[12:00:00] [main/" + std::string(level) + "]";
  // A logger "com.example.A" becomes "[com.example.A/X]". Attribution can work from this part, so
  // tests that want an event without a known mod leave it out.
  if (!logger.empty()) s += " [" + std::string(logger) + "/X]";
  // The line feed is part of the result, so text appended without a header becomes a continuation
  // of this event.
  return s + ": " + std::string(message) + "\n";
}

// One line per count at level INFO; it matches none of the patterns used with it and serves to
// push later events to higher line numbers.
std::string filler(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += line("INFO", "filler " + std::to_string(i));
  return s;
}

// A rule with both diagnosis texts and no recommendation. By default it is a confirmed conflict,
// so tests change only what they are about.
Rule make_rule(std::string id, std::vector<std::string> patterns, RuleSeverity severity = RuleSeverity::conflict,
               Confidence confidence = Confidence::confirmed) {
  Rule r;
  r.id = std::move(id);
  r.severity = severity;
  r.confidence = confidence;
  r.match_any = std::move(patterns);
  r.diagnosis = {"Diagnosis " + r.id, "Diagnose " + r.id};
  return r;
}

RuleBook make_book(std::vector<Rule> rules) { return RuleBook{std::string(RULES_SCHEMA), std::move(rules)}; }

// Keeps the order of the findings, so one comparison checks both which findings there are and how
// they are sorted.
std::vector<std::string> ids_of(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.id);
  return out;
}

// Neither a rule without a log nor a log line without a rule gives a finding.
TEST(BuildFindings, ALogWithoutEventsOrCrashGivesNothing) {
  const NamespaceIndex empty_index;
  EXPECT_TRUE(build_findings(parse_log(""), make_book({make_rule("r", {"x"})}), empty_index).empty());
  EXPECT_TRUE(build_findings(parse_log(line("INFO", "all fine")), make_book({}), empty_index).empty());
}

// Text and pattern are both folded to lower case. The text is the message with its continuation
// lines, joined by line feeds; a pattern may therefore span two lines, but cannot match the level
// or thread in the header.
TEST(RuleFindings, AnEventMatchesWhenItsLowerCasedTextHoldsAPattern) {
  struct Case {
    const char* label;
    std::string log;
    std::vector<std::string> patterns;
    std::uint32_t event_count;  // 0: no finding
    std::uint32_t first_line = 0;
    std::uint32_t last_line = 0;
    std::vector<std::string> samples = {};
  };
  std::string five;
  for (int i = 1; i <= 5; ++i) five += line("ERROR", "Boom " + std::to_string(i));
  const Case cases[] = {
      {"any letter case", line("ERROR", "MIXIN Apply FAILED for x"), {"Mixin apply failed"}, 1, 1, 1,
       {"MIXIN Apply FAILED for x"}},
      {"pattern only in a continuation line",
       line("ERROR", "Crashed") + "java.lang.IllegalStateException: Bad\n\tat com.Foo.bar(Foo.java:1)\n",
       {"illegalstateexception"}, 1, 1, 3, {"Crashed"}},
      {"continuation joined by a line feed", line("WARN", "first") + "second\n", {"first\nsecond"}, 1, 1, 2,
       {"first"}},
      {"two patterns of one rule count once", line("ERROR", "alpha and beta"), {"alpha", "BETA"}, 1, 1, 1,
       {"alpha and beta"}},
      {"five events, three samples", five, {"boom"}, 5, 1, 5, {"Boom 1", "Boom 2", "Boom 3"}},
      {"line range over all events",
       filler(9) + line("ERROR", "needle") + "c1\nc2\n" + filler(27) + line("ERROR", "needle") + "a\nb\nc\nd\n",
       {"needle"}, 2, 10, 44, {"needle", "needle"}},
      {"non-ascii letters folded", line("ERROR", "\u00DCBER failed"), {"\u00FCber"}, 1, 1, 1, {"\u00DCBER failed"}},
      {"sample kept as written, untrimmed", line("ERROR", "  Spaced Out  "), {"spaced"}, 1, 1, 1, {"  Spaced Out  "}},
      {"no event holds the pattern", line("ERROR", "something else"), {"needle"}, 0},
      {"header text is not part of the event", line("ERROR", "x"), {"main/error"}, 0},
  };
  const NamespaceIndex index;
  for (const Case& c : cases) {
    // The book holds just this one rule, and its index is empty, so no event can be tied to a mod.
    const std::vector<Finding> findings = build_findings(parse_log(c.log), make_book({make_rule("r", c.patterns)}), index);
    const Finding* rule = nullptr;
    // Looked up by id rather than by position, so another finding for the same log does not
    // disturb the row.
    for (const Finding& f : findings) {
      if (f.id == "rule:r") rule = &f;
    }
    if (c.event_count == 0) {
      EXPECT_EQ(rule, nullptr) << c.label;
      // The expected fields below would otherwise be read through a null pointer.
      continue;
    }
    ASSERT_NE(rule, nullptr) << c.label;
    EXPECT_EQ(rule->event_count, c.event_count) << c.label;
    EXPECT_EQ(rule->first_line, c.first_line) << c.label;
    EXPECT_EQ(rule->last_line, c.last_line) << c.label;
    EXPECT_EQ(rule->sample_lines, c.samples) << c.label;
  }
}

TEST(RuleFindings, TheEmbeddedBookMatchesInAnyLetterCase) {
  // An empty argument yields the embedded rule book, so this test depends on that book having a
  // rule mixin-apply-failed.
  const RuleBook book = load_rule_book({});
  const std::vector<Finding> findings =
      build_findings(parse_log(line("ERROR", "mIXIN aPPLY fAILED for examplemod.mixins.json")), book, NamespaceIndex{});
  // Asserted in full so that findings[0] exists and belongs to the expected rule.
  ASSERT_EQ(ids_of(findings), (std::vector<std::string>{"rule:mixin-apply-failed"}));
  EXPECT_EQ(findings[0].sample_lines, (std::vector<std::string>{"mIXIN aPPLY fAILED for examplemod.mixins.json"}));
}

// A text without a German version stays without one; the English text is not copied over. An empty
// German text is kept as empty, which is a different value from having none.
TEST(RuleFindings, CarryTheRuleTextsConfidenceAndSeverity) {
  Rule full = make_rule("full", {"boom"}, RuleSeverity::fatal);
  full.recommendation = LocalizedText{"Update it", "Aktualisieren"};
  Rule english_only = make_rule("english-only", {"boom"});
  english_only.diagnosis = {"Only English", std::nullopt};
  english_only.recommendation = LocalizedText{"Remove it", std::nullopt};
  // Fatal, but only heuristic: the finding is expected as unverified, since the confidence
  // outweighs the severity written in the rule.
  Rule unsure = make_rule("unsure", {"boom"}, RuleSeverity::fatal, Confidence::heuristic);
  Rule empty_german = make_rule("empty-german", {"boom"});
  empty_german.diagnosis.de = "";

  const std::vector<Finding> findings = build_findings(
      parse_log(line("ERROR", "boom")), make_book({full, english_only, unsure, empty_german}), NamespaceIndex{});

  Finding want_full{"rule:full", Confidence::confirmed, FindingSeverity::fatal, "Diagnosis full", "Diagnose full",
                    "Update it", "Aktualisieren", 1, 1, 1, std::nullopt, {"boom"}};
  Finding want_english{"rule:english-only", Confidence::confirmed, FindingSeverity::conflict, "Only English",
                       std::nullopt, "Remove it", std::nullopt, 1, 1, 1, std::nullopt, {"boom"}};
  Finding want_unsure{"rule:unsure", Confidence::heuristic, FindingSeverity::unverified, "Diagnosis unsure",
                      "Diagnose unsure", std::nullopt, std::nullopt, 1, 1, 1, std::nullopt, {"boom"}};
  Finding want_empty{"rule:empty-german", Confidence::confirmed, FindingSeverity::conflict, "Diagnosis empty-german",
                     "", std::nullopt, std::nullopt, 1, 1, 1, std::nullopt, {"boom"}};
  // The fatal finding leads and the unverified one ends the list. The two conflicts have one event
  // each, so their ids decide: "empty-german" sorts before "english-only".
  EXPECT_EQ(findings, (std::vector<Finding>{want_full, want_empty, want_english, want_unsure}));
}

// "disk" is in three events, "full" in two of the same three. An event is not used up by the first
// rule, and the larger count puts rule b in front although it comes second in the book.
TEST(RuleFindings, AnEventMayCountInSeveralRules) {
  const std::string log = line("ERROR", "disk full") + line("ERROR", "disk full again") + line("WARN", "slow disk");
  const std::vector<Finding> findings =
      build_findings(parse_log(log), make_book({make_rule("a", {"full"}), make_rule("b", {"disk"})}), NamespaceIndex{});
  ASSERT_EQ(ids_of(findings), (std::vector<std::string>{"rule:b", "rule:a"}));
  EXPECT_EQ(findings[0].event_count, 3u);
  EXPECT_EQ(findings[1].event_count, 2u);
}

// Events are tried in log order, and the first that leads to a known mod decides for the whole
// finding. For one event both its logger and its stack frames can give the mod.
TEST(RuleFindings, AreAttributedToTheFirstEventThatResolves) {
  NamespaceIndex index;
  index_namespace(index, "com.example", "examplemod");
  index_namespace(index, "org.other", "othermod");
  struct Case {
    const char* label;
    std::string log;
    std::optional<std::string> mod;
  };
  // In the first row the first event has no logger and no frame, so the second decides and the
  // third, which would give othermod, does not matter. In the second row the logger is unknown but
  // the frame below it is known, so this event wins over the next one.
  const Case cases[] = {
      {"second event resolves by its logger",
       line("ERROR", "boom") + line("ERROR", "boom", "com.example.client.Render") + line("ERROR", "boom", "org.other.X"),
       "examplemod"},
      {"first event resolves by a frame",
       line("ERROR", "boom", "net.unknown.Thing") + "\tat org.other.Foo.bar(Foo.java:1)\n" +
           line("ERROR", "boom", "com.example.A"),
       "othermod"},
      {"message naming a package does not count", line("ERROR", "boom in com.example.Foo"), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<Finding> findings = build_findings(parse_log(c.log), make_book({make_rule("r", {"boom"})}), index);
    ASSERT_FALSE(findings.empty()) << c.label;
    // Position 0 can be relied on because the rule is a conflict, which sorts ahead of unverified
    // findings.
    EXPECT_EQ(findings[0].id, "rule:r") << c.label;
    EXPECT_EQ(findings[0].attributed_mod, c.mod) << c.label;
  }
}

// The description, if there is one, serves as the recommendation in both languages; otherwise a
// fixed text stands in. Samples are the description followed by at most three frames.
TEST(CrashFinding, SummarisesTheReport) {
  struct Case {
    const char* label;
    CrashReport crash;
    std::optional<std::string> recommendation_en;
    std::optional<std::string> recommendation_de;
    std::vector<std::string> samples;
  };
  // One frame more than is kept, so that the cut after the third shows: with a description the
  // samples number four, without one three.
  const std::vector<std::string> four = {"a.A.a()", "b.B.b()", "c.C.c()", "d.D.d()"};
  const Case cases[] = {
      {"description and frames", {four, "Ticking entity"}, "Ticking entity", "Ticking entity",
       {"Ticking entity", "a.A.a()", "b.B.b()", "c.C.c()"}},
      {"no description", {four, std::nullopt},
       "Check the crash description and the mod list in the crash report.",
       "Crash-Beschreibung und Modliste im Crash-Report pruefen.", {"a.A.a()", "b.B.b()", "c.C.c()"}},
      {"description without frames", {{}, "Rendering overlay"}, "Rendering overlay", "Rendering overlay",
       {"Rendering overlay"}},
      {"fewer than three frames", {{"x.Y.z()"}, std::nullopt},
       "Check the crash description and the mod list in the crash report.",
       "Crash-Beschreibung und Modliste im Crash-Report pruefen.", {"x.Y.z()"}},
  };
  for (const Case& c : cases) {
    // Called directly with a report built by hand, so no parsing takes part. Title, count and
    // lines are the same for each row whatever the report holds.
    const Finding f = crash_finding(c.crash);
    EXPECT_EQ(f.id, "confirmed:crash") << c.label;
    EXPECT_EQ(f.confidence, Confidence::confirmed) << c.label;
    EXPECT_EQ(f.severity, FindingSeverity::fatal) << c.label;
    EXPECT_EQ(f.title_en, "Crash report analyzed. The game terminated with an unrecoverable error.") << c.label;
    EXPECT_EQ(f.title_de, "Crash-Report ausgewertet. Das Spiel wurde durch einen nicht behebbaren Fehler beendet.")
        << c.label;
    EXPECT_EQ(f.recommendation_en, c.recommendation_en) << c.label;
    EXPECT_EQ(f.recommendation_de, c.recommendation_de) << c.label;
    EXPECT_EQ(f.event_count, 1u) << c.label;
    EXPECT_EQ(f.first_line, 1u) << c.label;
    EXPECT_EQ(f.last_line, 1u) << c.label;
    EXPECT_EQ(f.attributed_mod, std::nullopt) << c.label;
    EXPECT_EQ(f.sample_lines, c.samples) << c.label;
  }
}

// The report holds the rule's pattern twice and names a package from the index, yet the crash
// finding stands alone. A rule match on top of it would report the same failure again.
TEST(CrashFinding, IsTheOnlyFindingOfACrashReport) {
  const std::string report =
      "---- Minecraft Crash Report ----\n"
      "Description: Mixin apply failed while ticking\n"
      "\n"
      "java.lang.RuntimeException: Mixin apply failed\n"
      "\tat com.example.Foo.bar(Foo.java:10)\n";
  NamespaceIndex index;
  index_namespace(index, "com.example", "examplemod");
  const std::vector<Finding> findings =
      build_findings(parse_log(report), make_book({make_rule("mixin", {"mixin apply failed"})}), index);
  ASSERT_EQ(ids_of(findings), (std::vector<std::string>{"confirmed:crash"}));
  EXPECT_EQ(findings[0].recommendation_en, "Mixin apply failed while ticking");
  // The sample frame comes without its leading tab and "at".
  EXPECT_EQ(findings[0].sample_lines,
            (std::vector<std::string>{"Mixin apply failed while ticking", "com.example.Foo.bar(Foo.java:10)"}));
}

// The engine's whole road for one log: the embedded rule book, a scanned mods folder, the parse, the findings.
class EngineRun : public ::testing::Test {
 protected:
  // The folder is named after the test and emptied first, so jars left by an aborted run are not
  // scanned.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nuvrel_findings_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a real archive into the folder that is to be scanned. The stream is closed when the
  // statement ends, so the scan finds it complete.
  void jar(const std::string& name, const std::vector<test_zip::Item>& items) {
    std::ofstream(dir_ / name, std::ios::binary) << test_zip::build(items).bytes;
  }
  static test_zip::Item entry(std::string name, std::string data = "\xCA\xFE\xBA\xBE") {
    return test_zip::Item{.name = std::move(name), .data = std::move(data)};
  }

  fs::path dir_;
};

// Runs the same parsed log with and without the scanned mods, so the difference between the two
// lists is what the index contributes.
TEST_F(EngineRun, LogAndModsFolderGiveTheFindingsInOrder) {
  jar("examplemod-1.0.jar", {entry("META-INF/mods.toml", "[[mods]]\nmodId = \"examplemod\"\n"),
                             entry("com/example/Main.class"), entry("com/example/client/Boot.class")});
  jar("sodium.jar", {entry("fabric.mod.json", R"({"id": "sodium"})"), entry("org/sodium/Core.class")});
  jar("library.jar", {entry("com/other/X.class")});  // no metadata: its packages stay unknown
  const ModScan scan = scan_mods(dir_);
  // Three jars but two mods: the library has no metadata and is not counted, and its package
  // com.other stays out of the index.
  ASSERT_EQ(scan.mods.size(), 2u);

  const std::string log =
      line("INFO", "Transforming net.minecraft.world.level.Level", "com.example.client.Boot") +  // 1
      line("INFO", "Transforming net.minecraft.world.level.Level", "org.sodium.Core") +          // 2
      line("ERROR", "Mixin apply failed for examplemod.mixins.json", "com.example.Main") +       // 3
      "\tat com.example.Main.init(Main.java:3)\n" +                                              // 4
      line("WARN", "Missing texture examplemod:textures/a.png", "com.example.Main") +            // 5
      line("WARN", "Missing texture examplemod:textures/b.png", "com.example.Main") +            // 6
      line("WARN", "Missing model examplemod:models/c", "com.example.Main") +                    // 7
      line("ERROR", "Missing examplemod:models/d") +                                             // 8
      line("WARN", "Can't keep up! Is the server overloaded?", "org.sodium.Core") +              // 9
      line("ERROR", "Unknown recipe examplemod:recipes/e") +                                     // 10
      line("FATAL", "java.lang.OutOfMemoryError: Java heap space", "com.other.X") +              // 11
      "\tat com.example.Main.tick(Main.java:9)\n";                                               // 12
  const ParsedRun run = parse_log(log);
  const RuleBook book = load_rule_book({});

  struct Want {
    std::string id;
    FindingSeverity severity;
    std::uint32_t events, first, last;
    std::optional<std::string> mod;
  };
  using S = FindingSeverity;
  const std::vector<Want> with_mods = {
      {"rule:out-of-memory", S::fatal, 1, 11, 12, "examplemod"},
      {"rule:mixin-apply-failed", S::conflict, 1, 3, 4, "examplemod"},
      {"heuristic:error-cluster:examplemod", S::unverified, 5, 1, 12, "examplemod"},
      {"heuristic:namespace-cluster:examplemod", S::unverified, 5, 0, 0, "examplemod"},
      {"heuristic:mixed-transformers:net.minecraft.world.level.Level", S::unverified, 2, 1, 2, std::nullopt},
      {"rule:server-overloaded", S::unverified, 1, 9, 9, "sodium"},
  };
  // Without a mods folder nothing is attributed, so neither the error cluster nor the transformers appear.
  const std::vector<Want> without_mods = {
      {"rule:out-of-memory", S::fatal, 1, 11, 12, std::nullopt},
      {"rule:mixin-apply-failed", S::conflict, 1, 3, 4, std::nullopt},
      {"heuristic:namespace-cluster:examplemod", S::unverified, 5, 0, 0, "examplemod"},
      {"rule:server-overloaded", S::unverified, 1, 9, 9, std::nullopt},
  };
  // Const like the scanned index, so both tuples below have the same type, which the braced list
  // requires. The tuples hold pointers, so nothing is copied.
  const NamespaceIndex no_index;
  for (const auto& [label, index, want] : {std::tuple{"with mods", &scan.index, &with_mods},
                                           std::tuple{"without mods", &no_index, &without_mods}}) {
    const std::vector<Finding> findings = build_findings(run, book, *index);
    // Stops here on a different count, since the loop below indexes both lists; the message shows
    // the ids that were found.
    ASSERT_EQ(findings.size(), want->size()) << label << ": " << testing::PrintToString(ids_of(findings));
    for (std::size_t i = 0; i < want->size(); ++i) {
      const Want& w = (*want)[i];
      EXPECT_EQ(findings[i].id, w.id) << label << " " << i;
      EXPECT_EQ(findings[i].severity, w.severity) << label << " " << w.id;
      EXPECT_EQ(findings[i].event_count, w.events) << label << " " << w.id;
      EXPECT_EQ(findings[i].first_line, w.first) << label << " " << w.id;
      EXPECT_EQ(findings[i].last_line, w.last) << label << " " << w.id;
      EXPECT_EQ(findings[i].attributed_mod, w.mod) << label << " " << w.id;
    }
  }
  // Position 4 is the transformer finding in the list with mods. The loop above has already
  // established that at least five findings exist.
  const Finding transformers = build_findings(run, book, scan.index)[4];
  EXPECT_EQ(transformers.title_en,
            "Multiple mods appear to transform class 'net.minecraft.world.level.Level': examplemod, sodium. Unverified.");
}

// Severity comes first: fifty unverified events still rank below one conflict. Within a severity
// the larger count leads, as with the conflict of 100 events before those of 3, and only equal
// counts fall back to the id.
TEST(FindingsOrder, SeverityThenMoreEventsThenId) {
  // Sets just the three fields that the order looks at in this test.
  auto f = [](std::string id, FindingSeverity s, std::uint32_t n) {
    Finding x;
    x.id = std::move(id);
    x.severity = s;
    x.event_count = n;
    return x;
  };
  using S = FindingSeverity;
  std::vector<Finding> findings = {
      f("rule:zz-conflict", S::conflict, 100), f("rule:one", S::fatal, 1),      f("confirmed:crash", S::fatal, 1),
      f("rule:two-events", S::fatal, 2),       f("heuristic:a", S::unverified, 50), f("rule:b", S::conflict, 3),
      f("rule:a", S::conflict, 3),             f("rule:", S::conflict, 3),      f("rule:Z", S::conflict, 3),
  };
  sort_findings(findings);
  // Ids are compared byte by byte: "rule:" comes before longer ids that start with it, and the
  // capital Z before the small a. The input is given out of order within each severity, so leaving
  // it unsorted would fail.
  EXPECT_EQ(ids_of(findings), (std::vector<std::string>{"rule:two-events", "confirmed:crash", "rule:one",
                                                        "rule:zz-conflict", "rule:", "rule:Z", "rule:a", "rule:b",
                                                        "heuristic:a"}));
}

// Fixes the exact lower-case spelling, so renaming an enumerator must not change the text.
TEST(FindingSeverity, Texts) {
  EXPECT_EQ(finding_severity_text(FindingSeverity::fatal), "fatal");
  EXPECT_EQ(finding_severity_text(FindingSeverity::conflict), "conflict");
  EXPECT_EQ(finding_severity_text(FindingSeverity::unverified), "unverified");
}

}  // namespace
}  // namespace nuvrel
