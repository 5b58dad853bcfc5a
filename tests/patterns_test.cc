/*
 * Tests the token matchers, the message normaliser built on the same token rules, and the hash
 * used on normalised text. The matcher tables fix where a token may start and how long it is; the
 * normaliser table fixes which rule wins when several fit. A slow normaliser that tries the rules
 * one by one then serves as the reference for 20000 generated texts. The normaliser has two
 * outputs, a string and a stream into a hash, and the tests require both to describe the same
 * bytes.
 */
#include "logcore/patterns.h"

#include "logcore/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

using Matcher = std::optional<std::size_t> (*)(std::string_view, std::size_t);

// `length` counts bytes from `pos`, not from the start of the text, and is empty when no token
// starts there. A `pos` above 0 lets a row show how the byte before the token decides the match.
struct MatchCase {
  const char* label;
  Matcher matcher;
  std::string text;
  std::size_t pos;
  std::optional<std::size_t> length;
};

void check_matches(const std::vector<MatchCase>& cases) {
  // EXPECT lets the remaining rows run after a failure, and the label names the row that failed.
  for (const MatchCase& c : cases) EXPECT_EQ(c.matcher(c.text, c.pos), c.length) << c.label;
}

constexpr auto N = std::nullopt;

TEST(Matchers, Uuid) {
  // The capital A in the fourth group makes the first row also check that upper-case hex digits
  // are accepted.
  const std::string U = "550e8400-e29b-41d4-A716-446655440000";
  // A letter or digit directly before the id rejects it, while a dash or an underscore does not;
  // what follows is not looked at. With `pos` 36, equal to the size, the matcher must answer
  // without reading a byte.
  check_matches({
      {"at start", match_uuid, U, 0, 36},
      {"after space", match_uuid, "id " + U, 3, 36},
      {"after dash", match_uuid, "-" + U, 1, 36},
      {"after underscore", match_uuid, "_" + U, 1, 36},
      {"letters after are not examined", match_uuid, U + "zz", 0, 36},
      {"after a letter", match_uuid, "x" + U, 1, N},
      {"after a digit", match_uuid, "1" + U, 1, N},
      {"one byte short", match_uuid, U.substr(0, 35), 0, N},
      {"dash misplaced", match_uuid, "550e840-0e29b-41d4-a716-446655440000", 0, N},
      {"non-hex digit", match_uuid, "550e8400-e29b-41d4-a716-44665544000g", 0, N},
      {"pos at end", match_uuid, U, 36, N},
  });
}

TEST(Matchers, Ipv4) {
  check_matches({
      {"plain", match_ipv4, "192.168.0.10", 0, 12},
      {"shortest", match_ipv4, "1.2.3.4", 0, 7},
      {"longest with leading zeros", match_ipv4, "010.255.000.001", 0, 15},
      {"port after", match_ipv4, "1.2.3.4:25565", 0, 7},
      {"dot and letter after", match_ipv4, "1.2.3.4.x", 0, 7},
      {"fifth group is not part", match_ipv4, "1.2.3.4.5", 0, 7},
      {"after a space", match_ipv4, "to 1.2.3.4", 3, 7},
      {"after a slash", match_ipv4, "/1.2.3.4", 1, 7},
      {"group over 255", match_ipv4, "256.1.1.1", 0, N},
      {"fourth digit in the last group", match_ipv4, "1.2.3.4567", 0, N},
      {"fourth digit in a group", match_ipv4, "1234.2.3.4", 0, N},
      {"three groups", match_ipv4, "1.2.3", 0, N},
      {"trailing dot", match_ipv4, "1.2.3.", 0, N},
      {"double dot", match_ipv4, "1..2.3.4", 0, N},
      {"after a letter", match_ipv4, "v1.2.3.4", 1, N},
      {"after a digit inside a longer number", match_ipv4, "11.2.3.4", 1, N},
  });
}

TEST(Matchers, NumericTuple) {
  // A point or comma directly followed by a digit belongs to the number, so "1,2,3" is one number
  // and no tuple. Between numbers there must be spaces, with at most one comma before them: "10,
  // 64, -5" is 3 + 1 + 3 + 1 + 2 = 10 bytes.
  check_matches({
      {"coordinates", match_numeric_tuple, "10, 64, -5", 0, 10},
      {"spaces only", match_numeric_tuple, "1 2 3", 0, 5},
      {"decimals", match_numeric_tuple, "1.5, 2.5, 3.5", 0, 13},
      {"leading minus", match_numeric_tuple, "-1 -2 -3", 0, 8},
      {"several spaces", match_numeric_tuple, "1,   2 3", 0, 8},
      {"fourth number not part", match_numeric_tuple, "1 2 3 4", 0, 5},
      {"decimal commas make one number", match_numeric_tuple, "1,2,3", 0, N},
      {"decimal points make one number", match_numeric_tuple, "1.5,2.5,3.5", 0, N},
      {"two numbers", match_numeric_tuple, "10, 64", 0, N},
      {"two commas", match_numeric_tuple, "1,, 2, 3", 0, N},
      {"minus without digits", match_numeric_tuple, "- 1 2", 0, N},
      {"tab is no separator", match_numeric_tuple, "1\t2\t3", 0, N},
  });
}

