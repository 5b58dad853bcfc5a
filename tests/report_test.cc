/*
 * Pins down the Markdown text and the redaction counts that write_markdown_report produces for a
 * stored run, along with the helpers merge_redaction_counts and report_date_text. Runs come from
 * small_run or the FullRun fixture and pass through the writer with a set of redaction switches
 * and a limit on listed templates; the result is then compared as a whole text or searched for
 * single lines. Redaction reaches further than the page: player names are learned from, and values
 * counted in, texts the report does not list. Line breaks inside values have to come out as " | ",
 * since an extra line could pass for report structure.
 */
#include "logcore/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

// Whatever the caller leaves out stays empty or zero, so a run made from a label alone shows which
// header lines the report drops: it gets no Loader, Minecraft or Format line.
ReportRun small_run(std::string_view label, std::int64_t created_at = 0, std::optional<LogFormat> format = {},
                    std::vector<ReportTemplate> templates = {}) {
  ReportRun run;
  run.label = label;
  run.created_at = created_at;
  run.format = format;
  run.templates = std::move(templates);
  return run;
}

// The values are positional, in the order ips, uuids, paths, players. A switch added to
// RedactionOptions has to be added here as well, or ALL would leave it at its default.
constexpr RedactionOptions ALL{true, true, true, true};
constexpr RedactionOptions NONE{false, false, false, false};

// Takes the English texts from the caller and gives each finding fixed German texts that hold an
// address. A report that printed or counted the German side would therefore break the expected
// texts and the "ip" counts.
Finding finding(FindingSeverity severity, std::string title, std::uint32_t events,
                std::optional<std::string> mod = std::nullopt, std::optional<std::string> recommendation = std::nullopt) {
  Finding f;
  // Has to come before the title is moved into title_en; after that move the parameter's content
  // is unspecified.
  f.id = "rule:" + title;
  f.severity = severity;
  f.title_en = std::move(title);
  f.title_de = "Deutscher Titel 10.0.0.7";
  f.event_count = events;
  f.attributed_mod = std::move(mod);
  f.recommendation_en = std::move(recommendation);
  f.recommendation_de = "Empfehlung 10.0.0.7";
  return f;
}

// A full run as the history returns it; its fourth template holds an address that a top of 3 leaves out.
struct FullRun {
  // Declared before run because members are initialised in declaration order and run's initialiser
  // reads this vector.
  std::vector<Finding> findings = {
      finding(FindingSeverity::conflict, "Mods alpha and beta both patch Level", 3, "alpha", "Remove one of them"),
      finding(FindingSeverity::fatal, "Crash while connecting to 10.0.0.7", 1, std::nullopt,
              "Check the server at 10.0.0.7"),
      finding(FindingSeverity::unverified, "Error cluster around beta", 12, "beta"),
  };
  // The templates each cover a different case: a player name, a path followed by a line break, a
  // UUID at LogLevel::none, which the report prints as [info], and an address in fourth place.
  ReportRun run{
      .label = "server-192.168.1.20.log",
      .created_at = 1700000000,
      .loader = Loader::fabric,
      .format = LogFormat::log4j_modern,
      .mc_version = "1.20.1",
      .findings = findings,
      .templates = {{"Steve joined the game", 9, LogLevel::info},
                    {"Loading /home/alex/.minecraft/logs\nnext line", 4, LogLevel::warn},
                    {"UUID 069a79f4-44e9-4726-a5be-fad4b9a6ad5a ok", 2, LogLevel::none},
                    {"Lost connection to 192.168.1.20", 1, LogLevel::error}},
  };
};

