/*
 * Checks how log text becomes a run of events. The lower layers come first: the bracketed header
 * parser, then the level lookups and the search for severity words in free text. The later tests
 * feed whole logs to parse_log, which combines these: the share of header lines decides the
 * format, the format decides how lines are grouped into events, and a header without a valid level
 * takes its level from the message. Expected events are compared through a small value type that
 * flattens the parsed ones.
 */
#include "logcore/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel {
namespace {

using OptText = std::optional<std::string_view>;

TEST(BracketHeader, ReadsTheHeaderGrammar) {
  struct Case {
    const char* line;
    OptText timestamp, thread, logger;
    LogLevel level;
    std::string_view message;
  };
  const auto N = std::nullopt;
  // The level is what follows the last slash, so "a/b/INFO" gives thread "a/b". If that word is no
  // level, as in "main/INFO " with its trailing space, the part before the slash becomes the
  // logger instead. A bare level word sets just the level, and a second one replaces it, so [WARN]
  // [ERROR] is an error. After a group with both thread and level, the next group is read as the
  // logger, even if it says WARN.
  const Case cases[] = {
      {"[12:34:56] [Server thread/INFO]: Done", "12:34:56", "Server thread", N, LogLevel::info, "Done"},
      {"[14Jan2024 12:34:56.789] [main/INFO] [some.mod.Loader/MARKER]: Loading",
       "14Jan2024 12:34:56.789", "main", "some.mod.Loader", LogLevel::info, "Loading"},
      {"[12:00:00] [INFO] [Worker]: x", "12:00:00", N, "Worker", LogLevel::info, "x"},
      {"[12:00:00] [main/info]: x", "12:00:00", "main", N, LogLevel::info, "x"},
      {"[12:00:00] [main/INFO ]: x", "12:00:00", N, "main", LogLevel::none, "x"},
      {"[12:00] [Render thread/BOGUS]: an Exception occurred", "12:00", N, "Render thread",
       LogLevel::none, "an Exception occurred"},
      {"[12:00:00] [main/INFO]: ", "12:00:00", "main", N, LogLevel::info, ""},
      {"[12:00]: hello", "12:00", N, N, LogLevel::none, "hello"},
      {"[12:00] [a/b/INFO]: x", "12:00", "a/b", N, LogLevel::info, "x"},
      {"[12:00] [/INFO] [t/WARN]: x", "12:00", "", "t", LogLevel::info, "x"},
      {"[12:00] [WARN] [ERROR]: x", "12:00", N, N, LogLevel::error, "x"},
      {"[12:00] [main/INFO] [WARN]: x", "12:00", "main", "WARN", LogLevel::info, "x"},
      {"[12:00] [Worker] [pool/ERROR]: x", "12:00", "pool", "Worker", LogLevel::error, "x"},
      // Fields longer than a block of sixteen bytes, their bracket in the second block or at its start.
      {"[17Dec2026 18:30:00.123456] [Server-Worker-Thread-12/WARN] [net.minecraft.server.Main/]: x",
       "17Dec2026 18:30:00.123456", "Server-Worker-Thread-12", "net.minecraft.server.Main", LogLevel::warn, "x"},
      {"[12:00:00.1234567] [0123456789abcdef/INFO]: x", "12:00:00.1234567", "0123456789abcdef", N, LogLevel::info,
       "x"},
  };
  for (const Case& c : cases) {
    auto h = parse_bracket_header(c.line);
    // Stops the test here on failure, because the checks below dereference the optional.
    ASSERT_TRUE(h.has_value()) << c.line;
    EXPECT_EQ(h->timestamp, c.timestamp) << c.line;
    // Comparing optionals keeps an empty thread, as in [/INFO], distinct from having no thread at
    // all.
    EXPECT_EQ(h->thread, c.thread) << c.line;
    EXPECT_EQ(h->logger, c.logger) << c.line;
    EXPECT_EQ(h->level, c.level) << c.line;
    EXPECT_EQ(h->message, c.message) << c.line;
  }
  // Each line breaks the grammar in one place or more: no space after the final colon, a timestamp
  // without colons, a separator that is not exactly one space, text before the first bracket, or a
  // bracket left open or nested.
  const char* near_misses[] = {
      "[12:00:00] [main/INFO]:",
      "[12:34:56] [main/INFO] (Loader) text",
      "[noon] [main/INFO]: x",
      "[12.00.00] [main/INFO]: x",
      "[12:00:00]  [main/INFO]: x",
      "[12:00:00]\t[main/INFO]: x",
      " [12:00:00] [main/INFO]: x",
      "[12:00 [x]: y",
      "[12:00] [main/INFO: x",
      "[12:00:00.000000000 [x]: y",
      "[12:00] [Server-Worker-Thread-12/INFO: x",
      "[12:00] [Server-Worker-Thread-12 [x]/INFO]: x",
      "",
  };
  for (const char* line : near_misses) EXPECT_FALSE(parse_bracket_header(line)) << line;
}

TEST(Levels, TokensNamesAndWords) {
  EXPECT_EQ(parse_level_token("warning"), LogLevel::warn);
  EXPECT_EQ(parse_level_token("Critical"), LogLevel::fatal);
  EXPECT_EQ(parse_level_token("SEVERE"), LogLevel::error);
  EXPECT_EQ(parse_level_token("information"), LogLevel::info);
  EXPECT_EQ(parse_level_token("finest"), LogLevel::debug);
  EXPECT_EQ(parse_level_token("TRACE"), LogLevel::trace);
  // Tokens match in any letter case but as a whole: spaces are not trimmed, and a longer word that
  // begins with a known token is refused.
  EXPECT_EQ(parse_level_token(" INFO"), LogLevel::none);
  EXPECT_EQ(parse_level_token("INFORMATIONS"), LogLevel::none);

  // Names are stricter than tokens: lowercase spelling only, so "Warn" and "FATAL" give none here
  // although the token parser ignores case.
  EXPECT_EQ(parse_level_name("warn"), LogLevel::warn);
  EXPECT_EQ(parse_level_name("Warn"), LogLevel::none);
  EXPECT_EQ(parse_level_name("FATAL"), LogLevel::none);
  EXPECT_EQ(parse_level_name(" info"), LogLevel::none);

  struct Case {
    const char* text;
    LogLevel level;
  };
  // Words are found inside longer ones and in any case, and "exception" counts as an error. The
  // most severe word wins, not the first, so "warn before error" is an error.
  const Case words[] = {
      {"NoErrors", LogLevel::error},          {"a WARNING then a FATAL", LogLevel::fatal},
      {"warn before error", LogLevel::error}, {"NullPointerException", LogLevel::error},
      {"Warned", LogLevel::warn},             {"all good", LogLevel::none},
      {"fata l", LogLevel::none},             {"", LogLevel::none},
  };
  for (const Case& c : words) EXPECT_EQ(severity_from_text(c.text), c.level) << c.text;
}

// Texts are searched in blocks of sixteen bytes: a word at every offset, across a block's end and at the
// text's very end, cut short by the end, and followed by more text.
TEST(Levels, WordsAtEveryOffset) {
  struct Case {
    const char* text;
    LogLevel level;
  };
  // The last two are words cut short and must give none at every offset, even when dots follow.
  const Case words[] = {{"FaTaL", LogLevel::fatal}, {"ERROR", LogLevel::error}, {"exception", LogLevel::error},
                        {"Warn", LogLevel::warn},   {"fata", LogLevel::none},   {"excepti", LogLevel::none}};
  for (const Case& c : words) {
    for (std::size_t at = 0; at <= 40; ++at) {
      // With 14 dots, "FaTaL" covers bytes 14 to 18 and so straddles the end of the first block.
      std::string text(at, '.');
      text += c.text;
      // Here the word ends the text, so a match must be found without a full block after it. The
      // dots appended next put the same word in the middle.
      EXPECT_EQ(severity_from_text(text), c.level) << text;
      text.append(40 - at, '.');
      EXPECT_EQ(severity_from_text(text), c.level) << text;
    }
  }
  // The twentieth "w" begins "warning" after a run of false starts, and "fatal" follows at byte
  // 69. A search that stopped at the first hit would return warn.
  EXPECT_EQ(severity_from_text(std::string(20, 'w') + "arning and a later " + std::string(30, '.') + "fatal"),
            LogLevel::fatal);
}

// Flattens an event so that whole lists can be compared at once. The continuation lines are views,
// so the run they came from must outlive this value.
struct EventView {
  std::string message;
  std::vector<std::string_view> continuation;
  std::uint32_t start, end;
  LogLevel level;
  bool operator==(const EventView&) const = default;
};

std::vector<EventView> events_of(const ParsedRun& run) {
  std::vector<EventView> out;
  for (const LogEvent& e : run.events) {
    out.push_back({std::string(e.message), e.continuation_lines.to_vector(), e.line_start, e.line_end, e.level});
  }
  return out;
}

TEST(ParseLog, EmptyAndBlankTextsAreGeneric) {
  ParsedRun empty = parse_log("");
  EXPECT_EQ(empty.format, LogFormat::generic);
  EXPECT_TRUE(empty.events.empty());
  EXPECT_FALSE(empty.crash);

  // Three line feeds end three empty lines, and no fourth line starts after the last one. In
  // generic text each blank line is an event of its own.
  ParsedRun blank = parse_log("\n\n\n");
  EXPECT_EQ(blank.format, LogFormat::generic);
  EXPECT_EQ(events_of(blank), (std::vector<EventView>{{"", {}, 1, 1, LogLevel::none},
                                                      {"", {}, 2, 2, LogLevel::none},
                                                      {"", {}, 3, 3, LogLevel::none}}));
}

TEST(ParseLog, HeaderLinesStartEventsAndOtherLinesContinueThem) {
  ParsedRun run = parse_log(
      "Starting game\r\n"
      "second preamble line\n"
      "[12:00:00] [main/INFO]: Hello\n"
      "\n"
      "[12:00:01] [Render thread/ERROR]: Boom\r\n"
      "java.lang.RuntimeException: x\r\n"
      "\tat a.b.C.d(C.java:1)\r\n"
      "[12:00:02] [main/BOGUS]: a warning here\n"
      "tail\r");
  // Three of the eight non-empty lines are headers, which is above the quarter needed for this
  // format.
  EXPECT_EQ(run.format, LogFormat::log4j_modern);
  // Line numbers start at 1 and include both ends. Lines before the first header form one event
  // without a level, and a blank line continues the event above it. A carriage return is dropped
  // only before a line feed, so the final "tail\r" keeps its own. BOGUS is no level, so the last
  // event gets warn from the word "warning" in its message.
  EXPECT_EQ(events_of(run),
            (std::vector<EventView>{
                {"Starting game", {"second preamble line"}, 1, 2, LogLevel::none},
                {"Hello", {""}, 3, 4, LogLevel::info},
                {"Boom", {"java.lang.RuntimeException: x", "\tat a.b.C.d(C.java:1)"}, 5, 7, LogLevel::error},
                {"a warning here", {"tail\r"}, 8, 9, LogLevel::warn},
            }));
  EXPECT_EQ(event_text(run.events[2]), "Boom\njava.lang.RuntimeException: x\n\tat a.b.C.d(C.java:1)");
  // The blank continuation line still adds its joining line feed.
  EXPECT_EQ(event_text(run.events[1]), "Hello\n");
  EXPECT_EQ(event_text(run.events[3]), "a warning here\ntail\r");
  // The view form gives the same texts, borrowing the log's bytes wherever they stand joined by line feeds.
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    // Holds the joined text when the log's bytes cannot be borrowed, so it has to live as long as
    // the view.
    std::string buffer;
    const std::string_view view = event_text_view(run.events[i], buffer);
    EXPECT_EQ(view, event_text(run.events[i])) << "event " << i;
    // A view that starts inside the log's own text was borrowed; otherwise it points into the
    // buffer.
    const bool borrowed = view.data() >= run.text->data() && view.data() < run.text->data() + run.text->size();
    EXPECT_EQ(borrowed, i == 1) << "event " << i;  // the others hold a carriage return
  }
  // Since BOGUS is no level, "main" is taken as the logger and the thread stays unset.
  EXPECT_EQ(run.events[3].logger, OptText("main"));
  EXPECT_EQ(run.events[3].thread, OptText(std::nullopt));
  EXPECT_EQ(run.events[0].timestamp, OptText(std::nullopt));
}

