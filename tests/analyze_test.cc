/*
 * Checks log analysis from file names up to the finished payload. Two table tests cover the
 * ranking and labelling of files, which decide the order in which runs come back. The fixture
 * tests then drive analyze_paths on real files: each file goes through six reported steps, is
 * saved to a history database in a temporary folder and yields one payload. The fixture counts how
 * often the store is opened and records each step, so the tests can tell how far a failing call
 * got. The last test builds the mods list from a hand-made scan, without the driver.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/analyze.h"
#include "fake_app.h"
#include "logcore/mods_scan.h"
#include "logcore/run_context.h"
#include "logcore/store.h"
#include "support/gzip.h"
#include "support/zip_writer.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// A name is ranked by the text it contains, and a lower rank sorts first. "latest.debug.log"
// contains "debug.log" and gets 0. "latest_crash.log" does not contain "latest.log", so "crash"
// decides and it gets 2. "debug-log" lacks the dot and falls to 3, the rank of names with no
// match.
TEST(LogFileRank, LooksForTheKeyNamesAnywhereIgnoringAsciiCase) {
  struct Case {
    const char* name;
    unsigned rank;
  };
  const Case cases[] = {
      {"debug.log", 0},           {"DEBUG.LOG.gz", 0},         {"old-debug.log.1", 0},
      {"latest.log", 1},          {"Latest.Log", 1},           {"crash-2024.txt", 2},
      {"CRASH", 2},               {"latest_crash.log", 2},     {"2024-05-01-1.log.gz", 3},
      {"debug-log", 3},           {"latest.debug.log", 0},     {"", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(log_file_rank(c.name), c.rank) << c.name;
}

// Trailing slashes and "." components are passed over, so "a/b/./" gives "b". A path that ends in
// ".." or has no named component, such as "/" or "./", is returned whole, so a label is empty only
// when the path is.
TEST(RunLabel, IsTheLastRealComponentElseTheWholePath) {
  struct Case {
    const char* path;
    const char* label;
  };
  const Case cases[] = {
      {"/logs/latest.log", "latest.log"}, {"a/b/", "b"},  {"a/b/.", "b"},   {"a/b/./", "b"},
      {"latest.log", "latest.log"},       {"/", "/"},     {"", ""},         {"a/..", "a/.."},
      {"./", "./"},                       {"//x//", "x"}, {"..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(run_label(c.path), c.label) << c.path;
}

// ---- The driver ----

struct Step {
  float value;
  std::string phase;
  std::string file;
  // Floats are compared exactly. That works because the expected values are the same float
  // literals or come from ProgressScale itself.
  bool operator==(const Step&) const = default;
};

// A history file in a temporary folder, progress recorded, and small log files written on demand.
class DriverFixture : public ::testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view bytes) {
    std::filesystem::path path = tmp_.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The store is opened through a callback, and opens_ counts how often the driver asks for it.
  // Each opening uses the same file, so runs of earlier calls in a test remain visible.
  AnalysisSetup setup() {
    return AnalysisSetup{.executor = workers_, .rule_dirs = {}, .open_store = [this] {
                           ++opens_;
                           return HistoryStore::open(tmp_.path() / "history.db");
                         }};
  }
  // Phase and file arrive as views and are copied into strings, so the recorded steps do not
  // depend on how long the driver keeps that text.
  std::expected<std::vector<RunPayload>, std::string> analyze(std::vector<std::string> paths,
                                                              std::optional<std::string> mods_dir = std::nullopt) {
    return analyze_paths(setup(), paths, mods_dir, [this](float value, std::string_view phase, std::string_view file) {
      steps_.push_back({value, std::string(phase), std::string(file)});
    });
  }
  // Opens the history file directly and not through setup(), so checking the stored runs does not
  // raise opens_. A store that cannot be opened counts as holding no runs.
  std::size_t stored_runs() {
    auto store = HistoryStore::open(tmp_.path() / "history.db");
    return store ? store->list_runs().value().size() : 0;
  }
  // These values hold for a call with a single file. With more files each one gets a share of the
  // range, and a test has to rescale them through ProgressScale.
  static std::vector<Step> six_steps(const std::string& file) {
    return {{0.02f, "read", file},   {0.35f, "analyze", file}, {0.6f, "fingerprint", file},
            {0.8f, "findings", file}, {0.95f, "save", file},   {1.0f, "done", file}};
  }

  testing::TempDir tmp_;
  WorkerPool workers_{2};
  std::vector<Step> steps_;
  int opens_ = 0;
};

// Four lines that make three templates, since the two warnings differ only in their number. The
// last line names a mod only through the prefix of a texture path, which gives a namespace row but
// no attribution.
const char* SMALL_LOG =
    "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.0\n"
    "[12:00:01] [main/WARN]: Something odd 42\n"
    "[12:00:02] [main/WARN]: Something odd 43\n"
    "[12:00:03] [Render thread/ERROR]: Failed to load texture examplemod:block/ore\n";

TEST_F(DriverFixture, OneFileGivesSixStepsASavedRunAndItsPayload) {
  const std::string path = write("logs/latest.log", SMALL_LOG);
  auto runs = analyze({path});
  ASSERT_TRUE(runs.has_value()) << runs.error();
  EXPECT_EQ(steps_, six_steps(path));
  ASSERT_EQ(runs->size(), 1u);
  const RunPayload& run = runs->front();
  EXPECT_GT(run.run_id, 0);
  EXPECT_EQ(run.label, "latest.log");
  EXPECT_EQ(run.source_file, path);
  EXPECT_EQ(run.format, "log4j-modern");
  EXPECT_EQ(run.loader, "fabric");
  EXPECT_EQ(run.mc_version, "1.20.1");
  EXPECT_FALSE(run.degraded);
  EXPECT_FALSE(run.mods_scanned);
  EXPECT_TRUE(run.mods_warnings.empty());
  EXPECT_EQ(run.templates_total, 3u);
  ASSERT_EQ(run.templates.size(), 3u);
  // The warnings ending in 42 and 43 fold into one template with count 2, and the highest count
  // leads the list.
  EXPECT_EQ(run.templates[0].count, 2u);
  for (const TemplateDto& t : run.templates) EXPECT_FALSE(t.attributed_mod.has_value()) << t.sample;
  // Without a mods folder only namespace rows appear.
  ASSERT_EQ(run.mods.size(), 1u);
  // Fields left out here must be empty in the payload too: a namespace row has no display name,
  // version, loader or file.
  EXPECT_EQ(run.mods[0], (ModInfoDto{.id = "examplemod", .events = 1, .problem_events = 1}));
  EXPECT_EQ(stored_runs(), 1u);
  EXPECT_EQ(opens_, 1);
}

TEST_F(DriverFixture, FailuresEndTheCallAndKeepWhatWasSaved) {
  EXPECT_EQ(analyze({}).error(), "no files selected");
  EXPECT_TRUE(steps_.empty());
  // The empty list is refused before the store callback is called, so such a call creates no
  // history file.
  EXPECT_EQ(opens_, 0) << "no store for an empty call";

  const std::string first = write("first.log", SMALL_LOG);
  const std::string missing = (tmp_.path() / "missing.log").string();
  // The second of three files fails, so the third is not started even though it is readable. The
  // error carries the path and the system's message.
  EXPECT_EQ(analyze({first, missing, first}).error(), missing + ": No such file or directory");
  std::vector<Step> expected = six_steps(first);
  // The pointer difference is the step's index, 0 to 5, and the first argument is the file's
  // index. The list ends with seven entries: six for the first file and the read step of the
  // second, which is reported before its opening fails.
  for (Step& s : expected) s.value = ProgressScale(3).value(0, &s - expected.data());
  expected.push_back({ProgressScale(3).value(1, 0), "read", missing});
  EXPECT_EQ(steps_, expected) << "events up to the failing file's read";
  // Runs are saved file by file and not together at the end, so a later failure does not take back
  // an earlier run.
  EXPECT_EQ(stored_runs(), 1u) << "the first run stays";

  steps_.clear();
  AnalysisSetup broken{.executor = workers_, .rule_dirs = {}, .open_store = [] {
                         return std::expected<HistoryStore, std::string>(std::unexpected(std::string("disk gone")));
                       }};
  // A null progress callback is accepted, and the store's error text reaches the caller unchanged.
  EXPECT_EQ(analyze_paths(broken, std::vector<std::string>{first}, std::nullopt, nullptr).error(), "disk gone");

  // Without a store callback the analysis still runs. Its payload has run id -1, which cannot be
  // mistaken for a saved run, whose id is above 0.
  AnalysisSetup no_history{.executor = workers_, .rule_dirs = {}, .open_store = nullptr};
  auto unsaved = analyze_paths(no_history, std::vector<std::string>{first}, std::nullopt, nullptr);
  ASSERT_TRUE(unsaved.has_value());
  EXPECT_EQ(unsaved->front().run_id, -1);
}

TEST_F(DriverFixture, RunsComeBackByRankThenLabelBytes) {
  // The paths are given out of order on purpose. The ranks of the expected result are 0, 0, 1, 2,
  // 3, 3, 3. Within a rank the label's bytes decide, so "DEBUG" stands before "debug", and digits
  // stand before "B.log", which stands before "b.log". The folder "x/" plays no part, as only the
  // label is compared.
  std::vector<std::string> paths;
  for (const char* name : {"2024-05-01-1.log", "b.log", "latest.log", "crash-2024-05-01.txt", "B.log",
                           "x/DEBUG.LOG.gz.txt", "debug.log"})
    paths.push_back(write(name, SMALL_LOG));
  auto runs = analyze(paths);
  ASSERT_TRUE(runs.has_value()) << runs.error();
  std::vector<std::string> labels;
  for (const RunPayload& r : *runs) labels.push_back(r.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"DEBUG.LOG.gz.txt", "debug.log", "latest.log", "crash-2024-05-01.txt",
                                              "2024-05-01-1.log", "B.log", "b.log"}));
  EXPECT_EQ(stored_runs(), paths.size());
}

TEST_F(DriverFixture, ReadsGzipCrashReportsAndGenericText) {
  const std::string crash =
      "---- Minecraft Crash Report ----\n"
      "// Oops.\n\n"
      "Time: 2024-05-01 12:00:00\n"
      "Description: Ticking entity\n\n"
      "java.lang.NullPointerException: boom\n"
      "\tat com.example.Thing.tick(Thing.java:10)\n";
  const std::string compressed = test_gzip::gzip(SMALL_LOG);
  // The ending is in upper case, so reading compressed logs must not depend on the case of the
  // name.
  const std::string gz = write("2024-05-01-1.LOG.GZ", compressed);
  const std::string report = write("crash-2024-05-01.txt", crash);
  const std::string generic = write("notes.txt", "just some text\nerror: nothing bracketed\n");

  auto runs = analyze({gz, report, generic});
  ASSERT_TRUE(runs.has_value()) << runs.error();
  ASSERT_EQ(runs->size(), 3u);
  // The report was passed second but comes first, because "crash" in its name gives it rank 2
  // while the other two have rank 3. Those two follow by label, "2024" before "notes".
  const RunPayload& c = (*runs)[0];
  EXPECT_EQ(c.format, "crash-report");
  // A crash report has no log lines to group, so it brings findings but no templates.
  EXPECT_EQ(c.templates_total, 0u);
  EXPECT_TRUE(c.templates.empty());
  ASSERT_FALSE(c.findings.empty());
  EXPECT_EQ(c.findings[0].id, "confirmed:crash");
  const RunPayload& g = (*runs)[1];
  EXPECT_EQ(g.label, "2024-05-01-1.LOG.GZ");
  EXPECT_EQ(g.format, "log4j-modern");
  EXPECT_EQ(g.templates_total, 3u);
  const RunPayload& t = (*runs)[2];
  EXPECT_EQ(t.format, "generic");
  // Text without a recognised line format is still analysed as generic, and the payload says so
  // through degraded instead of failing.
  EXPECT_TRUE(t.degraded);
  EXPECT_EQ(t.loader, std::nullopt);
}

TEST_F(DriverFixture, PayloadCarriesAtMost500TemplatesAndTheTotal) {
  std::string log;
  for (int i = 0; i < 750; ++i) {
    // Distinct words, so no two lines fold into one template; the first ones repeat and lead the list.
    std::string word;
    // Writes i in base 26 with the lowest digit first: 0 gives "a", 25 gives "z" and 26 gives
    // "ab". The test for an empty word makes zero produce one letter. Letters are used because
    // numbers would be replaced and the lines would fold together.
    for (int n = i; n > 0 || word.empty(); n /= 26) word += static_cast<char>('a' + n % 26);
    // The first ten words appear three times and the others once, so 750 templates come from 770
    // lines.
    for (int r = 0; r < (i < 10 ? 3 : 1); ++r) log += "[12:00:00] [main/INFO]: message " + word + "\n";
  }
  auto runs = analyze({write("big.log", log)});
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(runs->front().templates_total, 750u);
  ASSERT_EQ(runs->front().templates.size(), 500u);
  // Index 9 is the last of the ten repeated messages and index 10 the first single one, which
  // shows that the list is sorted by count before it is cut to 500.
  EXPECT_EQ(runs->front().templates[9].count, 3u);
  EXPECT_EQ(runs->front().templates[10].count, 1u);
}

TEST_F(DriverFixture, ModsFolderIsScannedOnceAndItsWarningsStandInEveryRun) {
  std::filesystem::create_directories(tmp_.path() / "mods");
  const std::string fabric =
      R"({"schemaVersion": 1, "id": "examplemod", "version": "1.0.0", "name": "Example Mod"})";
  // The class entry's path supplies the package that ties loggers under com.example to the mod
  // declared in the JSON entry.
  const test_zip::Built jar = test_zip::build({{.name = "fabric.mod.json", .data = fabric},
                                               {.name = "com/example/core/Core.class", .data = "\xCA\xFE"}});
  write("mods/example.jar", jar.bytes);
  const std::string log = write("latest.log",
                                "[12:00:00] [main/INFO] [com.example.core.Core/]: starting\n"
                                "[12:00:01] [main/ERROR] [com.example.core.Core/]: broken 1\n"
                                "[12:00:02] [main/ERROR] [org.ghost.Thing/]: spooky\n");

  // The same log is passed twice to get two runs from one call, and both must carry the scanned
  // mods.
  auto with_mods = analyze({log, log}, (tmp_.path() / "mods").string());
  ASSERT_TRUE(with_mods.has_value()) << with_mods.error();
  for (const RunPayload& run : *with_mods) {
    EXPECT_TRUE(run.mods_scanned);
    ASSERT_EQ(run.mods.size(), 1u);
    EXPECT_EQ(run.mods[0].id, "examplemod");
    EXPECT_EQ(run.mods[0].display, "Example Mod");
    // The information line and the error line both count as events, but only the error is a
    // problem. The org.ghost line resolves to no mod and so adds no row.
    EXPECT_EQ(run.mods[0].events, 2u);
    EXPECT_EQ(run.mods[0].problem_events, 1u);
    EXPECT_EQ(run.templates[0].attributed_mod, "examplemod");
  }

  // A folder that is empty by name or does not exist still counts as scanned and leaves a warning,
  // and the analysis goes on. Only a missing folder argument leaves mods_scanned false.
  for (const std::string& folder : {std::string(), (tmp_.path() / "absent").string()}) {
    auto runs = analyze({log}, folder);
    ASSERT_TRUE(runs.has_value()) << folder;
    EXPECT_TRUE(runs->front().mods_scanned) << folder;
    EXPECT_FALSE(runs->front().mods_warnings.empty()) << folder;
  }
}

// The mods list from a hand-made scan: scanned rows, rows for unscanned ids, namespace rows and the merge.
TEST(RunModsList, CountsAttributedEventsAndProblemNamespaces) {
  ModScan scan;
  scan.mods = {ModInfo{.id = "examplemod", .display = "Example", .version = "1.0", .file = "example.jar",
                       .loader = Loader::fabric},
               ModInfo{.id = "idle", .file = "idle.jar", .loader = Loader::forge},
               ModInfo{.id = "examplemod", .display = "Duplicate", .file = "dup.jar"}};
  // The index is filled by hand, so it can know an id, ghostmod, for which the scan has no row.
  index_namespace(scan.index, "com.example", "examplemod");
  index_namespace(scan.index, "org.ghost", "ghostmod");
  std::string log =
      "[12:00:00] [main/INFO] [com.example.A/]: one\n"
      "[12:00:01] [main/ERROR] [com.example.A/]: two\n"
      "[12:00:02] [main/WARN] [org.ghost.B/]: boo\n"
      "[12:00:03] [main/INFO] [org.ghost.B/]: quiet\n";
  // These five errors have no logger and name the mod only in a resource path, so they raise its
  // namespace count without being attributed to it.
  for (int i = 0; i < 5; ++i) log += "[12:00:04] [Render thread/ERROR]: Missing model examplemod:block/ore\n";
  log += "[12:00:05] [Render thread/WARN]: Unknown texture lonely:item/x\n";
  const ParsedRun run = parse_log(log);
  // An empty rule book keeps the default rules out of the context.
  const RuleBook no_rules;
  const RunContext context = build_run_context(run, no_rules, scan.index);

  // For examplemod, attribution gives 2 events and 1 problem, and the namespace gives 5 problems.
  // The row shows 2 and 5: the larger problem count is taken, not the sum. Rows run by falling
  // problem count, 5, 1, 1, 0, 0, and ghostmod with two events stands before lonely with one.
  const std::vector<ModInfoDto> rows = run_mods_list(scan.mods, context);
  const std::vector<ModInfoDto> expected = {
      {"examplemod", "Example", "1.0", "fabric", "example.jar", 2, 5},  // namespace raised the problem count
      {"ghostmod", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2, 1},
      {"lonely", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, 1},
      {"examplemod", "Duplicate", std::nullopt, std::nullopt, "dup.jar", 0, 0},  // only the first row counts
      {"idle", std::nullopt, std::nullopt, "forge", "idle.jar", 0, 0},
  };
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace nuvrel
