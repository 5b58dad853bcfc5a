/*
 * Checks that PatternSet reports the same groups as a naive lower-cased substring search, in both
 * its table-driven and its fallback mode. Fixed rows pin the expected groups for Unicode folding,
 * suffix matches and the edges of the scan's skip; seeded random rows then compare both modes with
 * the naive search. plain_groups is the reference, and set_groups builds a new set and scratch per
 * call, so those rows share no state. The last test instead keeps one scratch and one result
 * vector across calls and sets, to show that earlier results do not leak into later ones.
 */
#include "logcore/pattern_set.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logcore/unicode_case.h"

namespace nuvrel {
namespace {

// Several patterns may carry the same group, and group numbers may have gaps. A group is reported
// once if at least one of its patterns occurs.
struct Pattern {
  std::string text;
  std::uint32_t group;
};

// The plain definition: one lower-cased substring search per pattern.
std::vector<std::uint32_t> plain_groups(const std::vector<Pattern>& patterns, std::string_view text) {
  // The text is lowered as a whole before any search, because the lower-case form of a letter can
  // depend on its neighbours, as with capital sigma at the end of a word. Each pattern is lowered
  // on its own.
  const std::string lowered = unicode_lowercase(text);
  std::vector<bool> hit;
  for (const Pattern& p : patterns) {
    // Grows to the highest group seen so far and keeps the hits already set; new entries start
    // false. Groups 5 then 1 give size 6 at the first pattern and no resize at the second.
    if (hit.size() <= p.group) hit.resize(p.group + 1);
    // An empty pattern is found at offset 0 even in an empty text, so its group counts as hit.
    if (lowered.find(unicode_lowercase(p.text)) != std::string::npos) hit[p.group] = true;
  }
  std::vector<std::uint32_t> out;
  // Walking the indexes upward yields ascending groups without duplicates. find_groups has to
  // answer in the same form, since the tests compare whole vectors.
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
  // Proves that the budget selected the intended mode; without it both runs of a row could
  // exercise the same code unnoticed. ASSERT_EQ would not compile here, because it returns without
  // a value from a function that returns a vector.
  EXPECT_EQ(set.is_automaton(), budget != 0);
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  set.find_groups(text, scratch, groups);
  return groups;
}

// Each row is run through the table, the fallback and the plain search against a hand-written
// result, so the reference used by the random test is itself checked.
TEST(PatternSet, EqualsOneLowerCasedSubstringSearchPerPattern) {
  struct Case {
    const char* label;
    std::vector<Pattern> patterns;
    std::string text;
    std::vector<std::uint32_t> expected;
  };
  // In "ushers", "she" starts at offset 1 and "he" and "hers" at 2, which gives groups 0, 1 and 3.
  // In "shis" the prefix "sh" breaks at "i"; the scan must fall back to "h" and not to the start,
  // or it would lose "his".
  const std::vector<Pattern> classic = {{"he", 0}, {"she", 1}, {"his", 2}, {"hers", 3}};
  // Folding changes more than ASCII letters. The Kelvin sign lowers to a plain k, so it matches on
  // either side. U+0130 lowers to i plus a combining dot, so "istanbul" is not found. Capital
  // sigma at the end of a word lowers to the final form, so only group 0 matches in that row. The
  // literal "\xFF" "a" is split because a hex escape would otherwise take the "a" as another
  // digit.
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
  // The label is printed with the mode, so a failure tells whether the table, the fallback or the
  // expected value itself is at odds.
  for (const Case& c : cases) {
    EXPECT_EQ(set_groups(c.patterns, c.text), c.expected) << c.label;
    EXPECT_EQ(set_groups(c.patterns, c.text, 0), c.expected) << c.label << " (fallback)";
    EXPECT_EQ(plain_groups(c.patterns, c.text), c.expected) << c.label << " (plain search)";
  }
}

// At the root the scan passes over a byte when the window of the next bytes (as many as the shortest
// pattern has, at most four) starts no pattern; these cases sit at the edges of that skip.
TEST(PatternSet, SkipsOnlyBytesThatStartNoPattern) {
  // Same layout as above; here the length of the shortest pattern matters too, because it sets the
  // window size for the whole row.
  struct Case {
    const char* label;
    std::vector<Pattern> patterns;
    std::string text;
    std::vector<std::uint32_t> expected;
  };
  // With "abc" and "bcd" the window is three bytes; after "abx" only "bc" is left, so the scan
  // must end without reading past the text. U+0130 takes two bytes but three once lowered, so a
  // length test on the raw text would miss its match. A seven-byte pattern starting at s holds the
  // four-byte windows at s to s+3, and one of those lies on every fourth position. Testing one
  // window in four therefore still finds it at each of the offsets 0 to 4 listed.
  const Case cases[] = {
      {"one-byte pattern is the last byte", {{"q", 0}, {"ab", 1}}, "xxxq", {0}},
      {"one-byte pattern is the second-to-last byte", {{"q", 0}, {"ab", 1}}, "xxqa", {0}},
      {"one-byte pattern before the first byte of another", {{"q", 0}, {"ab", 1}}, "xqab", {0, 1}},
      {"one-byte pattern before a byte of no pattern", {{"q", 0}, {"ab", 1}}, "xq\x01x", {0}},
      {"one-byte pattern is the whole text", {{"q", 0}}, "Q", {0}},
      {"one-byte pattern that starts a longer one", {{"a", 0}, {"ab", 1}}, "xxab", {0, 1}},
      {"two-byte pattern is the last two bytes", {{"ab", 0}}, "xxxab", {0}},
      {"last byte starts a pattern that is cut off", {{"ab", 0}}, "xxxa", {}},
      {"second-to-last byte starts a pattern that is cut off", {{"abc", 0}}, "xxab", {}},
      {"match right after a skipped byte", {{"ab", 0}}, "xab", {0}},
      {"skipped byte starts another pattern", {{"ab", 0}, {"bc", 1}}, "aabx bbc", {0, 1}},
      {"first byte of the pattern repeated", {{"ab", 0}}, "aaab", {0}},
      {"match right after a broken prefix", {{"abc", 0}}, "abxabc", {0}},
      {"prefix broken by the first byte of the match", {{"abc", 0}}, "aabc", {0}},
      {"upper-case first letter", {{"mixin apply", 0}}, "x Mixin apply", {0}},
      {"upper-case first two letters", {{"duplicate mod", 0}}, "xDUplicate mod", {0}},
      {"upper-case first letter of a one-byte pattern", {{"q", 0}}, "xxQx", {0}},
      {"upper-case letter only folds to a pattern's second letter", {{"xa", 0}}, "Axa", {0}},
      {"pattern starting with a non-letter", {{"@inject", 0}, {"[12", 1}}, "x @Inject [12:00]", {0, 1}},
      {"non-ascii byte inside a skipped run", {{"kelvin", 0}}, "zz \u212Aelvin zz", {0}},
      {"non-ascii upper-case inside a skipped run", {{"\u00FCber", 0}}, "zz \u00DCBER zz", {0}},
      {"non-ascii byte is the last byte", {{"k", 0}}, "zz\u212A", {0}},
      {"non-ascii pattern in a lowered text", {{"x\u00E4", 0}, {"\u00E4y", 1}}, "zz\u00C4Y z X\u00C4", {0, 1}},
      {"four-byte window: pattern is the last four bytes", {{"abcd", 0}}, "xxxabcd", {0}},
      {"four-byte window: fewer bytes left than a pattern", {{"abcd", 0}}, "xxxabc", {}},
      {"four-byte window: match right after a near miss", {{"abcd", 0}}, "abcabcd", {0}},
      {"four-byte window: upper-case inside", {{"abcd", 0}}, "xABcD", {0}},
      {"three-byte window: back at the root near the end", {{"abc", 0}, {"bcd", 1}}, "abxbc", {}},
      {"text shorter than the window, longer once lowered", {{"i\u0307", 0}}, "\u0130", {0}},
      {"no pattern but an empty one", {{"", 3}}, "abc\u00C4", {3}},
      // Patterns of seven bytes or more: one window in four is tested.
      {"long pattern is the whole text", {{"abcdefgh", 0}}, "ABCDEFGH", {0}},
      {"long pattern one byte in", {{"abcdefg", 0}}, "xabcdefgx", {0}},
      {"long pattern two bytes in", {{"abcdefg", 0}}, "xxabcdefgx", {0}},
      {"long pattern three bytes in", {{"abcdefg", 0}}, "xxxabcdefgx", {0}},
      {"long pattern four bytes in", {{"abcdefg", 0}}, "xxxxabcdefgx", {0}},
      {"long pattern is the last bytes", {{"abcdefg", 0}}, "xxxxxabcdefg", {0}},
      {"long pattern cut off by the end", {{"abcdefg", 0}}, "xxxxxabcdef", {}},
      {"long patterns sharing a start", {{"exception loading", 0}, {"exceptional", 1}}, "an Exceptional Exception Loading",
       {0, 1}},
      {"long pattern after a near miss", {{"mixin apply failed", 0}}, "mixin applied; Mixin Apply Failed", {0}},
  };
  // The skip belongs to the table scan, so these rows run with the default budget and the plain
  // search, without the fallback.
  for (const Case& c : cases) {
    EXPECT_EQ(set_groups(c.patterns, c.text), c.expected) << c.label;
    EXPECT_EQ(plain_groups(c.patterns, c.text), c.expected) << c.label << " (plain search)";
  }
}

// Random patterns against the plain search. Per row: patterns are drawn from `pattern_alphabet`, texts
// from `text_alphabet`, each of up to the given number of pieces.
TEST(PatternSet, AgreesWithThePlainSearchOnRandomTexts) {
  // Alphabet entries are pieces that may hold several bytes, so the piece counts below are not
  // byte lengths.
  struct Config {
    const char* label;
    std::uint32_t seed;
    std::vector<std::string> pattern_alphabet;
    std::vector<std::string> text_alphabet;
    std::size_t pattern_pieces;
    std::size_t text_pieces;
    // The default 0 allows empty patterns. In the last row three or four pieces of two or three
    // bytes each give patterns of 6 to 12 bytes.
    std::size_t min_pattern_pieces = 0;
  };
  // Holds both cases of one non-ASCII letter, and capital sigma, whose lower-case form depends on
  // where it lands in the text.
  const std::vector<std::string> tiny = {"a", "B", "b", "c", "\u00C4", "\u00E4", "\u03A3", " "};
  // An entry listed twice is drawn twice as often: in the second row x, y and z take 6 of the 15
  // places in the text alphabet, and none of them occurs in a pattern.
  const Config configs[] = {
      // Suffix links, nested patterns and repeats are frequent.
      {"tiny alphabet", 20240611, tiny, tiny, 4, 30},
      // Most bytes start no pattern, so the scan mostly skips, and matches start right after skipped bytes.
      {"mostly skipped bytes", 20241104, {"a", "b", "K", "q"},
       {"a", "A", "b", "B", "k", "q", "Q", "x", "y", "z", "x", "y", "z", "\u212A", "\u00C4"}, 3, 40},
      // Patterns of four bytes or more: four-byte windows, near misses and overlaps.
      {"four-byte windows", 20261217, {"abca", "kqab", "bkqa"},
       {"a", "b", "c", "k", "q", "A", "K", "x", "ab", "ca", "\u212A"}, 2, 60},
      // Patterns of five to twelve bytes: one window tested in every few bytes, matches starting on each
      // side of a tested window, the text's end inside the bytes a window covers.
      {"windows tested every few bytes", 20261218, {"ab", "cab", "kq", "Aq", "bk"},
       {"a", "b", "c", "k", "q", "A", "K", "ab", "ca", "kq", "\u212A", " "}, 4, 60, 3},
  };
  for (const Config& config : configs) {
    // Seeding per row keeps its inputs the same when other rows are added or changed. The engine's
    // output is fixed by the standard, unlike that of the library's distributions, so plain
    // remainders give the same texts on each platform.
    std::mt19937 rng(config.seed);
    auto random_text = [&](const std::vector<std::string>& alphabet, std::size_t max_pieces,
                           std::size_t min_pieces = 0) {
      std::string s;
      // The piece count includes both ends: 3 and 4 give 3 + rng() % 2, so 3 or 4. The minimum
      // must not exceed the maximum, or the unsigned subtraction wraps.
      const std::size_t n = min_pieces + rng() % (max_pieces - min_pieces + 1);
      for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
      return s;
    };
    for (int round = 0; round < 300; ++round) {
      std::vector<Pattern> patterns;
      // One to six patterns share four groups, so rounds with five or six patterns have at least
      // one group with several patterns.
      const std::size_t count = 1 + rng() % 6;
      for (std::size_t i = 0; i < count; ++i) {
        // A braced list is evaluated left to right, so the text is drawn before the group and the
        // random sequence stays reproducible.
        patterns.push_back({random_text(config.pattern_alphabet, config.pattern_pieces, config.min_pattern_pieces),
                            static_cast<std::uint32_t>(rng() % 4)});
      }
      const std::string text = random_text(config.text_alphabet, config.text_pieces);
      const std::vector<std::uint32_t> plain = plain_groups(patterns, text);
      // ASSERT stops at the first mismatch; the row, round and text it prints are enough to find
      // the input again, as the seed is fixed.
      ASSERT_EQ(set_groups(patterns, text), plain) << config.label << " round " << round << " text '" << text << "'";
      ASSERT_EQ(set_groups(patterns, text, 0), plain) << config.label << " round " << round << " (fallback)";
    }
  }
}

// Calls are ordered so that stale state would show: fewer matches after more, then another set,
// then the first set again with no match.
TEST(PatternSet, ScratchIsReusableAcrossTextsAndSets) {
  const GroupedPattern a[] = {{"one", 0}, {"two", 1}};
  const GroupedPattern b[] = {{"three", 7}};
  const PatternSet first(a);
  const PatternSet second(b);
  PatternScratch scratch;
  std::vector<std::uint32_t> groups;
  first.find_groups("one two", scratch, groups);
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{0, 1}));
  // Group 0 was in the result of the call before; it would still be there if find_groups appended
  // to the vector and did not replace its content.
  first.find_groups("two", scratch, groups);
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{1}));
  // The second set has other patterns and groups, and the non-ASCII letter brings in a text that
  // needs more than ASCII folding, all with the same scratch.
  second.find_groups("THREE \u00C4", scratch, groups);
  EXPECT_EQ(groups, (std::vector<std::uint32_t>{7}));
  first.find_groups("nothing", scratch, groups);
  EXPECT_TRUE(groups.empty());
  // The count is the highest group plus one, not the number of groups in use: the single group 7
  // gives 8, and a default-constructed set gives 0.
  EXPECT_EQ(second.group_count(), 8u);
  EXPECT_EQ(PatternSet().group_count(), 0u);
}

}  // namespace
}  // namespace nuvrel
