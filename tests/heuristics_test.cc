/*
 * Runs the heuristics on small made-up logs and checks which findings come out, in which order and
 * with what wording. Helpers assemble log text from header lines, parse_log turns it into events,
 * and build_run_context combines those with an empty RuleBook and a namespace index into the data
 * the finders read. Error clusters and mixed transformers need the index to tie events to mods;
 * namespace clusters do without it. Some findings are compared as whole values, so a change to an
 * English or German text has to be made here too.
 */
#include "logcore/heuristics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logcore/attribution.h"
#include "logcore/run.h"
#include "logcore/run_context.h"

namespace nuvrel {
namespace {

// One header line; `logger` empty: the header names only a thread.
std::string line(std::string_view level, std::string_view message, std::string_view logger = "") {
  // With a logger the result looks like "[12:00:00] [main/WARN] [com.example.Main/X]: slow". The
  // closing line feed matters, because tests append the next header or a raw continuation line
  // straight after it.
  std::string s = "[12:00:00] [main/" + std::string(level) + "]";
  if (!logger.empty()) s += " [" + std::string(logger) + "/X]";
  return s + ": " + std::string(message) + "\n";
}

std::string repeat(int count, const std::string& text) {
  std::string s;
  for (int i = 0; i < count; ++i) s += text;
  return s;
}

// Classes are matched by package prefix, so com.example.Main belongs to examplemod. A package left
// out here, such as org.unknown, stays without a mod.
NamespaceIndex example_index() {
  NamespaceIndex index;
  index_namespace(index, "com.example", "examplemod");
  index_namespace(index, "com.create", "create");
  index_namespace(index, "org.sodium", "sodium");
  return index;
}

// Keeps the order of the findings, so comparing ids checks sorting as well as selection.
std::vector<std::string> ids_of(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.id);
  return out;
}

std::vector<Finding> error_clusters(const std::string& log, const NamespaceIndex& index) {
  const ParsedRun run = parse_log(log);
  return error_cluster_findings(build_run_context(run, RuleBook{}, index));
}

TEST(ErrorClusters, NeedThreeProblemEventsMakingAtLeastAQuarter) {
  struct Case {
    const char* label;
    int problems;
    int others;
    bool reported;
  };
  // Both limits have to hold, and both include their edge: 3 of 12 is exactly a quarter and
  // passes, 3 of 13 is about 23 percent and falls short, and 2 of 2 has the share but too few
  // events.
  const Case cases[] = {
      {"3 of 12", 3, 9, true},  {"3 of 13", 3, 10, false}, {"2 of 2", 2, 0, false},
      {"3 of 3", 3, 0, true},   {"4 of 16", 4, 12, true},  {"2 of 4", 2, 2, false},
  };
  const NamespaceIndex index = example_index();
  for (const Case& c : cases) {
    // WARN counts as a problem event, INFO does not. The whole log names one mod, so the totals in
    // the table are also that mod's totals.
    const std::string log = repeat(c.others, line("INFO", "loaded", "com.example.Main")) +
                            repeat(c.problems, line("WARN", "slow", "com.example.Main"));
    EXPECT_EQ(error_clusters(log, index).size(), c.reported ? 1u : 0u) << c.label;
  }
}

TEST(ErrorClusters, CountProblemEventsButSpanEveryEventOfTheMod) {
  // An event's mod comes from its logger or, without one, from a stack frame, which ties 6-7 and
  // 8-9 to examplemod. The problem events of that mod are 2-3, 8-9 and 12, which makes 3, while
  // the DEBUG and INFO events at 1 and 13 still widen its range to 1-13. The FATAL event at 5 has
  // no known mod and yields no finding.
  const std::string log = line("DEBUG", "start", "com.example.A") +                    // 1
                          line("ERROR", "bad", "com.example.B") + "\tat x.Y.z\n" +       // 2-3
                          line("ERROR", "bad", "com.create.C") +                         // 4
                          line("FATAL", "worse", "org.unknown.D") +                      // 5
                          line("INFO", "no logger") + "\tat com.example.F.g(F.java:1)\n" +  // 6-7
                          line("WARN", "bad") + "\tat com.example.F.g(F.java:1)\n" +     // 8-9
                          line("ERROR", "bad", "com.create.C") +                         // 10
                          line("ERROR", "bad", "com.create.C") +                         // 11
                          line("ERROR", "worst", "com.example.B") +                      // 12
                          line("INFO", "end", "com.example.A");                          // 13
  const std::vector<Finding> findings = error_clusters(log, example_index());
  // Both mods have 3 problem events, so the id settles the order. ASSERT ends the test here if one
  // is missing, since both are indexed below.
  ASSERT_EQ(ids_of(findings),
            (std::vector<std::string>{"heuristic:error-cluster:create", "heuristic:error-cluster:examplemod"}));
  const Finding want{"heuristic:error-cluster:examplemod",
                     Confidence::heuristic,
                     FindingSeverity::unverified,
                     "Error accumulation around mod 'examplemod' (3 problem events). Unverified.",
                     "Fehlerhaeufung um Mod 'examplemod' (3 Problem-Events). Unverifiziert.",
                     "Test whether removing this mod removes the errors. This is a hint, not a diagnosis.",
                     "Zum Testen diesen Mod entfernen und pruefen, ob die Fehler verschwinden. Hinweis, keine Diagnose.",
                     3,
                     1,
                     13,
                     "examplemod",
                     {}};
  EXPECT_EQ(findings[1], want);
  EXPECT_EQ(findings[0].event_count, 3u);
  EXPECT_EQ(findings[0].first_line, 4u);
  EXPECT_EQ(findings[0].last_line, 11u);
}

TEST(ErrorClusters, NeedAnIndex) {
  // Five errors out of five pass both limits, so the empty index alone is what suppresses the
  // finding; the second check confirms it.
  const std::string log = repeat(5, line("ERROR", "bad", "com.example.B"));
  EXPECT_TRUE(error_clusters(log, NamespaceIndex{}).empty());
  EXPECT_EQ(error_clusters(log, example_index()).size(), 1u);
}

TEST(ClassNameToken, TakesLettersDigitsAndFourMarks) {
  struct Case {
    const char* text;
    const char* token;
  };
  const Case cases[] = {
      {"net/minecraft/world/level/Level rest", "net/minecraft/world/level/Level"},
      {"com.x.Y$Inner_2(", "com.x.Y$Inner_2"},
      {"a.b\u00E9c", "a.b"},
      {" leading", ""},
      {"", ""},
      {"dash-ends", "dash"},
  };
  for (const Case& c : cases) EXPECT_EQ(class_name_token(c.text), c.token) << c.text;
}

TEST(TransformedClass, ReadsTheNameAfterTheFirstMarker) {
  struct Case {
    const char* line;
    std::optional<std::string_view> name;
  };
  // The marker is found whatever its letter case and even inside a longer word, as in
  // xtransforming. Exactly one space must follow, then a name with a dot or slash and something
  // after it: foo and "a." give nothing, and neither does a second space or a tab. A marker with
  // an unusable name ends the search, so the later a.b in the foo row is not tried.
  const Case cases[] = {
      {"TRANSFORMING net/minecraft/world/level/Level", "net/minecraft/world/level/Level"},
      {"[mixin] Transforming com.x.Y$Inner with a.Mixin", "com.x.Y$Inner"},
      {"transforming a.b", "a.b"},
      {"xtransforming a.b", "a.b"},
      {"transforming foo", std::nullopt},
      {"transforming a.", std::nullopt},
      {"transforming  a.b", std::nullopt},
      {"transformingX a.b", std::nullopt},
      {"transforming foo then transforming a.b", std::nullopt},
      {"transforming", std::nullopt},
      {"transforming\ta.b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(transformed_class(c.line), c.name) << c.line;
}

std::vector<Finding> mixed_transformers(const std::string& log, const NamespaceIndex& index) {
  const ParsedRun run = parse_log(log);
  // The context is a temporary that lives until the call has returned, so its transformers can be
  // read during the call.
  return mixed_transformers_findings(build_run_context(run, RuleBook{}, index).transformers);
}

TEST(MixedTransformers, NameEveryModOfAClassWithUnknownForUnattributedLines) {
  const std::string log = line("INFO", "Transforming net.minecraft.Level", "com.create.Core") +  // 1
                          line("INFO", "loading") + "  transforming net.minecraft.Level\n" +       // 2-3
                          line("INFO", "transforming net.minecraft.Level", "com.create.Other");    // 4
  // Several names share the class, so the mod is nullopt. The one quoted line is the first match,
  // as its capital T shows.
  const Finding want{"heuristic:mixed-transformers:net.minecraft.Level",
                     Confidence::heuristic,
                     FindingSeverity::unverified,
                     "Multiple mods appear to transform class 'net.minecraft.Level': create, unknown. Unverified.",
                     "Mehrere Mods transformieren scheinbar die Klasse 'net.minecraft.Level': create, unknown. "
                     "Unverifiziert.",
                     "Mods patching the same class are a common conflict source. Test by disabling one.",
                     "Mods, die dieselbe Klasse patchen, sind eine haeufige Konfliktquelle. Zum Testen einen "
                     "deaktivieren.",
                     3,
                     1,
                     4,
                     std::nullopt,
                     {"Transforming net.minecraft.Level"}};
  EXPECT_EQ(mixed_transformers(log, example_index()), (std::vector<Finding>{want}));
}

TEST(MixedTransformers, NeedTwoModsAndAnIndex) {
  struct Case {
    const char* label;
    std::string log;
    bool with_index;
    std::size_t findings;
  };
  // A class is reported when at least two different names transform it, and unknown is one such
  // name. Without an index both lines are unknown, which is a single name, so nothing is reported.
  const Case cases[] = {
      {"three lines of one mod", repeat(3, line("INFO", "transforming a.B", "com.example.X")), true, 0},
      {"two mods", line("INFO", "transforming a.B", "com.example.X") + line("INFO", "transforming a.B", "org.sodium.Y"),
       true, 1},
      {"a continuation line takes the event's mod",
       line("INFO", "patch", "com.example.X") + "transforming a.B\n" + line("INFO", "transforming a.B", "org.sodium.Y"),
       true, 1},
      {"without an index every line is unknown",
       line("INFO", "transforming a.B", "com.example.X") + line("INFO", "transforming a.B", "org.sodium.Y"), false, 0},
      {"different classes", line("INFO", "transforming a.B", "com.example.X") + line("INFO", "transforming a.C", "org.sodium.Y"),
       true, 0},
  };
  const NamespaceIndex index = example_index();
  for (const Case& c : cases) {
    EXPECT_EQ(mixed_transformers(c.log, c.with_index ? index : NamespaceIndex{}).size(), c.findings) << c.label;
  }
}

TEST(MixedTransformers, KeepTheTenWithTheMostLines) {
  std::string log;
  for (int i = 1; i <= 12; ++i) {
    // The zero pads the number to two digits so that ids in text order are in number order too,
    // with C02 before C10.
    const std::string cls = "transforming p.C" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    // One line with a mod and one without give the class two names, examplemod and unknown, which
    // is enough for a finding.
    log += line("INFO", cls, "com.example.X") + line("INFO", cls);
    if (i >= 11) log += line("INFO", cls);  // C11 and C12 get a third line
  }
  const std::vector<Finding> findings = mixed_transformers(log, example_index());
  // C11 and C12 lead with three lines although they come last in the log. The others tie at two
  // lines and go by id, so C01 to C08 fill the remaining eight places and C09 and C10 drop out.
  std::vector<std::string> want = {"heuristic:mixed-transformers:p.C11", "heuristic:mixed-transformers:p.C12"};
  for (int i = 1; i <= 8; ++i) want.push_back("heuristic:mixed-transformers:p.C0" + std::to_string(i));
  EXPECT_EQ(ids_of(findings), want);
  EXPECT_EQ(findings[0].event_count, 3u);
}

TEST(NamespaceClusters, NeedFiveProblemEventsAndStopAtFifteen) {
  auto stats = [](std::vector<std::uint32_t> counts) {
    std::vector<NamespaceStat> out;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      // Both numeric fields get the same count, so these cases do not tell them apart. Names run
      // ns00, ns01 and so on in the order of the counts.
      out.push_back({"ns" + std::string(i < 10 ? "0" : "") + std::to_string(i), counts[i], counts[i]});
    }
    return out;
  };
  struct Case {
    const char* label;
    std::vector<NamespaceStat> stats;
    std::size_t findings;
  };
  // Five is the lowest count that is reported, and twenty namespaces at 9 are cut to fifteen
  // findings.
  const Case cases[] = {
      {"exactly four", stats({4}), 0},
      {"exactly five", stats({5}), 1},
      {"five then four", stats({5, 4, 4}), 1},
      {"twenty qualifying", stats(std::vector<std::uint32_t>(20, 9)), 15},
      {"none", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(namespace_cluster_findings(c.stats).size(), c.findings) << c.label;

  const std::vector<Finding> twenty = namespace_cluster_findings(stats(std::vector<std::uint32_t>(20, 9)));
  // The twenty counts are equal, so the fifteen kept are those at the front of the list, ns00 to
  // ns14.
  EXPECT_EQ(twenty.front().id, "heuristic:namespace-cluster:ns00");
  EXPECT_EQ(twenty.back().id, "heuristic:namespace-cluster:ns14");
}

TEST(NamespaceClusters, NameTheNamespaceWithoutLineRange) {
  // Each warning names the namespace twice but counts once, so five warnings give 5 and not 10.
  const std::string log = line("INFO", "Loading examplemod:textures/a.png") +  // not a problem event
                          repeat(5, line("WARN", "Missing examplemod:textures/a.png and examplemod:models/b"));
  const ParsedRun run = parse_log(log);
  // Namespaces are read from the message text, as in examplemod:textures/a.png, so an empty index
  // does not stop this finding.
  const NamespaceIndex empty;
  const RunContext context = build_run_context(run, RuleBook{}, empty);
  // The two zeros after the count stand for no line range, as the lines of a log are numbered from
  // 1.
  const Finding want{"heuristic:namespace-cluster:examplemod",
                     Confidence::heuristic,
                     FindingSeverity::unverified,
                     "Namespace 'examplemod' appears in 5 problem events - missing or mismatched content from that "
                     "source. Unverified.",
                     "Namespace 'examplemod' taucht in 5 Problem-Events auf - fehlende oder falsche Inhalte dieser "
                     "Quelle. Unverifiziert.",
                     "Unverified hint: check whether this mod is installed, and whether its version matches what "
                     "other content expects.",
                     "Unverifizierter Hinweis: Pruefen, ob dieser Mod installiert ist und ob seine Version zu den "
                     "Erwartungen der anderen Inhalte passt.",
                     5,
                     0,
                     0,
                     "examplemod",
                     {}};
  EXPECT_EQ(namespace_cluster_findings(context.namespaces), (std::vector<Finding>{want}));
}

TEST(FindingsByCount, MoreEventsFirstThenId) {
  auto f = [](std::string id, std::uint32_t n) {
    Finding x;
    x.id = std::move(id);
    x.event_count = n;
    return x;
  };
  // Equal counts fall back to comparing ids, where capital B sorts before a. The id a occurs twice
  // to show that the count goes first: with 2 events it lands in the middle, with 1 at the end.
  std::vector<Finding> list = {f("b", 2), f("a", 1), f("c", 5), f("a", 2), f("B", 2)};
  std::stable_sort(list.begin(), list.end(), findings_by_count);
  EXPECT_EQ(ids_of(list), (std::vector<std::string>{"c", "B", "a", "b", "a"}));
}

}  // namespace
}  // namespace nuvrel
