/*
 * Tests the search for game logs on real folder trees. log_search_roots turns environment
 * variables into existing game folders, discover_recent_logs walks such roots within a depth,
 * count and time limit, and build_log_candidate splits a found path into its parts. TreeFixture
 * gives each of its tests an empty folder, in which files, times and symbolic links are laid out
 * before the search runs. Expected paths are written with forward slashes, and some trees hold
 * names that differ only by case.
 */
#include "commands/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// A temporary folder tree with verbs to lay out files and times.
class TreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("discovery_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left under the same name, as one that stopped before
    // TearDown would have.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // remove_all deletes symbolic links themselves and does not follow them, so removing the looped
  // trees below comes to an end.
  void TearDown() override { fs::remove_all(root_); }

  // Creates missing parent folders. The default content is 9 bytes long, which the size check in
  // the ordering test relies on; empty files would not be found.
  fs::path file(const fs::path& relative, std::string_view content = "log line\n") {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the size or time is used.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path file_at(const fs::path& relative, sys_seconds time) {
    fs::path p = file(relative);
    // The time is set after the content is written, because writing would move it to the present.
    fs::last_write_time(p, file_clock::from_sys(time));
    return p;
  }
  fs::path dir(const fs::path& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }

  // Relative paths of everything found under one root, newest first.
  std::vector<std::string> found_under(const fs::path& root, std::size_t limit = 1000) {
    std::vector<std::string> out;
    for (const LogCandidate& c : discover_recent_logs({root}, limit, 30s))
      out.push_back(fs::path(c.path).lexically_relative(root_).generic_string());
    return out;
  }
  std::set<std::string> found_set(const fs::path& root) {
    std::vector<std::string> v = found_under(root);
    return {v.begin(), v.end()};
  }

  fs::path root_;
};

TEST_F(TreeFixture, AcceptsOnlyTheExactLogNamesAndNonEmptyRegularFiles) {
  struct Case {
    const char* name;
    bool taken;
  };
  // Names are compared with case, and a name ending in ".log.gz" is taken even with nothing before
  // it. A further suffix, as in "debug.log.gz.tmp", is refused.
  const Case cases[] = {
      {"latest.log", true},         {"debug.log", true},       {"2024-05-01-3.log.gz", true},
      {".log.gz", true},            {"Latest.log", false},     {"latest.txt", false},
      {"latest.log.1", false},      {"LATEST.LOG.GZ", false},  {"debug.log.gz.tmp", false},
      {"xlatest.log", false},
  };
  for (const Case& c : cases) file(fs::path("d") / c.name);
  file("empty/latest.log", "");
  // A link to a real log is dropped: its own entry has no size.
  dir("link");
  fs::create_symlink(root_ / "d" / "latest.log", root_ / "link" / "latest.log");

  std::set<std::string> found = found_set(root_);
  for (const Case& c : cases)
    EXPECT_EQ(found.count(std::string("d/") + c.name), c.taken ? 1u : 0u) << c.name;
  EXPECT_EQ(found.count("empty/latest.log"), 0u) << "empty file";
  EXPECT_EQ(found.count("link/latest.log"), 0u) << "symbolic link";
  EXPECT_EQ(found.size(), 4u);
}

TEST_F(TreeFixture, SkipsTheLargeGameFoldersInAnyAsciiCaseButNotNamesThatOnlyContainThem) {
  struct Case {
    const char* folder;
    bool entered;
  };
  // A skipped name stops the walk below the top level too, as inst/a/world shows, but only as a
  // whole name. The last literal is split in two because D is a hexadecimal digit and would be
  // read as part of the \x96 escape.
  const Case cases[] = {
      {"saves", false},      {"Saves", false},         {"MODS", false},          {"Crash-Reports", false},
      {".git", false},       {"node_modules", false},  {"XaeroWorldMap", false}, {"music", false},
      {"inst/a/world", false}, {"mods2", true},        {"old_mods", true},       {"worldedit", true},
      {"instances", true},   {"M\xC3\x96" "DS", true},
  };
  for (const Case& c : cases) file(fs::path(c.folder) / "latest.log");

  std::set<std::string> found = found_set(root_);
  for (const Case& c : cases)
    EXPECT_EQ(found.count(std::string(c.folder) + "/latest.log"), c.entered ? 1u : 0u) << c.folder;

  // The skip list applies below a root, never to the root itself.
  file("mods/latest.log");
  EXPECT_EQ(found_under(root_ / "mods").size(), 1u) << "root named mods";
}

TEST_F(TreeFixture, FindsFilesUpToFiveLevelsBelowARoot) {
  file("latest.log");
  file("1/2/3/4/5/latest.log");
  file("1/2/3/4/5/6/latest.log");
  std::set<std::string> found = found_set(root_);
  EXPECT_EQ(found, (std::set<std::string>{"latest.log", "1/2/3/4/5/latest.log"}));
}

TEST_F(TreeFixture, OrdersNewestFirstWithPathTieBreakAndTimesBefore1970AsZero) {
  const sys_seconds t2024 = sys_days{2024y / May / 1} + 12h;
  // A time before 1970 is negative in seconds since the epoch; it is reported as 0 and so sorts
  // last.
  file_at("old/latest.log", sys_days{1969y / June / 1});
  // Three files share one time and are created with b before a, so the expected order comes from
  // comparing paths.
  file_at("b/latest.log", t2024);
  file_at("a/latest.log", t2024);
  file_at("a/debug.log", t2024);
  file_at("new/latest.log", t2024 + 1s);

  std::vector<LogCandidate> found = discover_recent_logs({root_}, 40, 30s);
  std::vector<std::string> order;
  for (const LogCandidate& c : found) order.push_back(fs::path(c.path).lexically_relative(root_).generic_string());
  EXPECT_EQ(order, (std::vector<std::string>{"new/latest.log", "a/debug.log", "a/latest.log", "b/latest.log",
                                              "old/latest.log"}));
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].modified_at, t2024.time_since_epoch().count() + 1);
  EXPECT_EQ(found[4].modified_at, 0) << "before 1970";
  EXPECT_EQ(found[0].name, "latest.log");
  EXPECT_EQ(found[0].folder, (root_ / "new").string());
  EXPECT_EQ(found[0].size_bytes, 9u);
}