// The "ip" count of 3 is made up of the second finding's title, its recommendation and the fourth
// template, which is counted although it is not listed. The address in the label is replaced in
// the text but adds nothing to the count.
TEST(MarkdownReport, FullRunInItsThreeRedactionForms) {
  const FullRun full;
  struct Case {
    const char* label;
    RedactionOptions options;
    std::string markdown;
    RedactionCounts counts;
  };
  // The expected texts differ in the note about replaced values, in the values themselves and in
  // the last heading, which loses the word "redacted" once no switch is on. Findings keep their
  // stored order, here conflict before fatal, so sorting them by severity would break all three
  // texts.
  const Case cases[] = {
      {"all switches on", ALL,
       "# NUVREL Log Analyzer report\n"
       "\n"
       "- File: server-<ip>.log\n"
       "- Date: 2023-11-14 22:13:20 UTC\n"
       "- Loader: fabric\n"
       "- Minecraft: 1.20.1\n"
       "- Format: log4j-modern\n"
       "- All sensitive values are replaced: <ip> <uuid> <path> <player>\n"
       "\n"
       "## Findings (3)\n"
       "\n"
       "- **[conflict] Mods alpha and beta both patch Level** (x3)\n"
       "  - Mod: alpha\n"
       "  - Recommendation: Remove one of them\n"
       "- **[fatal] Crash while connecting to <ip>** (x1)\n"
       "  - Recommendation: Check the server at <ip>\n"
       "- **[unverified] Error cluster around beta** (x12)\n"
       "  - Mod: beta\n"
       "\n"
       "## Most frequent messages (top 3, redacted)\n"
       "\n"
       "- [x9][info] <player> joined the game\n"
       "- [x4][warn] Loading <path> | next line\n"
       "- [x2][info] UUID <uuid> ok\n",
       {{"ip", 3}, {"path", 1}, {"player", 1}, {"uuid", 1}}},
      {"addresses and paths only", {.ips = true, .uuids = false, .paths = true, .players = false},
       "# NUVREL Log Analyzer report\n"
       "\n"
       "- File: server-<ip>.log\n"
       "- Date: 2023-11-14 22:13:20 UTC\n"
       "- Loader: fabric\n"
       "- Minecraft: 1.20.1\n"
       "- Format: log4j-modern\n"
       "- Replaced values: <ip> <path>\n"
       "\n"
       "## Findings (3)\n"
       "\n"
       "- **[conflict] Mods alpha and beta both patch Level** (x3)\n"
       "  - Mod: alpha\n"
       "  - Recommendation: Remove one of them\n"
       "- **[fatal] Crash while connecting to <ip>** (x1)\n"
       "  - Recommendation: Check the server at <ip>\n"
       "- **[unverified] Error cluster around beta** (x12)\n"
       "  - Mod: beta\n"
       "\n"
       "## Most frequent messages (top 3, redacted)\n"
       "\n"
       "- [x9][info] Steve joined the game\n"
       "- [x4][warn] Loading <path> | next line\n"
       "- [x2][info] UUID 069a79f4-44e9-4726-a5be-fad4b9a6ad5a ok\n",
       {{"ip", 3}, {"path", 1}}},
      {"all switches off", NONE,
       "# NUVREL Log Analyzer report\n"
       "\n"
       "- File: server-192.168.1.20.log\n"
       "- Date: 2023-11-14 22:13:20 UTC\n"
       "- Loader: fabric\n"
       "- Minecraft: 1.20.1\n"
       "- Format: log4j-modern\n"
       "- No values are replaced\n"
       "\n"
       "## Findings (3)\n"
       "\n"
       "- **[conflict] Mods alpha and beta both patch Level** (x3)\n"
       "  - Mod: alpha\n"
       "  - Recommendation: Remove one of them\n"
       "- **[fatal] Crash while connecting to 10.0.0.7** (x1)\n"
       "  - Recommendation: Check the server at 10.0.0.7\n"
       "- **[unverified] Error cluster around beta** (x12)\n"
       "  - Mod: beta\n"
       "\n"
       "## Most frequent messages (top 3)\n"
       "\n"
       "- [x9][info] Steve joined the game\n"
       "- [x4][warn] Loading /home/alex/.minecraft/logs | next line\n"
       "- [x2][info] UUID 069a79f4-44e9-4726-a5be-fad4b9a6ad5a ok\n",
       {}},
  };
  for (const Case& c : cases) {
    // The limit of 3 is one less than the number of templates, which separates what is listed from
    // what is counted.
    const MarkdownReport report = write_markdown_report(full.run, c.options, 3);
    EXPECT_EQ(report.markdown, c.markdown) << c.label;
    EXPECT_EQ(report.counts, c.counts) << c.label;
  }
}

