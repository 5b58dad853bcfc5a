/*
 * Pins down the fingerprint of a log event and the way events that share one become a template.
 * Expected hashes come from putting hand-written normalised text through Fnv1a64, and
 * fingerprint_event, normalize_message and fold_templates are then held to the same value. The
 * AggregateTemplates tests build small event lists and check the merged count, line range, level,
 * mod, sample and order. Events made by the helper only view their text, so a string passed in has
 * to outlive its event.
 */
#include "logcore/fingerprint.h"

#include <gtest/gtest.h>

#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "logcore/patterns.h"

namespace nuvrel {
namespace {

// An event borrowing `message` and `block` (continuation lines joined by "\n" or "\r\n").
LogEvent event(std::string_view message, std::uint32_t line, LogLevel level = LogLevel::none,
               std::string_view block = {}, std::uint32_t line_count = 0) {
  LogEvent e;
  e.message = message;
  e.continuation_lines = ContinuationLines(block, line_count);
  e.line_start = line;
  e.line_end = line + line_count;
  e.level = level;
  return e;
}

// Hashes the text as given, without normalising it, so an expected value does not depend on the
// normaliser under test.
std::uint64_t fnv(std::string_view text) {
  Fnv1a64 h;
  h.put(text);
  return h.value();
}

TEST(Fingerprint, HashesTheNormalisedMessageAndEachNormalisedLine) {
  struct Case {
    const char* label;
    LogEvent e;
    std::string fingerprint_text;
  };
  // The line count decides whether a line exists, not the block: an empty block with count 1 still
  // adds a line feed, so "x" hashes as "x\n". CR LF pairs separate lines without reaching the
  // hash, and the empty line inside "A\r\n\r\nB" stays as two line feeds in a row.
  const Case cases[] = {
      {"message only", event("Took 5ms", 1), "took <num>ms"},
      {"empty message", event("", 1), ""},
      {"one empty line", event("x", 1, LogLevel::none, "", 1), "x\n"},
      {"lines", event("Boom at 0x1F", 1, LogLevel::none, "\tat A.b(A.java:12)\nCaused by: X", 2),
       "boom at <hex>\n\tat a.b(a.java:<num>)\ncaused by: x"},
      {"crlf lines", event("m", 1, LogLevel::none, "A\r\n\r\nB", 3), "m\na\n\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fingerprint_event(c.e), fnv(c.fingerprint_text)) << c.label;
    // The streamed hash and the hash of the built text agree.
    std::string built = normalize_message(c.e.message);
    for (std::string_view line : c.e.continuation_lines) {
      built += '\n';
      built += normalize_message(line);
    }
    EXPECT_EQ(built, c.fingerprint_text) << c.label;
    // A span over the one event makes a batch of one; at(0) throws when no template comes back,
    // which fails the test instead of reading past the end.
    EXPECT_EQ(fold_templates(std::span(&c.e, 1), {}).at(0).hash, fnv(c.fingerprint_text)) << c.label;
  }
}

// Folding normalises an event's lines in one piece, many bytes at a time, and hashes several events side
// by side: every event of a log of many lengths and token shapes (tokens at line ends, CR LF lines, empty
// messages, runs of plain words across block ends) still gets the fingerprint of its own lines.
TEST(Fingerprint, FoldingGivesEachEventItsFingerprint) {
  const std::string pieces[] = {"Loading", "1.20.1", "C:\\Users\\x y", "/home/a/b", "a/b/c",
                                "e23e4567-e89b-12d3-a456-426614174000", "0x1F", "12, 64, -3", "a-b", "x:y",
                                "10.0.0.1", "", "\u00e9t\u00e9", "Exception in thread", "abcdefghijklmnopqrstuvwxyz"};
  std::string text;
  for (std::size_t i = 0; i < 300; ++i) {
    // The word after this header is i + 1 in base 26, written in letters with the lowest digit
    // first: i = 0 gives "b" and i = 25 gives "ab". Decimal digits would be normalised to <num>
    // and merge the events.
    text += "[12:00:00] [main/INFO]: ";
    // A word of its own makes every event a template of its own.
    for (std::size_t k = i + 1; k > 0; k /= 26) text += static_cast<char>('a' + k % 26);
    for (std::size_t j = 0; j < i % 9; ++j) text += " " + pieces[(i * 7 + j * 3) % std::size(pieces)];
    const char* end = i % 5 == 0 ? "\r\n" : "\n";
    text += end;
    // None to three continuation lines, with the same ending as the message line, so a CR LF event
    // is CR LF throughout.
    for (std::size_t j = 0; j < i % 4; ++j) {
      text += "\tat a.B(C.java:12) " + pieces[(i + j) % std::size(pieces)] + end;
    }
  }
  const ParsedRun run = parse_log(text);
  ASSERT_EQ(run.events.size(), 300u);
  const std::vector<Template> templates = fold_templates(run.events, {});
  // Equal sizes show that no two events merged and keep the indexing below in range. Comparing by
  // index also relies on templates coming back in order of first appearance.
  ASSERT_EQ(templates.size(), run.events.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    EXPECT_EQ(templates[i].hash, fingerprint_event(run.events[i])) << i << ": " << event_text(run.events[i]);
  }
}

// An event of more than a mebibyte is hashed as it is normalised instead of through the batch's buffer:
// long events around that length, alone and between short ones, keep their fingerprints.
TEST(Fingerprint, LongEventsGetTheFingerprintOfTheirText) {
  std::string words;
  while (words.size() < (1u << 20) + 64) words += "Took 5ms at 0x1F in C:\\x y /a/b 10.0.0.1 word ";
  // 1048576 bytes, exactly a mebibyte, while the next string is one byte over. Dropping the first
  // byte of that one gives the exact length again but shifts its tokens by a byte.
  const std::string exact = words.substr(0, 1u << 20);
  const std::string over = words.substr(0, (1u << 20) + 1);
  const std::string over_shifted = over.substr(1);
  // Neither half is long by itself. With the CR LF the block comes to 1048578 bytes, so this event
  // is long through its continuation lines and not its message.
  const std::string lines = words.substr(0, 1u << 19) + "\r\n" + words.substr(0, 1u << 19);
  // The events view the strings above, which stay in scope until the checks are done.
  const std::vector<LogEvent> events = {
      event(over, 1),           event("short", 2),        event(exact, 3),
      event("x", 4),            event(words, 5),          event(over_shifted, 6),
      event("m", 7, LogLevel::none, lines, 2),            event("after", 10),
  };
  const std::vector<Template> templates = fold_templates(events, {});
  ASSERT_EQ(templates.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(templates[i].hash, fingerprint_event(events[i])) << i;
}

// Leading zeros are kept so that the width is fixed: 0xABC has three digits and gets thirteen
// zeros in front.
TEST(Fingerprint, HexIsSixteenLowerCaseDigits) {
  EXPECT_EQ(fingerprint_hex(0), "0000000000000000");
  EXPECT_EQ(fingerprint_hex(0xcbf29ce484222325ULL), "cbf29ce484222325");
  EXPECT_EQ(fingerprint_hex(~0ULL), "ffffffffffffffff");
  EXPECT_EQ(fingerprint_hex(0xABCULL), "0000000000000abc");
}

TEST(AggregateTemplates, NoEventsGiveNoTemplates) {
  EXPECT_TRUE(aggregate_templates({}, {}).empty());
}

TEST(AggregateTemplates, CountsEventsOfOneFingerprintAsOneTemplate) {
  // The two kinds are interleaved and differ just in digits or letter case, which normalising
  // removes.
  const std::vector<LogEvent> events = {event("Took 5ms", 1), event("A", 2), event("a", 3),
                                        event("Took 12ms", 9, LogLevel::none, "", 0)};
  const std::vector<Template> t = aggregate_templates(events, {});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].count, 2u);
  EXPECT_EQ(t[1].count, 2u);
  // Both templates count 2, so their hashes decide which comes first. Looking them up by sample
  // keeps the checks free of that order, and works because the sample is the raw text of the
  // earliest event.
  const Template& took = t[0].sample == "Took 5ms" ? t[0] : t[1];
  const Template& a = t[0].sample == "Took 5ms" ? t[1] : t[0];
  EXPECT_EQ(took.sample, "Took 5ms");
  EXPECT_EQ(took.hash, fnv("took <num>ms"));
  EXPECT_EQ(took.first_seen, 1u);
  EXPECT_EQ(took.last_seen, 9u);
  EXPECT_EQ(a.sample, "A");
  EXPECT_EQ(a.first_seen, 2u);
  EXPECT_EQ(a.last_seen, 3u);
}

TEST(AggregateTemplates, AnEmptyContinuationLineMakesAnotherTemplate) {
  const std::vector<LogEvent> events = {event("x", 1), event("x", 2, LogLevel::none, "", 1)};
  const std::vector<Template> t = aggregate_templates(events, {});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NE(t[0].hash, t[1].hash);
  // The sample keeps the raw lines, joined by line feeds.
  const std::vector<LogEvent> crlf = {event("M", 4, LogLevel::none, "a\r\n\tb", 2)};
  EXPECT_EQ(aggregate_templates(crlf, {})[0].sample, "M\na\n\tb");
  EXPECT_EQ(aggregate_templates(crlf, {})[0].last_seen, 6u);
}

TEST(AggregateTemplates, KeepsTheMostSevereLevel) {
  using L = LogLevel;
  struct Case {
    const char* label;
    std::vector<L> levels;
    L merged;
  };
  // LogLevel::none ranks below a real level, whichever comes first. In the last row the highest
  // level is third of four, so neither keeping the first level nor taking the last would pass.
  const Case cases[] = {
      {"info then error", {L::info, L::error}, L::error},
      {"error then info", {L::error, L::info}, L::error},
      {"none then debug", {L::none, L::debug}, L::debug},
      {"warn then none", {L::warn, L::none}, L::warn},
      {"none only", {L::none, L::none}, L::none},
      {"trace debug fatal info", {L::trace, L::debug, L::fatal, L::info}, L::fatal},
  };
  for (const Case& c : cases) {
    std::vector<LogEvent> events;
    for (std::size_t i = 0; i < c.levels.size(); ++i) events.push_back(event("same", i + 1, c.levels[i]));
    const std::vector<Template> t = aggregate_templates(events, {});
    ASSERT_EQ(t.size(), 1u) << c.label;
    EXPECT_EQ(t[0].level, c.merged) << c.label;
  }
}

TEST(AggregateTemplates, TheFirstResolvingEventNamesTheMod) {
  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> answers;  // the callback's answer per event, in order
    std::optional<std::string> mod;
    int calls;
  };
  const auto N = std::nullopt;
  // The call count matters as much as the answer: once an event has named the mod, the callback is
  // left alone, so the first row costs two calls and "other" is not seen.
  const Case cases[] = {
      {"second resolves, third not asked", {N, "mymod", "other"}, "mymod", 2},
      {"first resolves", {"mymod", "other", N}, "mymod", 1},
      {"none resolves, every event asked", {N, N, N}, N, 3},
  };
  for (const Case& c : cases) {
    std::vector<LogEvent> events;
    for (std::size_t i = 0; i < c.answers.size(); ++i) events.push_back(event("same", i + 1));
    int calls = 0;
    const AttributionCallback callback = [&](const LogEvent& e) {
      ++calls;
      return c.answers[e.line_start - 1];
    };
    const std::vector<Template> t = aggregate_templates(events, callback);
    ASSERT_EQ(t.size(), 1u) << c.label;
    EXPECT_EQ(t[0].attributed_mod, c.mod) << c.label;
    EXPECT_EQ(calls, c.calls) << c.label;
  }
}

TEST(AggregateTemplates, CutsTheSampleOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* label;
    std::string message;
    std::string lines;
    std::uint32_t line_count;
    std::size_t sample_size;
  };
  // The limit is 4000 bytes, and a character that would cross it is dropped whole. After 3998
  // letters the euro sign needs one byte too many, so 3998 remain; after 3997 it just fits. The
  // line feed of the join counts too: 3000 + 1 + 998 leaves one byte for a three-byte character,
  // so that sample stops at 3999.
  const Case cases[] = {
      {"4001 ascii bytes", std::string(4001, 'a'), "", 0, 4000},
      {"exactly 4000 bytes", std::string(4000, 'a'), "", 0, 4000},
      {"character over bytes 3998 to 4000", std::string(3998, 'a') + euro, "", 0, 3998},
      {"character ending at byte 3999", std::string(3997, 'a') + euro + "b", "", 0, 4000},
      {"cut inside the continuation lines", std::string(3000, 'a'), std::string(2000, 'b'), 1, 4000},
      {"carriage returns, lines past the cut never joined", std::string(3000, 'a'),
       std::string(998, 'b') + euro + "\r\n" + std::string(3000, 'c') + "\r\nd", 3, 3999},
      {"short", "short", "", 0, 5},
  };
  for (const Case& c : cases) {
    const std::vector<LogEvent> events = {event(c.message, 1, LogLevel::none, c.lines, c.line_count)};
    const std::vector<Template> t = aggregate_templates(events, {});
    ASSERT_EQ(t.size(), 1u) << c.label;
    EXPECT_EQ(t[0].sample.size(), c.sample_size) << c.label;
    // The sample has to be a plain prefix of the joined event text, with nothing added to mark the
    // cut.
    EXPECT_EQ(t[0].sample, event_text(events[0]).substr(0, c.sample_size)) << c.label;
  }
}

TEST(AggregateTemplates, OrdersByCountDescendingThenUnsignedHash) {
  // Two single-word messages, one of whose fingerprints has the top bit set.
  std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string high, low;
  // Which words have the top bit set depends on the hash, so they are looked up at run time and
  // the first of each kind is kept.
  for (const std::string& w : words) {
    const std::uint64_t h = fingerprint_event(event(w, 1));
    if ((h >> 63) != 0 && high.empty()) high = w;
    if ((h >> 63) == 0 && low.empty()) low = w;
  }
  ASSERT_FALSE(high.empty());
  ASSERT_FALSE(low.empty());
  // Counts: high 2, low 2, "most" 3; the first appearance order is high, low, most.
  const std::vector<LogEvent> events = {event(high, 1), event(low, 2),    event("most", 3), event(high, 4),
                                        event(low, 5),  event("most", 6), event("most", 7)};
  // The two words tied at 2 must come out low before high. A signed comparison would read the high
  // hash as negative and put it first, and so would order of appearance.
  const std::vector<Template> t = aggregate_templates(events, {});
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].sample, "most");
  EXPECT_EQ(t[1].sample, low);
  EXPECT_EQ(t[2].sample, high);
}

}  // namespace
}  // namespace nuvrel