TEST(Matchers, Paths) {
  // An underscore before a path rejects it, unlike for ids. A drive path needs a letter, a colon
  // and one slash of either kind; a slash path needs a second slash before the first terminator,
  // so "/tmp /x" does not match. The vertical tab row would give 4 and not 6 if a general
  // whitespace test ended the path.
  check_matches({
      {"windows backslash", match_windows_path, "C:\\Users\\Steve\\a.jar, done", 0, 20},
      {"windows slash to end", match_windows_path, "d:/x", 0, 4},
      {"windows shortest", match_windows_path, "C:\\", 0, 3},
      {"windows after a quote", match_windows_path, "\"C:\\a b\"", 1, 4},
      {"windows stops at brace", match_windows_path, "C:\\a}b", 0, 4},
      {"windows vertical tab is not a terminator", match_windows_path, "C:\\a\vb c", 0, 6},
      {"windows after underscore", match_windows_path, "_C:\\a", 1, N},
      {"windows after a letter", match_windows_path, "xC:\\a", 1, N},
      {"windows no slash", match_windows_path, "C:a", 0, N},
      {"windows digit drive", match_windows_path, "1:\\a", 0, N},
      {"windows too short", match_windows_path, "C:", 0, N},
      {"unix", match_unix_path, "/home/user/.minecraft/logs", 0, 26},
      {"unix two slashes", match_unix_path, "//x", 0, 3},
      {"unix stops at terminator", match_unix_path, "/usr/lib)x", 0, 8},
      {"unix after a paren", match_unix_path, "(/usr/lib)", 1, 8},
      {"unix one slash", match_unix_path, "/tmp now", 0, N},
      {"unix second slash after terminator", match_unix_path, "/tmp /x", 0, N},
      {"unix after a letter", match_unix_path, "a/b/c", 1, N},
      {"unix after underscore", match_unix_path, "_/b/c", 1, N},
      {"unix not a slash", match_unix_path, "usr/lib", 0, N},
  });
}

struct NormalizeCase {
  const char* label;
  std::string in;
  std::string out;
};

// Built once on the first call and kept for the whole run, so the returned reference stays valid.
// Both the text test and the hash test read these rows, so a new row is covered by both.
const std::vector<NormalizeCase>& normalize_cases() {
  static const std::vector<NormalizeCase> cases = {
      {"uuid", "Player 550e8400-e29b-41d4-a716-446655440000 joined", "player <uuid> joined"},
      {"uuid after a letter", "x550e8400-e29b-41d4-a716-446655440000",
       "x<num>e<num>-e<num>b-<num>d<num>-a<num>-<num>"},
      {"address and port", "Connecting to 192.168.0.10:25565", "connecting to <ip>:<num>"},
      {"five groups", "1.2.3.4.5", "<ip>.<num>"},
      {"not an address", "256.1.1.1", "<num>"},
      {"version", "Minecraft 1.20.1", "minecraft <num>"},
      {"hex", "at 0x1F3A in module", "at <hex> in module"},
      {"hex inside a word", "abc0x1F", "abc<hex>"},
      {"0x alone", "0x", "<num>x"},
      {"0x without hex digit", "0xg", "<num>xg"},
      {"windows path", "Loading C:\\Users\\Steve\\mods\\a.jar, done", "loading <path>, done"},
      {"unix path", "from /home/user/.minecraft/logs", "from <path>"},
      {"one-slash path kept", "in /tmp now", "in /tmp now"},
      {"tuple", "Teleported to 10.5, 64, -20.25", "teleported to <pos>"},
      {"two numbers are no tuple", "x=10, y=64", "x=<num>, y=<num>"},
      {"thousands", "1,000 entities", "<num> entities"},
      {"minus is copied", "-5 hearts", "-<num> hearts"},
      {"trailing dot not part of number", "took 5.", "took <num>."},
      {"only ascii capitals fold", "ÄÖÜ ERROR", "ÄÖÜ error"},
      {"non-ascii beside digits", "é5é", "é<num>é"},
      {"resource id", "create:brass_casing", "create:brass_casing"},
      {"address wins over tuple", "1.2.3.4 5 6", "<ip> <num> <num>"},
      {"tuple wins over number", "1.2.3 5 6", "<pos>"},
      {"path swallows numbers", "/a/1.2.3.4/b", "<path>"},
      {"empty", "", ""},
  };
  return cases;
}

TEST(NormalizeMessage, ReplacesTokensAndFoldsAsciiCase) {
  for (const NormalizeCase& c : normalize_cases()) EXPECT_EQ(normalize_message(c.in), c.out) << c.label;
}