TEST(ParseLog, EveryLineBelongsToExactlyOneEventAndViewsSurviveAMove) {
  std::string text;
  // Every third line is a header, which gives 100 events of three lines each.
  for (int i = 0; i < 300; ++i) text += (i % 3 ? "  at x.y.Z\n" : "[12:00] [main/WARN]: msg\n");
  ParsedRun run = parse_log(text);
  // The views in the events must still point at valid text after the move, and the loop and the
  // final message check read through them.
  ParsedRun moved = std::move(run);
  std::uint32_t lines = 0;
  std::uint32_t expected_start = 1;
  for (const LogEvent& e : moved.events) {
    // Each event has to start right after the previous one ends, which rules out gaps and
    // overlaps; the total of 300 then shows that no line was lost at the end.
    EXPECT_EQ(e.line_start, expected_start);
    EXPECT_EQ(e.line_end - e.line_start, e.continuation_lines.size());
    lines += 1 + e.continuation_lines.size();
    expected_start = e.line_end + 1;
  }
  EXPECT_EQ(lines, 300u);
  EXPECT_EQ(moved.events.back().message, "msg");
}

// Headers come before the plain lines, which matters because format detection stops counting after
// a limited number of lines.
std::string repeat_lines(int headers, int others, bool dated_first = false) {
  std::string text;
  for (int i = 0; i < headers; ++i) text += dated_first ? "[14Jan2024 12:00:00] [main/INFO]: h\n" : "[12:00] [main/INFO]: h\n";
  for (int i = 0; i < others; ++i) text += "plain line\n";
  return text;
}

