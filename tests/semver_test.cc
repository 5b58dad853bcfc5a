/*
 * Pins down the behaviour of parse_semver and compare_semver with tables of literal version
 * strings. The parser is checked from both sides: accepted texts and the parts they yield, then
 * refused texts with the exact error wording. The ordering test feeds parsed results into the
 * comparison, so it relies on the parser accepting its inputs. The tests share no state and can
 * run in any sequence.
 */
#include "update_service/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel {
namespace {

TEST(ParseSemver, AcceptsTheStrictFormAndKeepsItsParts) {
  // The major number is 2^64 - 1, the largest value that fits; the refusal table holds the next
  // one up. Build part "007" must come back as text with its zeros, since a number would lose
  // them.
  auto v = parse_semver("18446744073709551615.0.10-rc.1.x-y+build.007");
  // The fatal form ends the test here, before v is dereferenced below. The error is read only when
  // the check fails.
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->major, 18446744073709551615u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->patch, 10u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
  // Edges of the identifier rules: a lone 0 is fine, hyphens alone form an identifier, and a
  // leading zero is allowed once a letter makes the identifier alphanumeric (01a) or when it
  // stands in build metadata (+01).
  for (const char* ok : {"0.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-a-.--", "1.2.3+0", "1.2.3+-", "1.2.3-01a+01"})
    EXPECT_TRUE(parse_semver(ok).has_value()) << ok;
}

TEST(ParseSemver, RefusesEveryNearMissWithItsCause) {
  struct Case {
    const char* text;
    // Compared in full, so rewording a parser message means updating this table.
    const char* error;
  };
  const Case cases[] = {
      {"", "empty string, expected a semantic version"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {" 1.0.0", "unexpected character ' ' while parsing major version number"},
      {"1.0.0 ", "unexpected character ' ' while parsing patch version number"},
      {"1.0", "unexpected end of input while parsing minor version number"},
      {"1.0.", "unexpected end of input while parsing patch version number"},
      {"1.0.0.0", "unexpected character '.' while parsing patch version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.01", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit maximum"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a.", "empty identifier segment in pre-release identifier"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-a_b", "unexpected character '_' while parsing pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a+b", "unexpected character '+' while parsing build metadata"},
      {"1.0.0+\xC3\xA9", "unexpected byte 0xc3 while parsing build metadata"},
      {"1.0.0\n", "unexpected byte 0x0a while parsing patch version number"},
  };
  for (const Case& c : cases) {
    auto v = parse_semver(c.text);
    // Must be fatal: error() has no value to give when parsing succeeded. A wrongly accepted text
    // therefore also skips the cases after it.
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

TEST(CompareSemver, OrdersEveryRuleAtItsBoundary) {
  // Each pair is strictly ascending.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.1.2", "0.1.3"},
      {"0.9.9", "1.0.0"},
      {"1.9.0", "1.10.0"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
      {"1.0.0-rc.1", "1.0.0"},            // a release above its pre-releases
      {"0.1.2-rc.1", "0.1.2"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},   // a prefix ranks lower
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11"},  // numeric by value
      {"1.0.0-Z", "1.0.0-a"},             // others by bytes
      {"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},  // beyond 64 bits still by value
      {"0.1.2", "0.1.2+1"},               // build metadata: none lowest
      {"1.0.0", "1.0.0+0"},
      {"1.0.0-rc.1+z", "1.0.0"},          // pre-release decides before build
      {"1.0.0+2", "1.0.0+10"},            // numeric by value
      {"1.0.0+1", "1.0.0+01"},            // equal value: fewer characters lower
      {"1.0.0+10", "1.0.0+010"},
      {"1.0.0+999", "1.0.0+a"},           // numeric below any other
      {"1.0.0+B", "1.0.0+a"},             // others by bytes
      {"1.0.0+a", "1.0.0+a.0"},           // a prefix ranks lower
  };
  for (const auto& [low, high] : ascending) {
    auto a = parse_semver(low);
    auto b = parse_semver(high);
    ASSERT_TRUE(a && b) << low << " " << high;
    EXPECT_TRUE(compare_semver(*a, *b) < 0) << low << " < " << high;
    // The mirrored call catches a comparison that answers "less" whichever way round its arguments
    // come.
    EXPECT_TRUE(compare_semver(*b, *a) > 0) << high << " > " << low;
  }
  for (const char* same : {"0.1.2", "1.0.0-rc.1", "1.0.0+007", "1.0.0-a.1+b.2"}) {
    auto v = parse_semver(same);
    ASSERT_TRUE(v.has_value());
    // Equality is checked only between a version and itself; 1.0.0+007 and 1.0.0+7 would not tie,
    // as the longer spelling ranks higher.
    EXPECT_TRUE(compare_semver(*v, *v) == 0) << same;
  }
}

}  // namespace
}  // namespace nuvrel