TEST_F(TreeFixture, KeepsTheNewestFortyAndListsAFileReachedFromOverlappingRootsOnce) {
  const sys_seconds base = sys_days{2023y / January / 1};
  // File i is i seconds newer than file 0, so the newest 40 of the 45 are numbers 44 down to 5.
  for (int i = 0; i < 45; ++i) file_at(fs::path("inst") / std::to_string(i) / "latest.log", base + seconds(i));

  // The inst folder is reachable through all three roots. If repeats were kept, they would use up
  // places in the 40 and push out distinct files.
  std::vector<LogCandidate> found = discover_recent_logs({root_, root_ / "inst", root_}, 40, 30s);
  ASSERT_EQ(found.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(found[i].path, (root_ / "inst" / std::to_string(44 - i) / "latest.log").string()) << i;
}

// A clock that moves one second on every reading.
MonotonicClock ticking_clock() {
  // The time is shared, so copies of the returned clock go on from one another. The first reading
  // is 1 second.
  auto now = std::make_shared<steady_clock::time_point>();
  return [now] { return *now += 1s; };
}

TEST_F(TreeFixture, ReturnsWhatWasFoundWhenTheBudgetRunsOut) {
  const sys_seconds base = sys_days{2023y / January / 1};
  for (int i = 0; i < 10; ++i) file_at(fs::path("flat") / (std::to_string(i) + ".log.gz"), base + seconds(i));
  fs::path second = dir("second");
  file("second/latest.log");

  // Readings: deadline at 1 + 5; the walk's own check at 2; entries at 3, 4, 5 are taken; 6 ends the walk,
  // and the second root is reached too late.
  std::vector<LogCandidate> found = discover_recent_logs({root_ / "flat", second}, 40, 5s, ticking_clock());
  // Which three files are taken depends on the folder's listing order, so just their number and
  // the sorting are checked.
  ASSERT_EQ(found.size(), 3u);
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].modified_at, found[i].modified_at) << i;

  EXPECT_TRUE(discover_recent_logs({root_ / "flat"}, 40, 0s).empty()) << "no budget";
  EXPECT_TRUE(discover_recent_logs({}, 40, 30s).empty()) << "no roots";
}

TEST_F(TreeFixture, SearchRootsFollowTheEnvironment) {
  const std::string home = root_ / "home";
  const std::string xdg = root_ / "xdg";
  const std::string appdata = root_ / "appdata";
  for (const char* p : {"home/.minecraft", "home/curseforge/minecraft/Instances", "home/.local/share/.minecraft",
                        "xdg/PrismLauncher/instances", "xdg/.minecraft", "appdata/PrismLauncher/instances",
                        "other/.minecraft"})
    dir(p);
  const std::string invalid = "\xFF/nowhere";

  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::vector<std::string> roots;
  };
  // An empty USERPROFILE still counts as set and blocks HOME, while one with invalid bytes is
  // treated as absent. When APPDATA is given, the .minecraft folder under HOME/.local/share is not
  // listed although it exists. Roots are compared in order.
  const Case cases[] = {
      {"userprofile empty hides HOME",
       {{"USERPROFILE", ""}, {"HOME", home}, {"APPDATA", appdata}},
       {appdata + "/PrismLauncher/instances"}},
      {"userprofile invalid falls back to HOME",
       {{"USERPROFILE", invalid}, {"HOME", home}, {"APPDATA", appdata}},
       {home + "/.minecraft", home + "/curseforge/minecraft/Instances", appdata + "/PrismLauncher/instances"}},
      {"userprofile wins over HOME",
       {{"USERPROFILE", root_ / "other"}, {"HOME", home}, {"APPDATA", ""}},
       {(root_ / "other/.minecraft").string()}},
      {"no APPDATA: absolute XDG_DATA_HOME",
       {{"HOME", home}, {"XDG_DATA_HOME", xdg}},
       {home + "/.minecraft", home + "/curseforge/minecraft/Instances", xdg + "/PrismLauncher/instances",
        xdg + "/.minecraft"}},
      {"relative XDG_DATA_HOME: HOME/.local/share",
       {{"HOME", home}, {"XDG_DATA_HOME", "xdg"}},
       {home + "/.minecraft", home + "/curseforge/minecraft/Instances", home + "/.local/share/.minecraft"}},
      {"nothing set", {}, {}},
      {"missing folders dropped", {{"USERPROFILE", root_ / "absent"}, {"APPDATA", root_ / "absent"}}, {}},
  };
  for (const Case& c : cases) {
    // Keeps a variable set to an empty string apart from an unset one, which the first case needs.
    EnvReader env = [&c](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    std::vector<std::string> roots;
    for (const fs::path& p : log_search_roots(env)) roots.push_back(p.string());
    EXPECT_EQ(roots, c.roots) << c.label;
  }
}

