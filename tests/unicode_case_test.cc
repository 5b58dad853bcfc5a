/*
 * Checks lowercasing and ASCII detection on UTF-8 strings against expected bytes. One table drives
 * both the returning and the writing form of the lowercase function, so the two must agree. Its
 * cases include results that shrink, grow or depend on neighbouring letters, which a byte-by-byte
 * mapping would get wrong.
 */
#include "logcore/unicode_case.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvrel {
namespace {

TEST(UnicodeLowercase, AppliesTheFullMappingOfTheRootLocale) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // The invalid-bytes literals are split because a hex escape takes every hex digit that follows:
  // \xFFB would be read as one escape.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "Mixin APPLY Failed 42!", "mixin apply failed 42!"},
      {"latin-1", "\u00C4RGER \u00DCBER \u00D6L", "\u00E4rger \u00FCber \u00F6l"},
      {"sharp s has no lower mapping", "STRA\u00DFE", "stra\u00DFe"},
      {"dotted capital i grows to i + combining dot", "\u0130STANBUL", "i\u0307stanbul"},
      {"root locale: dotless rule of turkish not applied", "I", "i"},
      {"kelvin sign becomes ascii k", "\u212A", "k"},
      {"cyrillic", "\u041E\u0428\u0418\u0411\u041A\u0410", "\u043E\u0448\u0438\u0431\u043A\u0430"},
      {"final sigma at word end", "\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"sigma inside a word", "\u03A3\u039F", "\u03C3\u03BF"},
      {"lone sigma is not final", "\u03A3", "\u03C3"},
      {"sigma before a period is final", "\u039F\u03A3.", "\u03BF\u03C2."},
      {"sigma before space then letter is final", "\u039F\u03A3 \u0391", "\u03BF\u03C2 \u03B1"},
      {"deseret outside the BMP", "\U00010400", "\U00010428"},
      {"invalid bytes copied unchanged", "A\xFF" "B\xC3", "a\xFF" "b\xC3"},
      {"no mapping stays", "\u4E2D\u6587 \u2603", "\u4E2D\u6587 \u2603"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode_lowercase(c.in), c.out) << c.label;
    // The old content must be replaced, not appended to.
    std::string reused = "old content";
    unicode_lowercase_into(c.in, reused);
    EXPECT_EQ(reused, c.out) << c.label << " (into)";
  }
}

TEST(UnicodeLowercase, GrowingTextsGetTheirWholeResult) {
  // Each dotted capital I (2 bytes) becomes 3 bytes: half again the input.
  std::string in;
  std::string out;
  for (int i = 0; i < 5000; ++i) {
    in += "\u0130";
    out += "i\u0307";
  }
  // 10,000 bytes go in and 15,000 must come out.
  EXPECT_EQ(unicode_lowercase(in), out);
}

TEST(IsAscii, LooksAtEveryByte) {
  EXPECT_TRUE(is_ascii(""));
  EXPECT_TRUE(is_ascii("abc\x7F"));
  EXPECT_FALSE(is_ascii("abc\x80"));
  EXPECT_FALSE(is_ascii("\xC3\xA4"));
  // Sixteen bytes are tested at a time: one high byte anywhere, in a block or in the bytes after the last.
  for (std::size_t at = 0; at < 40; ++at) {
    std::string text(40, 'a');
    // At 17 the high byte lies in the second block of sixteen; at 35 it is among the eight bytes
    // left after two blocks. The prefix before it must still pass, down to the empty one at 0.
    text[at] = '\x80';
    EXPECT_FALSE(is_ascii(text)) << at;
    EXPECT_TRUE(is_ascii(std::string_view(text).substr(0, at))) << at;
  }
}

}  // namespace
}  // namespace nuvrel
