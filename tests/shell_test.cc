// The shell's pieces that need no display: handing work to the main loop.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_app.h"
#include "shell/shell.h"
#include "shell/start.h"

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

// The window's first start makes the data folder through the web profile inside it: the folder must be as
// private as when a history command makes it, since it keeps the mode it is first made with.
TEST(GeneratedContext, MakesTheDataFolderPrivateBeforeTheWebProfileIsUsed) {
  namespace fs = std::filesystem;
  nuvrel::testing::TempDir tmp;
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const std::string saved_xdg = old_xdg != nullptr ? old_xdg : "";
  const mode_t old_umask = ::umask(022);

  const fs::path fresh = tmp.path() / "share";
  ::setenv("XDG_DATA_HOME", fresh.c_str(), 1);
  const AppContext context = generated_context();
  ASSERT_EQ(context.profile_dir, fresh / "nuvrel.log-analyzer" / "webview");
  EXPECT_EQ(mode(fresh), 0700u) << "a missing parent is created private too";
  EXPECT_EQ(mode(fresh / "nuvrel.log-analyzer"), 0700u);
  EXPECT_EQ(mode(*context.profile_dir), 0700u);

  // A data home that cannot hold folders leaves the start as it was: the profile is named, nothing is made.
  const fs::path file = tmp.path() / "a-file";
  std::ofstream(file) << "x";
  ::setenv("XDG_DATA_HOME", file.c_str(), 1);
  EXPECT_EQ(generated_context().profile_dir, file / "nuvrel.log-analyzer" / "webview");
  EXPECT_TRUE(fs::is_regular_file(file));

  ::umask(old_umask);
  if (old_xdg != nullptr) {
    ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace nuvrel::shell