TEST(ParseLog, FormatDetectionCountsAtMostTwoHundredNonEmptyLines) {
  struct Case {
    const char* label;
    std::string text;
    LogFormat format;
  };
  // A log counts as log4j when four times its headers reach the lines examined: 4 * 4 = 16 passes
  // for 16 lines but not for 17. In the 300-line texts the count stops at 201, so 50 headers give
  // 200 and fail, while 51 give 204 and pass. The timestamped format needs more dated headers than
  // undated ones, so two against two is modern and three against two is timestamped. A weekday or
  // a non-ASCII letter also makes a header dated.
  const Case cases[] = {
      {"4 of 16 is a quarter", repeat_lines(4, 12), LogFormat::log4j_modern},
      {"4 of 17 is less", repeat_lines(4, 13), LogFormat::generic},
      {"blank lines count nowhere", repeat_lines(4, 12) + "\n \n\t\n", LogFormat::log4j_modern},
      {"50 of 300: examined is 201", repeat_lines(50, 250), LogFormat::generic},
      {"51 of 300", repeat_lines(51, 249), LogFormat::log4j_modern},
      {"50 of exactly 200", repeat_lines(50, 150), LogFormat::log4j_modern},
      {"tie is modern", "[14Jan2024 12:00:00] [m/INFO]: a\n[14Jan2024 12:00:00] [m/INFO]: a\n"
                        "[12:00:00] [m/INFO]: a\n[12:00:00] [m/INFO]: a\n", LogFormat::log4j_modern},
      {"three dated of five", "[14Jan2024 12:00:00] [m/INFO]: a\n[14Jan2024 12:00:00] [m/INFO]: a\n"
                              "[Mon 12:00:00] [m/INFO]: a\n[12:00:00] [m/INFO]: a\n[12:00:00] [m/INFO]: a\n",
       LogFormat::log4j_timestamped},
      {"non-ASCII letter dates", "[12\xE6\x9C\x88 12:00] [m/INFO]: a\n", LogFormat::log4j_timestamped},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_log(c.text).format, c.format) << c.label;
}