TEST(MarkdownReport, ReplacedValuesLineNamesOnlyTheSwitchesThatAreOn) {
  struct Case {
    RedactionOptions options;
    const char* line;
  };
  // Switches not named here take their member defaults, and the expected lines hold only while
  // those defaults are off. The kinds appear in the fixed order ip, uuid, path, player, and the
  // line break that ends each expected line proves that no further kind follows.
  const Case cases[] = {
      {{.ips = true}, "- Replaced values: <ip>\n"},
      {{.uuids = true}, "- Replaced values: <uuid>\n"},
      {{.paths = true}, "- Replaced values: <path>\n"},
      {{.players = true}, "- Replaced values: <player>\n"},
      {{.ips = true, .uuids = true, .paths = true}, "- Replaced values: <ip> <uuid> <path>\n"},
      {{.uuids = true, .players = true}, "- Replaced values: <uuid> <player>\n"},
  };
  const ReportRun run = small_run("a.log");
  for (const Case& c : cases) {
    const std::string text = write_markdown_report(run, c.options, 25).markdown;
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line;
    // The heading states how many templates are listed, not the limit: 25 are allowed, the run has
    // none, so it reads "top 0".
    EXPECT_NE(text.find("(top 0, redacted)"), std::string::npos) << c.line;
  }
}

