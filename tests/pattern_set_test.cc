#include "logcore/pattern_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logcore/unicode_case.h"

namespace nuvrel {
namespace {

struct Pattern {
  std::string text;
  std::uint32_t group;
};

// The plain definition: one lower-cased substring search per pattern.
std::vector<std::uint32_t> plain_groups(const std::vector<Pattern>& patterns, std::string_view text) {
  const std::string lowered = unicode_lowercase(text);
  std::vector<bool> hit;
  for (const Pattern& p : patterns) {
    if (hit.size() <= p.group) hit.resize(p.group + 1);
    if (lowered.find(unicode_lowercase(p.text)) != std::string::npos) hit[p.group] = true;
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t g = 0; g < hit.size(); ++g) {
    if (hit[g]) out.push_back(g);
  }
  return out;
}

// `budget` 0 forces the fallback of one search per pattern.
std::vector<std::uint32_t> set_groups(const std::vector<Pattern>& patterns, std::string_view text,
                                      std::size_t budget = PatternSet::DEFAULT_TABLE_BUDGET) {
  std::vector<GroupedPattern> grouped;
  for (const Pattern& p : patterns) grouped.push_back({p.text, p.group});
  const PatternSet set(grouped, budget);
  EXPECT_EQ(set.is_automaton(), budget != 0);
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  set.find_groups(text, scratch, groups);
  return groups;
}

TEST(PatternSet, EqualsOneLowerCasedSubstringSearchPerPattern) {
  struct Case {
    const char* label;
    std::vector<Pattern> patterns;
    std::string text;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<Pattern> classic = {{"he", 0}, {"she", 1}, {"his", 2}, {"hers", 3}};
  const Case cases[] = {
      {"no patterns", {}, "anything", {}},
      {"empty text", classic, "", {}},
      {"classic suffix chain", classic, "ushers", {0, 1, 3}},
      {"classic miss", classic, "hi s", {}},
      {"match through a failure link", classic, "shis", {2}},
      {"pattern at the very end", {{"end", 0}}, "the end", {0}},
      {"pattern is the whole text", {{"whole", 0}}, "whole", {0}},
      {"pattern longer than text", {{"longer", 0}}, "long", {}},
      {"mixed case on both sides", {{"Mixin APPLY failed", 4}}, "mIXIN apply FAILED for x", {4}},
      {"two patterns of one group", {{"alpha", 1}, {"beta", 1}}, "alpha beta", {1}},
      {"one pattern in two groups", {{"same", 0}, {"same", 2}}, "the same", {0, 2}},
      {"pattern inside another", {{"abcd", 0}, {"bc", 1}}, "xbcx", {1}},
      {"overlapping occurrences", {{"aa", 0}, {"aaa", 1}}, "aaaa", {0, 1}},
      {"empty pattern matches everything", {{"", 5}, {"zzz", 1}}, "", {5}},
      {"newline inside a pattern", {{"a\nb", 0}}, "xa\nby", {0}},
      {"newline inside a pattern, crlf text", {{"a\nb", 0}}, "xa\r\nby", {}},
      {"non-ascii text lower-cased", {{"\u00FCber", 0}}, "\u00DCBER alles", {0}},
      {"non-ascii pattern upper-cased", {{"\u00DCBER", 0}}, "\u00FCber", {0}},
      {"ascii pattern, non-ascii text elsewhere", {{"error", 0}}, "ERROR \u00C4", {0}},
      {"final sigma in text", {{"\u03BF\u03C2", 0}, {"\u03BF\u03C3", 1}}, "\u039F\u03A3", {0}},
      {"kelvin sign in text matches k", {{"kelvin", 0}}, "\u212Aelvin", {0}},
      {"kelvin sign in pattern matches k", {{"\u212Aey", 0}}, "KEY", {0}},
      {"dotted i does not match plain i", {{"istanbul", 0}}, "\u0130STANBUL", {}},
      {"invalid bytes compared as bytes", {{"\xFF" "a", 0}}, "x\xFF" "A", {0}},
      {"upper-case ascii never in lowered pattern", {{"ABC", 0}}, "abc", {0}},
      {"punctuation and digits", {{"java.lang.nullpointerexception", 0}, {"[12:00]", 1}},
       "[12:00] java.lang.NullPointerException", {0, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_groups(c.patterns, c.text), c.expected) << c.label;
    EXPECT_EQ(set_groups(c.patterns, c.text, 0), c.expected) << c.label << " (fallback)";
    EXPECT_EQ(plain_groups(c.patterns, c.text), c.expected) << c.label << " (plain search)";
  }
}

// Random patterns over a tiny alphabet make suffix links, nested patterns and repeats frequent.
TEST(PatternSet, AgreesWithThePlainSearchOnRandomTexts) {
  std::mt19937 rng(20240611);
  const std::string alphabet[] = {"a", "B", "b", "c", "\u00C4", "\u00E4", "\u03A3", " "};
  auto random_text = [&](std::size_t max_pieces) {
    std::string s;
    const std::size_t n = rng() % (max_pieces + 1);
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % std::size(alphabet)];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Pattern> patterns;
    const std::size_t count = 1 + rng() % 6;
    for (std::size_t i = 0; i < count; ++i) patterns.push_back({random_text(4), static_cast<std::uint32_t>(rng() % 4)});
    const std::string text = random_text(30);
    const std::vector<std::uint32_t> plain = plain_groups(patterns, text);
    ASSERT_EQ(set_groups(patterns, text), plain) << "round " << round << " text '" << text << "'";
    ASSERT_EQ(set_groups(patterns, text, 0), plain) << "round " << round << " (fallback)";
  }
}

TEST(PatternSet, ScratchIsReusableAcrossTextsAndSets) {
  const GroupedPattern a[] = {{"one", 0}, {"two", 1}};
  const GroupedPattern b[] = {{"three", 7}};
  const PatternSet first(a);
  const PatternSet second(b);
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  first.find_groups("one two", scratch, groups);
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{0, 1}));
  first.find_groups("two", scratch, groups);
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{1}));
  second.find_groups("THREE \u00C4", scratch, groups);
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{7}));
  first.find_groups("nothing", scratch, groups);
  EXPECT_TRUE(groups.empty());
  EXPECT_EQ(second.group_count(), 8u);
  EXPECT_EQ(PatternSet().group_count(), 0u);
}

}  // namespace
}  // namespace nuvrel