TEST(ParseLog, GenericTextMakesOneEventPerLine) {
  ParsedRun run = parse_log("hello\n\nan error here\n");
  // Without headers nothing is joined: the blank line stays an event, and levels come from the
  // words in each line.
  EXPECT_EQ(run.format, LogFormat::generic);
  EXPECT_EQ(events_of(run), (std::vector<EventView>{{"hello", {}, 1, 1, LogLevel::none},
                                                    {"", {}, 2, 2, LogLevel::none},
                                                    {"an error here", {}, 3, 3, LogLevel::error}}));
}

TEST(ParseLog, CrashReportsHaveNoEventsButKeepLoaderAndVersion) {
  ParsedRun run = parse_log(
      "---- Minecraft Crash Report ----\n"
      "Description: Ticking entity\n"
      "\tat net.minecraft.Foo.bar(Foo.java:10)\n"
      "Forge mod loading, version 47.2.0, for MC 1.20.1 with MCP\n");
  EXPECT_EQ(run.format, LogFormat::crash_report);
  // The report's lines, stack frame included, produce no events; what is read from them goes into
  // the crash, loader and version fields.
  EXPECT_TRUE(run.events.empty());
  // Guards the dereference on the next line.
  ASSERT_TRUE(run.crash);
  EXPECT_EQ(run.crash->description, "Ticking entity");
  EXPECT_EQ(run.loader, Loader::forge);
  // The game version is the number after "MC", not the loader's own 47.2.0 earlier in the same
  // line.
  EXPECT_EQ(run.mc_version, "1.20.1");
}

}  // namespace
}  // namespace nuvrel
