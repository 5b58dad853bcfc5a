/*
 * Checks the text helpers on small tables and on long generated texts. Where a table would be too
 * small, a slower and simpler method supplies the expected value: a byte loop for the line feed
 * count, and std::string::find on a lowercased copy for the folded search. Labels or positions in
 * the messages tell which row or round failed.
 */
#include "logcore/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : Lines(text)) out.emplace_back(line);
  return out;
}

TEST(Lines, SplitsAfterLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> lines;
  };
  // A line feed ends a line rather than starting another, so three of them give three empty lines,
  // not four, and "x" without one is still a line.
  const Case cases[] = {
      {"empty", "", {}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lone cr stays", "a\rb", {"a\rb"}},
      {"empty middle line", "a\n\nb", {"a", "", "b"}},
      {"final cr without lf stays", "a\nb\r", {"a", "b\r"}},
      {"three empty lines", "\n\n\n", {"", "", ""}},
      {"cr cr lf keeps one cr", "a\r\r\n", {"a\r"}},
      {"no final lf", "x", {"x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.text), c.lines) << c.label;
}

TEST(Lines, CountsLineFeedsAtEveryOffsetAndLength) {
  // Lengths around the vector width and around the point where the byte lanes are summed (255 rounds of
  // 16 bytes), from offsets that are not aligned; every byte a line feed, none, and a pattern.
  std::string text(9000, 'a');
  // A step of 7 shares no factor with 16, so the line feeds reach every position within a 16-byte
  // vector.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = '\n';
  // With every byte a line feed, 4080 bytes bring each of the 16 lanes to 255, the most a byte can
  // hold; 4081 goes one beyond.
  const std::string all(9000, '\n');
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 32, 4079, 4080, 4081, 8160, 8161, 8999}) {
    for (std::size_t offset : {0, 1, 5}) {
      // Only length 8999 from offset 5 is skipped, as it would need 9004 bytes.
      if (offset + length > text.size()) continue;
      const std::string_view part = std::string_view(text).substr(offset, length);
      std::size_t expected = 0;
      for (char c : part) expected += c == '\n';
      EXPECT_EQ(count_line_feeds(part), expected) << length << " from " << offset;
      EXPECT_EQ(count_line_feeds(std::string_view(all).substr(offset, length)), length);
      EXPECT_EQ(count_line_feeds(std::string(length, 'x')), 0u);
    }
  }
}

TEST(Trim, RemovesTheTwentyFiveWhiteSpaceCodePoints) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                            0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                            0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  int count = 0;
  // Walking the whole code point range catches extra matches, which the loop over the list below
  // cannot see.
  for (char32_t cp = 0; cp < 0x110000; ++cp) count += is_white_space(cp);
  EXPECT_EQ(count, 25);
  for (char32_t cp : white) {
    std::string s;
    append_utf8(s, cp);
    // White space on both sides makes trim step over whole multi-byte characters backwards as well
    // as forwards.
    EXPECT_EQ(trim(s + "x" + s), "x") << std::hex << static_cast<unsigned>(cp);
  }
  // Near misses: zero-width space and the byte-order mark are not White_Space.
  EXPECT_EQ(trim("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  EXPECT_EQ(trim(" \xFF "), "\xFF");  // invalid bytes are kept
  EXPECT_EQ(trim(" \t "), "");
  // ASCII and other white space mixed at the start, where ASCII bytes are not decoded.
  EXPECT_EQ(trim(" \u3000\t\u00A0x"), "x");
  EXPECT_EQ(trim_start("\t\u2028 \u200Bx "), "\u200Bx ");
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  // A sequence cut short but valid so far, such as E2 82, becomes one replacement. C0 can never
  // start a character and ED may not be followed by A0, so there each byte is replaced on its own:
  // two for C0 AF, three for ED A0 80.
  const Case cases[] = {
      {"valid stays", "a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + R + "b"},
      {"truncated three-byte", "\xE2\x82", R},
      {"truncated then ascii", "\xE2\x82x", R + "x"},
      {"overlong two-byte", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated four-byte", "\xF0\x9F\x98", R},
      {"invalid lead bytes", "\xF5\xFF", R + R},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.label;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.label;
  }
}

TEST(Utf8, FloorCharBoundaryNeverSplitsACharacter) {
  const std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
  // Characters start at 0, 1, 2 and 4, and the text ends at 7. Index 3 lies inside the é and falls
  // back to 2, 5 and 6 fall back to 4, and 8 is past the end and gives 7.
  const std::size_t expected[] = {0, 1, 2, 2, 4, 4, 4, 7, 7};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(floor_char_boundary(s, i), expected[i]) << i;
}

TEST(Text, AsciiFoldingTouchesOnlyAToZ) {
  EXPECT_EQ(ascii_lowercase("ABC xyz \xC3\x89 [Z]"), "abc xyz \xC3\x89 [z]");
  EXPECT_EQ(ascii_upper('z'), 'Z');
  EXPECT_EQ(ascii_upper('\xE9'), '\xE9');
}

TEST(Text, FoldedSearchFindsWhatASearchOfTheFoldedCopyFinds) {
  // Words straddle every window end, the text ends inside a word's room, and the searches go back and
  // forth, so a window held for one search must not answer another wrongly.
  constexpr std::size_t W = AsciiFoldedSearch::WINDOW;
  std::string text(3 * W + W / 2, 'x');
  // Later words overwrite earlier ones: the word at W - 3 keeps only "CrA" before the one at W, a
  // false start right before a true match. The last word ends exactly at the end of the text.
  for (std::size_t at : {std::size_t{5}, W - 3, W, 2 * W - 11, 2 * W - 1, 3 * W + W / 2 - 12}) {
    text.replace(at, 12, "CrAsH RePoRt");
  }
  const std::string folded = ascii_lowercase(text);
  AsciiFoldedSearch search;
  search.reset(text);
  for (std::string_view word : {"crash report", "h r", "t", "xc", "crash reportx", ""}) {
    // The empty word is found at the start position itself up to text.size(), and one past that
    // gives npos. The final 1 jumps back to the beginning after the searches near the end.
    for (std::size_t from : {std::size_t{0}, std::size_t{6}, W - 20, W - 2, W + 1, 2 * W, 3 * W, text.size() - 12,
                             text.size() - 1, text.size(), text.size() + 1, std::size_t{1}}) {
      EXPECT_EQ(search.find(word, from), folded.find(word, from)) << word << " from " << from;
    }
  }
  // After a reset, nothing held from the long text may answer for the new one.
  search.reset("short Text");
  EXPECT_EQ(search.find("text"), 6u);
  EXPECT_EQ(search.find("short", 1), std::string_view::npos);
}

TEST(Text, AlphabeticUsesTheUnicodeProperty) {
  EXPECT_TRUE(contains_alphabetic("14Jan2024"));
  EXPECT_TRUE(contains_alphabetic("12\xE6\x9C\x88"));  // 月
  EXPECT_TRUE(contains_alphabetic("\xC3\xA9"));
  EXPECT_FALSE(contains_alphabetic("12:34:56.789"));
  EXPECT_FALSE(contains_alphabetic("\xE2\x82\xAC 12"));  // €
}

}  // namespace
}  // namespace nuvrel