TEST(NormalizeMessage, StreamedHashEqualsTheHashOfTheText) {
  for (const NormalizeCase& c : normalize_cases()) {
    Fnv1a64 streamed;
    // The sink receives the output in pieces, while the second hash gets it as one string. FNV-1a
    // folds in one byte at a time, so where the pieces are cut must not change the value.
    normalize_message_into(c.in, streamed);
    Fnv1a64 of_text;
    of_text.put(normalize_message(c.in));
    EXPECT_EQ(streamed.value(), of_text.value()) << c.label;
  }
}

// The rule list tried literally at every position, with whole characters copied: the normaliser's byte
// classes and word-start shortcuts must give the same text.
std::string normalize_by_rule_list(std::string_view s) {
  auto is_hex = [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // The order of the branches is the rule priority. Ids come before numbers, since otherwise the
    // leading digits of an id would be replaced alone and the rest would no longer match.
    if (match_uuid(s, pos)) {
      out += "<uuid>";
      pos += 36;
    } else if (auto ip = match_ipv4(s, pos)) {
      out += "<ip>";
      pos += *ip;
    } else if (s[pos] == '0' && s.size() - pos >= 3 && (s[pos + 1] == 'x' || s[pos + 1] == 'X') &&
               is_hex(s[pos + 2])) {
      out += "<hex>";
      // Skips "0x"; the condition has already seen one hex digit after it, so the loop takes at
      // least one.
      pos += 2;
      while (pos < s.size() && is_hex(s[pos])) ++pos;
    } else if (auto w = match_windows_path(s, pos)) {
      out += "<path>";
      pos += *w;
    } else if (auto u = match_unix_path(s, pos)) {
      out += "<path>";
      pos += *u;
    } else if (is_ascii_digit(s[pos])) {
      // A tuple is tried only at a digit, so a leading minus is copied even though the matcher
      // would accept it. The single number comes second, as it would otherwise use up the first
      // part of the tuple.
      if (auto t = match_numeric_tuple(s, pos)) {
        out += "<pos>";
        pos += *t;
      } else {
        out += "<num>";
        // A separator counts only with a digit behind it, and both are taken in one step. "1.20.1"
        // goes 1, ".2", 0, ".1" and ends at 6; in "5." the point stays in the text.
        while (pos < s.size() && (is_ascii_digit(s[pos]) || ((s[pos] == '.' || s[pos] == ',') &&
                                                             pos + 1 < s.size() && is_ascii_digit(s[pos + 1])))) {
          pos += is_ascii_digit(s[pos]) ? 1 : 2;
        }
      }
    } else if (s[pos] >= 'A' && s[pos] <= 'Z') {
      out += ascii_lower(s[pos++]);
    } else {
      // Copies the whole character, so no rule is tried at a byte in its middle. The loop relies
      // on `len` being at least 1 to move on.
      const std::size_t len = decode_utf8_at(s, pos).len;
      out.append(s.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

TEST(NormalizeMessage, AgreesWithTheRuleListTriedAtEveryPosition) {
  // Besides whole tokens the list holds fragments that join into tokens or spoil them: "0", "x"
  // and "a" in a row form a hex number, and "x" before the full id blocks it.
  const std::vector<std::string> pieces = {
      "0", "1", "9", "255", "x", "X", "a", "F", "g", "Z", ".", ",", "-", " ", "  ", "/", "\\", ":", "_", "\"",
      "é", "€", "\t", "C:\\", "/usr/", "0x1f", "1.2.3.4", "550e8400-e29b-41d4-a716-446655440000", ", ",
      "Abc", "deadbeef-", "d:", "word ", "abcdef01-e29b-41d4-a716-446655440000"};
  // The generator below uses only shifts and xors, so a zero state would stay zero for good; the
  // start value must not be 0.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Gives 0 to 39 pieces, so the empty text is among the inputs.
    const std::size_t count = next() % 40;
    for (std::size_t i = 0; i < count; ++i) text += pieces[next() % pieces.size()];
    const std::string normalized = normalize_message(text);
    // Compared before the hashes, so that a hash mismatch further down points at the streaming and
    // not at the text.
    ASSERT_EQ(normalized, normalize_by_rule_list(text)) << "input: " << text;
    // The hash fed as the text is normalised (blocks of plain bytes at once) is that of the text.
    Fnv1a64 streamed;
    // Checks the stream on generated texts too, where plain runs and placeholders alternate in far
    // more ways than in the table.
    normalize_message_into(text, streamed);
    Fnv1a64 of_text;
    of_text.put(normalized);
    ASSERT_EQ(streamed.value(), of_text.value()) << "input: " << text;
  }
}

// The other hash tests compare two results of the same class and would pass if both were wrong.
// These fixed values tie the class to standard 64-bit FNV-1a; the empty input gives its starting
// value.
TEST(Fnv1a64, KnownValues) {
  struct Case {
    const char* in;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const Case& c : cases) {
    Fnv1a64 h;
    h.put(c.in);
    EXPECT_EQ(h.value(), c.hash) << c.in;
  }
}

}  // namespace
}  // namespace nuvrel