TEST(MarkdownReport, SmallRunsAsWholeTexts) {
  struct Case {
    const char* label;
    ReportRun run;
    std::size_t top;
    std::string markdown;
  };
  // "\r\n" counts as one break, so "first\r\nsecond\nthird" becomes "first | second | third". An
  // empty template still gets its line, which then ends in the space after the level. Without
  // findings the word "None." is followed by two blank lines, whereas a list of findings is
  // followed by one.
  const Case cases[] = {
      {"nothing stored but the label", small_run("empty.log"), 25,
       "# NUVREL Log Analyzer report\n"
       "\n"
       "- File: empty.log\n"
       "- Date: 1970-01-01 00:00:00 UTC\n"
       "- All sensitive values are replaced: <ip> <uuid> <path> <player>\n"
       "\n"
       "## Findings (0)\n"
       "\n"
       "None.\n"
       "\n"
       "\n"
       "## Most frequent messages (top 0, redacted)\n"
       "\n"},
      {"generic run without loader and version",
       small_run("x.txt", 951782400, LogFormat::generic,
                 {{"first\r\nsecond\nthird", 3, LogLevel::debug}, {"", 1, LogLevel::trace}}),
       25,
       "# NUVREL Log Analyzer report\n"
       "\n"
       "- File: x.txt\n"
       "- Date: 2000-02-29 00:00:00 UTC\n"
       "- Format: generic (degraded)\n"
       "- All sensitive values are replaced: <ip> <uuid> <path> <player>\n"
       "\n"
       "## Findings (0)\n"
       "\n"
       "None.\n"
       "\n"
       "\n"
       "## Most frequent messages (top 2, redacted)\n"
       "\n"
       "- [x3][debug] first | second | third\n"
       "- [x1][trace] \n"},
      {"top of zero", small_run("y", 0, std::nullopt, {{"a", 1, LogLevel::info}}), 0,
       "# NUVREL Log Analyzer report\n"
       "\n"
       "- File: y\n"
       "- Date: 1970-01-01 00:00:00 UTC\n"
       "- All sensitive values are replaced: <ip> <uuid> <path> <player>\n"
       "\n"
       "## Findings (0)\n"
       "\n"
       "None.\n"
       "\n"
       "\n"
       "## Most frequent messages (top 0, redacted)\n"
       "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_markdown_report(c.run, ALL, c.top).markdown, c.markdown) << c.label;
  }
}

// The names must be known before the first line is written, because the label stands at the top
// while the templates that give the names away come last. The mod id "alex" stays readable even
// though the player Alex is hidden.
TEST(MarkdownReport, APlayerNameFoundInAnyTextIsHiddenInAll) {
  // Only unlisted templates name the players; the label, the finding and the listed template mention them.
  std::vector<Finding> findings = {finding(FindingSeverity::fatal, "Crash after Steve left", 1, "alex",
                                           "Ask Alex")};
  ReportRun run = small_run("Steve.log", 0, std::nullopt,
                            {{"Steve and Alex", 5, LogLevel::warn},
                             {"Setting user: Alex", 2, LogLevel::info},
                             {"Steve left the game", 1, LogLevel::info}});
  run.findings = findings;
  const MarkdownReport report = write_markdown_report(run, ALL, 1);
  EXPECT_EQ(report.markdown,
            "# NUVREL Log Analyzer report\n"
            "\n"
            "- File: <player>.log\n"
            "- Date: 1970-01-01 00:00:00 UTC\n"
            "- All sensitive values are replaced: <ip> <uuid> <path> <player>\n"
            "\n"
            "## Findings (1)\n"
            "\n"
            "- **[fatal] Crash after <player> left** (x1)\n"
            "  - Mod: alex\n"
            "  - Recommendation: Ask <player>\n"
            "\n"
            "## Most frequent messages (top 1, redacted)\n"
            "\n"
            "- [x5][warn] <player> and <player>\n");
  // Title 1, recommendation 1, templates 2 + 1 + 1; the label's replacement is not counted.
  EXPECT_EQ(report.counts, (RedactionCounts{{"player", 6}}));

  // The same run with only the player switch off. It holds no other sensitive value, so the counts
  // are empty rather than a row with zero.
  const MarkdownReport kept = write_markdown_report(run, {.ips = true, .uuids = true, .paths = true}, 1);
  EXPECT_NE(kept.markdown.find("- [x5][warn] Steve and Alex\n"), std::string::npos);
  EXPECT_TRUE(kept.counts.empty());
}

TEST(MarkdownReport, TextsFromTheLogCannotStartALine) {
  std::vector<Finding> findings = {finding(FindingSeverity::conflict, "t\n## Forged heading", 2, std::nullopt,
                                           "r\r- **[fatal] forged** (x1)")};
  ReportRun run = small_run("a\r\nb\rc\nd.log", 0, std::nullopt,
                            {{"first\r\nsecond\rthird\nfourth\r\n", 1, LogLevel::error}});
  run.findings = findings;
  // Both option sets are tried because joining broken lines must not depend on redaction being on.
  for (const RedactionOptions& options : {ALL, NONE}) {
    const std::string text = write_markdown_report(run, options, 25).markdown;
    EXPECT_NE(text.find("- File: a | b | c | d.log\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- **[conflict] t | ## Forged heading** (x2)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  - Recommendation: r | - **[fatal] forged** (x1)\n"), std::string::npos) << text;
    // "\r\n", a lone "\r" and a lone "\n" each give one separator, and a break at the very end
    // leaves a trailing " | ".
    EXPECT_NE(text.find("- [x1][error] first | second | third | fourth | \n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // Fourteen line breaks: title and blank (2), File, Date, note and blank (4), findings heading
    // and blank (2), finding, recommendation and blank (3), messages heading, blank and one
    // template (3). One break let through from a value would raise the total.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14) << text;
  }
}

// A mod id is read from a jar's metadata and a version from the history file; neither is redacted, and
// neither may add a line (a fence opened here would swallow the rest of the report).
TEST(MarkdownReport, ModIdsAndVersionsCannotStartALine) {
  std::vector<Finding> findings = {
      finding(FindingSeverity::unverified, "cluster", 5, "evil\n## Forged heading\r\n```", std::nullopt)};
  ReportRun run = small_run("a.log");
  run.mc_version = "1.20\r# Forged";
  run.findings = findings;
  for (const RedactionOptions& options : {ALL, NONE}) {
    const std::string text = write_markdown_report(run, options, 25).markdown;
    EXPECT_NE(text.find("- Minecraft: 1.20 | # Forged\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  - Mod: evil | ## Forged heading | ```\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    // The same total from other parts: the Minecraft line is added, the Mod line replaces the
    // recommendation, and there is no template line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14) << text;
  }
}

TEST(MarkdownReport, ListsAtMostTopTemplatesButCountsThemAll) {
  ReportRun run = small_run("big.log");
  for (int i = 0; i < 30; ++i) {
    // Index 25 is the 26th template, the first one beyond the limit, so its address can show up in
    // the counts but not in the text.
    run.templates.push_back({i == 25 ? "only in the 26th: 10.0.0.7" : "plain line", 1, LogLevel::info});
  }
  const MarkdownReport report = write_markdown_report(run, ALL, REPORT_TOP_TEMPLATES);
  std::size_t lines = 0;
  // The search text begins with a line break, so it matches only at the start of a line. Moving on
  // by one character after a match keeps the next search from finding the same line again.
  for (std::size_t at = 0; (at = report.markdown.find("\n- [x1][info] ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 25u);
  EXPECT_NE(report.markdown.find("(top 25, redacted)"), std::string::npos);
  EXPECT_EQ(report.markdown.find("26th"), std::string::npos);
  EXPECT_EQ(report.counts, (RedactionCounts{{"ip", 1}}));
}

TEST(MarkdownReport, CountsAreOrderedByCountThenKind) {
  const std::string uuid = "069a79f4-44e9-4726-a5be-fad4b9a6ad5a";
  std::vector<Finding> findings = {finding(FindingSeverity::fatal, "x", 1)};
  // These lines are counted too: "ip" is 2 from the first template plus 1 from here, and "path" is
  // 2 + 1 likewise. The address in the label again adds nothing.
  findings[0].sample_lines = {"at 10.0.0.7", "/home/alex/.minecraft/logs"};  // fresh findings carry them
  const std::string uuids = uuid + " " + uuid + " " + uuid + " " + uuid + " " + uuid;
  ReportRun run = small_run("10.0.0.7", 0, std::nullopt,
                            {{"10.0.0.7 and 10.0.0.7", 2, LogLevel::warn},
                             {"/home/alex/.minecraft/logs /home/alex/.minecraft/logs", 1, LogLevel::warn},
                             {uuids, 1, LogLevel::warn}});
  run.findings = findings;
  // "ip" and "path" tie at 3, so the name of the kind decides between them; "uuid" comes first
  // only because of its higher count.
  EXPECT_EQ(write_markdown_report(run, ALL, 25).counts, (RedactionCounts{{"uuid", 5}, {"ip", 3}, {"path", 3}}));
}

TEST(MarkdownReport, MergeAddsToExistingKindsAndAppendsNewOnes) {
  struct Case {
    const char* label;
    RedactionCounts counts;
    std::map<std::string, std::uint64_t, std::less<>> result;
    RedactionCounts merged;
  };
  // New kinds are appended in the key order of the map, not by count: "player" with 1 lands before
  // "uuid" with 2. In the second case the existing "ip" row grows from 1 to 4 and keeps its place,
  // and "path" is added behind it.
  const Case cases[] = {
      {"into nothing, in kind order", {}, {{"uuid", 2}, {"player", 1}}, {{"player", 1}, {"uuid", 2}}},
      {"adds to a row", {{"ip", 1}}, {{"path", 2}, {"ip", 3}}, {{"ip", 4}, {"path", 2}}},
      {"nothing to add", {{"uuid", 7}}, {}, {{"uuid", 7}}},
  };
  // Each case is copied because the merge changes c.counts in place and the table is const.
  for (Case c : cases) {
    merge_redaction_counts(c.counts, RedactionResult{"", c.result});
    EXPECT_EQ(c.counts, c.merged) << c.label;
  }
}

TEST(MarkdownReport, DateTextCoversTheWholeRange) {
  struct Case {
    std::int64_t created_at;
    const char* text;
  };
  // Times before 1970 need division that rounds down: -1 is day -1 at second 86399, hence 23:59:59
  // on the day before. 4107542400 lies 59 days into 2100, which is 1 March because 2100 is not a
  // leap year. Years are padded to four digits, grow beyond that when needed, and carry a minus
  // sign below zero. The last two rows make sure that the arithmetic does not overflow at either
  // end of the 64-bit range.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},
      {1700000000, "2023-11-14 22:13:20 UTC"},
      {86399, "1970-01-01 23:59:59 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
      {-86400, "1969-12-31 00:00:00 UTC"},
      {4107542400, "2100-03-01 00:00:00 UTC"},
      {253402300799, "9999-12-31 23:59:59 UTC"},
      {253402300800, "10000-01-01 00:00:00 UTC"},
      {-62135596800, "0001-01-01 00:00:00 UTC"},
      {-62167219201, "-0001-12-31 23:59:59 UTC"},
      {LLONG_MAX, "292277026596-12-04 15:30:07 UTC"},
      {LLONG_MIN, "-292277022657-01-27 08:29:52 UTC"},
  };
  for (const Case& c : cases) EXPECT_EQ(report_date_text(c.created_at), c.text) << c.created_at;
}

}  // namespace
}  // namespace nuvrel
