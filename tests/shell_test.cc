// The shell's pieces that need no display: handing work to the main loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/shell.h"

namespace nuvrel::shell {
namespace {

// After the window has closed no loop runs, and the workers still answer while they drain: their replies
// must wait for the main thread, never run on the worker.
TEST(PostToMainLoop, RunsOnTheLoopThreadAlsoWhenNoLoopRuns) {
  std::thread::id ran_on;
  std::thread worker([&ran_on] { post_to_main_loop([&ran_on] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the worker";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    const char* label;
    std::string json;
    bool within;
  };
  const Case cases[] = {
      {"flat", R"({"kind":"invoke","args":{}})", true},
      {"at the limit", std::string(3, '[') + std::string(3, ']'), true},
      {"one past", "{[[[]]]}", false},
      {"brackets in strings", R"({"a":"[[[[{{{{","b":"\"[[[["})", true},
      {"escaped quote keeps the string open", R"({"a":"\"[[[[["})", true},
      {"escaped backslash before the quote", R"({"a":"\\"[[[[["})", false},
      {"closers in excess", "]]]]{[[]]}", true},
      {"hundred thousand levels", deep, false},
      {"unterminated", "[[[", true},
  };
  for (const Case& c : cases) EXPECT_EQ(json_nesting_within(c.json, 3), c.within) << c.label;
}

// A system message in a locale of another encoding is not UTF-8; it must still reach the page.
TEST(ErrorTextJson, EveryTextBecomesAJsonString) {
  EXPECT_EQ(error_text_json("Cannot open \"a.log\": Permission denied"),
            R"("Cannot open \"a.log\": Permission denied")");
  EXPECT_EQ(error_text_json("Zugriff verweigert \xE4\xF6"), "\"Zugriff verweigert \xEF\xBF\xBD\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace nuvrel::shell