TEST_F(TreeFixture, ALinkLoopInTheHomeFolderCannotCrowdOutTheRealLogs) {
  const sys_seconds base = sys_days{2024y / March / 1};
  // The game folder lives elsewhere and home/.minecraft links to it; inside, two links point back up, so
  // every path a/b/a/... names the same folder again.
  file_at("elsewhere/game/logs/latest.log", base);
  file_at("elsewhere/game/loop/latest.log", base + 1h);
  fs::create_symlink(root_ / "elsewhere/game", root_ / "elsewhere/game/loop/a");
  // A relative target is resolved from the folder holding the link, so ".." in loop is the game
  // folder, the same place that a leads to.
  fs::create_symlink("..", root_ / "elsewhere/game/loop/b");
  dir("home");
  fs::create_symlink(root_ / "elsewhere/game", root_ / "home/.minecraft");

  EnvReader env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return (root_ / "home").string();
    return std::nullopt;
  };
  std::vector<fs::path> roots = log_search_roots(env);
  ASSERT_EQ(roots, std::vector<fs::path>{root_ / "home/.minecraft"}) << "a linked game folder is a root";
  std::vector<std::string> found;
  for (const LogCandidate& c : discover_recent_logs(roots, 40, 30s))
    found.push_back(fs::path(c.path).lexically_relative(root_).generic_string());
  // Two files are listed although endless paths lead to them; if known folders were walked again,
  // loop/a/loop and its like would take up places with repeats.
  EXPECT_EQ(found, (std::vector<std::string>{"home/.minecraft/loop/latest.log", "home/.minecraft/logs/latest.log"}));
}

TEST_F(TreeFixture, AFolderReachedFirstThroughADeepLinkIsStillWalkedToItsFullDepthFromAShallowerPath) {
  // Listing order decides whether a link deep in one tree or the real path reaches a folder first: the
  // second root makes the link come first on every file system.
  file("game/latest.log");
  file("game/logs/latest.log");
  file("game/logs/old/2024-01-01-1.log.gz");
  dir("deep/1/2/3/4");
  // The link is the fifth level below deep, so its own files are in reach and its subfolders are
  // not. The second root sees the same folder at depth 0 and must walk it again to find logs and
  // logs/old.
  fs::create_symlink(root_ / "game", root_ / "deep/1/2/3/4/link");

  std::vector<std::string> found;
  for (const LogCandidate& c : discover_recent_logs({root_ / "deep", root_ / "game"}, 40, 30s))
    found.push_back(fs::path(c.path).lexically_relative(root_).generic_string());
  // The files are written moments apart, so their order by time is not fixed.
  std::ranges::sort(found);
  // The files of the linked folder itself are listed once, under the path that reached them first.
  EXPECT_EQ(found, (std::vector<std::string>{"deep/1/2/3/4/link/latest.log", "game/logs/latest.log",
                                             "game/logs/old/2024-01-01-1.log.gz"}));
}

TEST(BuildLogCandidate, SplitsNameAndFolderAndLeavesMissingPartsEmpty) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  // A bare name has no folder, while a file directly under the root keeps "/".
  const Case cases[] = {
      {"/a/b/latest.log", "latest.log", "/a/b"},
      {"latest.log", "latest.log", ""},
      {"/latest.log", "latest.log", "/"},
  };
  for (const Case& c : cases) {
    LogCandidate candidate = build_log_candidate(FoundLogFile{c.path, -0, 7});
    EXPECT_EQ(candidate.path, c.path) << c.path;
    EXPECT_EQ(candidate.name, c.name) << c.path;
    EXPECT_EQ(candidate.folder, c.folder) << c.path;
    EXPECT_EQ(candidate.size_bytes, 7u) << c.path;
  }
  EXPECT_TRUE(same_path("/a//b", "/a/b"));
  EXPECT_FALSE(same_path("/a/b", "/a/B"));
}

}  // namespace
}  // namespace nuvrel
