/*
 * Checks how the application finds its folders. The user data folder comes from environment values
 * passed in through a lookup function, so those cases leave the real environment alone. The data
 * folder and the executable's location are then joined into one set of paths, where a missing data
 * folder is an error but an unknown executable is not. The last tests cover the database path and
 * the creation of its folder on disk.
 */
#include "app/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fake_app.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;

// XDG_DATA_HOME counts only when it is absolute; if it is relative or empty, HOME with
// ".local/share" is used. HOME may be relative, but unset and empty both give the error.
TEST(AppPaths, UserDataHomeFromTheEnvironment) {
  struct Case {
    const char* label;
    std::map<std::string, std::string, std::less<>> env;
    std::expected<fs::path, std::string> want;
  };
  const std::string no_home = "cannot determine the user data folder: HOME is not set";
  const Case cases[] = {
      {"absolute XDG wins", {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, fs::path("/x/data")},
      {"relative XDG ignored", {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}}, fs::path("/home/u/.local/share")},
      {"empty XDG ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.local/share")},
      {"only HOME", {{"HOME", "/home/u"}}, fs::path("/home/u/.local/share")},
      {"relative HOME kept", {{"HOME", "file:h"}}, fs::path("file:h/.local/share")},
      {"nothing", {}, std::unexpected(no_home)},
      {"empty HOME", {{"HOME", ""}}, std::unexpected(no_home)},
      {"relative XDG, no HOME", {{"XDG_DATA_HOME", "data"}}, std::unexpected(no_home)},
  };
  for (const Case& c : cases) {
    // An unset variable gives no value and an empty one gives an empty string, so user_data_home
    // has to handle both. The map's transparent comparison allows a search by view.
    auto lookup = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(user_data_home(lookup), c.want) << c.label;
  }
}

TEST(AppPaths, ResolvesDataFolderAndRulesBesideTheExecutable) {
  FakeApp app;
  app.data_dir = fs::path("/d/nuvrel.log-analyzer");
  app.exe = fs::path("/opt/tools/nuvrel_log_analyzer.exe");
  auto paths = resolve_app_paths(app);
  ASSERT_TRUE(paths.has_value()) << paths.error();
  EXPECT_EQ(*paths, (AppPaths{.data_dir = "/d/nuvrel.log-analyzer", .rule_dirs = {"/opt/tools/rules"},
                              .keep_history = true}));
  // The second call must give an equal result, and the changes to app below must show at once.
  EXPECT_EQ(resolve_app_paths(app), paths) << "nothing is remembered between calls";

  app.exe = std::unexpected(std::string("gone"));
  paths = resolve_app_paths(app);
  ASSERT_TRUE(paths.has_value());
  EXPECT_TRUE(paths->rule_dirs.empty()) << "an unknown executable only drops the rules folder";
  EXPECT_TRUE(paths->keep_history);

  app.data_dir = std::unexpected(std::string("cannot determine the user data folder: HOME is not set"));
  EXPECT_EQ(resolve_app_paths(app).error(), "data dir: cannot determine the user data folder: HOME is not set");
}

// The file name is replaced by "rules", so a bare name gives a relative folder. A path without a
// file name, such as "/", has no folder beside it.
TEST(AppPaths, RulesDirBeside) {
  struct Case {
    const char* label;
    fs::path exe;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"absolute", "/opt/tools/app", fs::path("/opt/tools/rules")},
      {"in the root", "/app", fs::path("/rules")},
      {"bare name", "app", fs::path("rules")},
      {"root", "/", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(rules_dir_beside(c.exe), c.want) << c.label;
}

// A database name that starts with "file:" can be taken for a URI and not a file. A leading "./"
// prevents that and still names the same place.
TEST(AppPaths, DatabasePathIsNeverAUri) {
  EXPECT_EQ(history_db_path("/d/x"), fs::path("/d/x/history.db"));
  EXPECT_EQ(history_db_path("file:x/y").string(), "./file:x/y/history.db");
  // Searching backwards from position 0 tests only the start of the string, so "file:" may still
  // occur further on.
  EXPECT_EQ(history_db_path("file::memory:").string().rfind("file:", 0), std::string::npos);
}

TEST(AppPaths, CreateStoreDir) {
  TempDir tmp;
  const fs::path nested = tmp.path() / "a" / "b" / "nuvrel.log-analyzer";
  ASSERT_TRUE(create_store_dir(nested).has_value());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(create_store_dir(nested).has_value()) << "an existing folder is no error";

  // A plain file stands where a parent folder is needed, so creation must fail.
  std::ofstream(tmp.path() / "file") << "x";
  auto blocked = create_store_dir(tmp.path() / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().rfind("store dir: ", 0), 0u) << blocked.error();
}

}  // namespace
}  // namespace nuvrel
