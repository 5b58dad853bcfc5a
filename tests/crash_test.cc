/*
 * Tests how a crash report is recognised and what is read from it. is_crash_report judges a text
 * by its first non-blank line, and parse_crash_report goes through the lines to collect the
 * description and the stack frames, leaving out the rows of the mod table.
 */
#include "logcore/crash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvrel {
namespace {

TEST(CrashReport, RecognisesOnlyByTheFirstNonBlankLine) {
  struct Case {
    const char* label;
    std::string text;
    bool is_crash;
  };
  // A line that opens with dashes passes if "crash report" follows later in it, even after 100,000
  // more dashes; without dashes the title must open the line.
  const Case cases[] = {
      {"leading spaces", "\n  ---- Minecraft Crash Report ----\nx", true},
      {"plain title", "Minecraft Crash Report", true},
      {"any case", "---- MINECRAFT CRASH REPORT ----", true},
      {"dashes and crash report", "----crash report", true},
      {"other header first", "---- Some other header ----\n---- Minecraft Crash Report ----", false},
      {"empty", "", false},
      {"blank lines", "\n \t\n\r\n", false},
      {"title not at start", "The Minecraft Crash Report", false},
      {"words past a fold window", "----" + std::string(100'000, '-') + " Crash Report ----", true},
      {"a long first line without them", "----" + std::string(100'000, '-') + " Crash Reprt ----", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_crash_report(c.text), c.is_crash) << c.label;
}

TEST(CrashReport, TakesTheFirstDescriptionAndEveryFrame) {
  // "atomic" has no space after "at" and "At" has a capital, so neither line is a frame.
  CrashReport r = parse_crash_report(
      "---- Minecraft Crash Report ----\n"
      "Description: Rendering overlay  \n"
      "\tat net.minecraft.Foo.bar(Foo.java:10)\n"
      "atomic\n"
      "At x.Y\n"
      "description: lower\n"
      "Description: Ticking entity\n"
      "    at b.C.d\r\n");
  EXPECT_EQ(r.description, "Rendering overlay");
  EXPECT_EQ(r.frames, (std::vector<std::string>{"net.minecraft.Foo.bar(Foo.java:10)", "b.C.d"}));
}

TEST(CrashReport, SkipsModTableRowsUntilTheFirstLineThatIsNotARow) {
  struct Case {
    const char* label;
    const char* text;
    std::vector<std::string> frames;
  };
  // A row needs at least four cells with a lower-case id in the third. The line that ends the
  // table is itself read as usual, so a three-cell line starting with "at " becomes a frame.
  const Case cases[] = {
      {"frame right after the table",
       "Mod List:\n  a.jar | Name | mod_id-2 | 1.0 |\n  at x | y | valid | z\nat after.Table\n", {"after.Table"}},
      {"upper-case id ends the table",
       "Mod List:\n a | b | Mod | c\nat ends.Here\n", {"ends.Here"}},
      {"three cells end the table", "Mod List:\nat a | b | c\n", {"a | b | c"}},
      {"blank line ends the table at once", "Mod List:\n\nat x | y | valid | z\n", {"x | y | valid | z"}},
      {"trailing bar gives an empty cell", "Mod List:\nat a | b | valid |\n", {}},
      {"empty id cell is not a row", "Mod List:\nat a |  | | d\n", {"a |  | | d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_crash_report(c.text).frames, c.frames) << c.label;
}

}  // namespace
}  // namespace nuvrel
