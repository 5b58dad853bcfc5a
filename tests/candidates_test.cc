/*
 * Pins down which templates of a stored run build_submission_candidates offers for submission, and
 * in what form. Each test fills a StoredRunRecord by hand, passes it with a rule book and an
 * optional limit, and reads the returned list; no history database is involved. A template gets
 * through when it has a problem level such as warn or error, no rule pattern matches its sample
 * and the submission would accept the result. Its text then comes out normalised, lower-cased and
 * cut to length.
 */
#include "commands/candidates.h"

#include <gtest/gtest.h>

#include "commands/submission.h"

#include <string>
#include <vector>

namespace nuvrel {
namespace {

// Pads the hash with zeros to 16 characters, so "capa" becomes "capa000000000000"; a longer one
// would be cut. Rows that need a malformed hash must be built without this helper.
TemplateRow row(std::string hash, std::string sample, std::uint32_t count, LogLevel level) {
  hash.resize(16, '0');
  return TemplateRow{.template_hash = hash, .sample = std::move(sample), .count = count, .level = level};
}

// Puts the first pattern in one rule and the rest in a second, fatal and heuristic one, so a match
// must count whatever the rule's severity or confidence. The list needs at least one pattern,
// since patterns[0] is read in any case.
RuleBook book(std::vector<std::string> patterns) {
  RuleBook rules;
  rules.rules.push_back(Rule{.id = "a", .match_any = {patterns[0]}, .diagnosis = {.en = "x"}});
  rules.rules.push_back(Rule{.id = "b", .severity = RuleSeverity::fatal, .confidence = Confidence::heuristic,
                             .match_any = {patterns.begin() + 1, patterns.end()}, .diagnosis = {.en = "y"}});
  return rules;
}

// Shortens hashes to six characters, which for a four-letter name leaves two padding zeros, as in
// "kept00".
std::vector<std::string> hashes(const std::vector<SubmissionCandidateDto>& list) {
  std::vector<std::string> out;
  for (const SubmissionCandidateDto& c : list) out.push_back(c.template_hash.substr(0, 6));
  return out;
}

TEST(SubmissionCandidates, KeepsUnexplainedProblemTemplatesInCountThenHashOrder) {
  StoredRunRecord run;
  run.summary.format = LogFormat::log4j_modern;
  run.summary.loader = Loader::neoforge;
  run.summary.mc_version = "1.21";
  run.templates = {
      row("capa", "Something 25000 times", 25000, LogLevel::error),
      row("capb", "Other 20000 times", 20000, LogLevel::warn),
      row("info", "Plain info", 900, LogLevel::info),
      row("debug", "Plain debug", 800, LogLevel::debug),
      row("trace", "Plain trace", 700, LogLevel::trace),
      row("none", "No level", 600, LogLevel::none),
      row("lower", "mixin apply failed in foo", 500, LogLevel::fatal),      // capital pattern, small sample
      row("upper", "TIMEOUT REACHED", 400, LogLevel::error),               // small pattern, capital sample
      row("sigma", "ΟΔΥΣΣΕΑΣ sailed", 300, LogLevel::error),                // lower-cased in full: final sigma
      row("kept", "Failed to load block 42 at 10.0.0.1", 200, LogLevel::warn),
  };
  const RuleBook rules = book({"Mixin Apply FAILED", "timeout", "οδυσσεας sailed"});

  const auto all = build_submission_candidates(run, rules, 100);
  EXPECT_EQ(hashes(all), (std::vector<std::string>{"capa00", "capb00", "kept00"}));
  ASSERT_EQ(all.size(), 3u);
  // Counts are capped at 10000, so 25000 and 20000 come out alike, while the third row's 200 is
  // unchanged.
  EXPECT_EQ(all[0].count, 10000u);
  EXPECT_EQ(all[1].count, 10000u);
  const SubmissionCandidateDto& kept = all[2];
  EXPECT_EQ(kept, (SubmissionCandidateDto{"zarn.log-signature.v1", "kept000000000000",
                                          "failed to load block <num> at <ip>", "warn", "log4j-modern", "neoforge",
                                          "1.21", 200}));

  struct Case {
    const char* label;
    std::optional<std::uint64_t> top;
    std::size_t size;
  };
  // A limit of 0 means an empty list, not the default of 10, and a limit above the 3 available
  // rows returns just those 3.
  const Case cases[] = {{"absent gives 10", std::nullopt, 3}, {"zero", 0, 0}, {"one", 1, 1}, {"larger", 50, 3}};
  for (const Case& c : cases) EXPECT_EQ(build_submission_candidates(run, rules, c.top).size(), c.size) << c.label;

  // Eleven candidates: ten without `top`.
  run.templates.clear();
  for (int i = 0; i < 11; ++i) run.templates.push_back(row("h" + std::to_string(i + 10), "E", 5, LogLevel::error));
  EXPECT_EQ(build_submission_candidates(run, rules, std::nullopt).size(), 10u);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SubmissionCandidates, CutsTemplatesToFiveHundredCharactersAndFiveHundredTwelveBytes) {
  struct Case {
    const char* label;
    std::string sample;
    std::string cut;
  };
  // Both limits apply and no character is split: a 171st three-byte character would need 513
  // bytes, so the cut stays at 510.
  const Case cases[] = {
      {"ascii: 500 characters", repeated("x", 600), repeated("x", 500)},
      {"two-byte: 256 characters, 512 bytes", repeated("\xC3\xA9", 600), repeated("\xC3\xA9", 256)},
      {"three-byte: 170 characters, 510 bytes", repeated("\xE2\x82\xAC", 300), repeated("\xE2\x82\xAC", 170)},
      {"four-byte: 128 characters, 512 bytes", repeated("\xF0\x9F\x98\x80", 200), repeated("\xF0\x9F\x98\x80", 128)},
      {"500 characters in 501 bytes fit", repeated("x", 499) + "\xC3\xA9" + "yy", repeated("x", 499) + "\xC3\xA9"},
      {"exactly 512 bytes", repeated("x", 10) + repeated("\xC3\xA9", 251),
       repeated("x", 10) + repeated("\xC3\xA9", 251)},
      {"short", "x", "x"},
  };
  for (const Case& c : cases) {
    StoredRunRecord run;
    run.templates = {row("long", c.sample, 1, LogLevel::error)};
    const auto list = build_submission_candidates(run, RuleBook{}, std::nullopt);
    ASSERT_EQ(list.size(), 1u) << c.label;
    EXPECT_EQ(list[0].template_text, c.cut) << c.label;
    EXPECT_TRUE(is_sendable_candidate(list[0])) << c.label;
  }
}

TEST(SubmissionCandidates, OffersOnlyWhatTheSubmissionAccepts) {
  StoredRunRecord run;  // no format, loader or version recorded
  run.templates = {
      row("empty", "", 50, LogLevel::error),  // normalises to an empty template
      row("zero", "counted zero times", 0, LogLevel::error),
      TemplateRow{.template_hash = "short", .sample = "hash changed outside", .count = 40, .level = LogLevel::fatal},
      row("good", "Something failed", 3, LogLevel::warn),
  };
  // With a limit of 1, this also shows that unfit rows are dropped before the cut: the empty
  // template has the highest count, 50, and would otherwise take the only place.
  const auto list = build_submission_candidates(run, RuleBook{}, 1);
  EXPECT_EQ(hashes(list), (std::vector<std::string>{"good00"}));
  EXPECT_EQ(list[0].source_format, "generic");
  EXPECT_EQ(list[0].loader, std::nullopt);
  EXPECT_EQ(list[0].mc_version, std::nullopt);
}

}  // namespace
}  // namespace nuvrel
