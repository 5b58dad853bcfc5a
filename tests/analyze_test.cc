#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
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
#include "support/fifo.h"
#include "support/zip_writer.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// One gzip member; with `header_crc` the header carries its own checksum (flag FHCRC).
std::string gzip(std::string_view data, bool header_crc = false) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  header.hcrc = header_crc ? 1 : 0;
  EXPECT_EQ(deflateSetHeader(&s, &header), Z_OK);
  std::string out(deflateBound(&s, data.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string with_byte_flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}

class ReadLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("read_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, std::string_view bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

const std::string BOM = "\xEF\xBB\xBF";
const std::string REPLACEMENT = "\xEF\xBF\xBD";

TEST_F(ReadLogFixture, DecompressesByExtensionInAnyCaseOnly) {
  const std::string text = "[12:00:00] [main/INFO]: hello \xC3\xA9\n";
  struct Case {
    const char* name;
    bool gzipped;
  };
  const Case cases[] = {
      {"a.log.gz", true}, {"b.LOG.GZ", true}, {"c.gZ", true},     {"..gz", true},
      {"d.gz.log", false}, {"e.tgz", false},  {".gz", false},     {"f.gzz", false},
  };
  for (const Case& c : cases) {
    // Each file holds what its name promises; a plain name must not be decompressed.
    std::string path = write(c.name, c.gzipped ? gzip(text) : text);
    auto read = read_log_file(path);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
    EXPECT_EQ(*read, text) << c.name;
  }
}

TEST_F(ReadLogFixture, PlainTextIsDecodedLossilyAndLosesItsByteOrderMark) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"bom removed", BOM + "line\n", "line\n"},
      {"bom alone", BOM, ""},
      {"bom twice: one removed", BOM + BOM + "x", BOM + "x"},
      {"invalid bytes", "a\xFF\xFE" "b\xE2\x82", "a" + REPLACEMENT + REPLACEMENT + "b" + REPLACEMENT},
      {"invalid byte before bom", "\xFF" + BOM, REPLACEMENT + BOM},
      {"partial bom", "\xEF\xBB", REPLACEMENT},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    auto read = read_log_file(write("plain.log", c.bytes));
    ASSERT_TRUE(read.has_value()) << c.label;
    EXPECT_EQ(*read, c.text) << c.label;
  }
}

TEST_F(ReadLogFixture, GzipKeepsTheByteOrderMarkAndReadsOnlyTheFirstMember) {
  auto bom = read_log_file(write("bom.log.gz", gzip(BOM + "x\n")));
  ASSERT_TRUE(bom.has_value());
  EXPECT_EQ(*bom, BOM + "x\n");

  auto two = read_log_file(write("two.log.gz", gzip("first\n") + gzip("second\n")));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, "first\n");

  auto trailing = read_log_file(write("trailing.log.gz", gzip("first\n") + "garbage"));
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ(*trailing, "first\n");

  // Bytes after the member that read as a size smaller than the text (the fast decoder runs out of room).
  auto small_claim = read_log_file(write("claim.log.gz", gzip("first line\n") + std::string("\x02\0\0\0", 4)));
  ASSERT_TRUE(small_claim.has_value());
  EXPECT_EQ(*small_claim, "first line\n");

  auto checked_header = read_log_file(write("hcrc.log.gz", gzip("checked\n", /*header_crc=*/true)));
  ASSERT_TRUE(checked_header.has_value());
  EXPECT_EQ(*checked_header, "checked\n");

  // Larger than every internal buffer, in and out.
  std::string big;
  for (int i = 0; big.size() < 3'000'000; ++i) big += "[12:00:00] [main/WARN]: line " + std::to_string(i * 7919) + "\n";
  auto large = read_log_file(write("large.log.gz", gzip(big)));
  ASSERT_TRUE(large.has_value());
  EXPECT_TRUE(*large == big);
  auto large_plain = read_log_file(write("large.log", big));
  ASSERT_TRUE(large_plain.has_value());
  EXPECT_TRUE(*large_plain == big);

  // A size the file system does not know (0 for /proc files) grows the buffer as the bytes come.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  ASSERT_GT(expected.size(), 2u);
  auto unknown_size = read_log_file("/proc/self/cmdline");
  ASSERT_TRUE(unknown_size.has_value());
  EXPECT_EQ(*unknown_size, expected);
}

TEST_F(ReadLogFixture, FailuresNameThePathAndTheCause) {
  const std::string valid = gzip("hello world, hello world\n");
  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string error_suffix;  // after "<path>: "
  };
  const Case cases[] = {
      {"not utf-8 inside gzip", "bad.log.gz", gzip("a\xFF" "b"), "invalid gzip: stream did not contain valid UTF-8"},
      {"truncated", "cut.log.gz", valid.substr(0, valid.size() / 2), "invalid gzip: unexpected end of file"},
      {"empty", "empty.log.gz", "", "invalid gzip: unexpected end of file"},
      {"not gzip", "text.log.gz", "plain text, not compressed", "invalid gzip: incorrect header check"},
      {"data checksum", "crc.log.gz", with_byte_flipped(valid, valid.size() - 8), "invalid gzip: incorrect data check"},
      {"header checksum", "hcrc.log.gz", with_byte_flipped(gzip("x\n", true), 10), "invalid gzip: header crc mismatch"},
  };
  for (const Case& c : cases) {
    std::string path = write(c.name, c.bytes);
    auto read = read_log_file(path);
    ASSERT_FALSE(read.has_value()) << c.label;
    EXPECT_EQ(read.error(), path + ": " + c.error_suffix) << c.label;
  }

  const std::string missing = (dir_ / "missing.log").string();
  EXPECT_EQ(read_log_file(missing).error(), missing + ": No such file or directory");
  EXPECT_EQ(read_log_file(dir_.string()).error(), dir_.string() + ": Is a directory");
  // The text before a NUL names another file, which must not be read in its place.
  const std::string real = write("real.log", "x\n");
  const std::string with_nul = real + std::string("\0.gz", 4);
  EXPECT_EQ(read_log_file(with_nul).error(), with_nul + ": file name contained an unexpected NUL byte");

  const fs::path fifo = dir_ / "latest.log";
  ASSERT_TRUE(test_fifo::make(fifo));
  std::expected<std::string, std::string> read;
  EXPECT_TRUE(test_fifo::returns_within_a_second(fifo, [&] { return read_log_file(fifo.string()); }, read));
  EXPECT_EQ(read, std::unexpected(fifo.string() + ": not a regular file"));
}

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

std::string shortest(float value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

TEST(ProgressScale, GivesTheExactSinglePrecisionValuesPerFileAndPhase) {
  struct Case {
    const char* label;
    std::size_t files;
    std::size_t file;
    std::vector<std::string> values;  // shortest round-trip texts, phases in order
  };
  const Case cases[] = {
      {"one file", 1, 0, {"0.02", "0.35", "0.6", "0.8", "0.95", "1"}},
      {"first of two", 2, 0, {"0.01", "0.175", "0.3", "0.4", "0.475", "0.5"}},
      {"second of two", 2, 1, {"0.51", "0.675", "0.8", "0.9", "0.975", "1"}},
      {"first of three", 3, 0, {"0.0066666664", "0.11666667", "0.2", "0.26666668", "0.31666666", "0.33333334"}},
      {"last of 100: save capped, done not", 100, 99, {"0.9902", "0.9935", "0.996", "0.998", "0.999", "1"}},
  };
  for (const Case& c : cases) {
    ProgressScale scale(c.files);
    std::vector<std::string> got;
    for (std::size_t phase = 0; phase < PROGRESS_PHASES.size(); ++phase) got.push_back(shortest(scale.value(c.file, phase)));
    EXPECT_EQ(got, c.values) << c.label;
  }
}

// ---- The driver ----

struct Step {
  float value;
  std::string phase;
  std::string file;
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
  AnalysisSetup setup() {
    return AnalysisSetup{.executor = workers_, .rule_dirs = {}, .open_store = [this] {
                           ++opens_;
                           return HistoryStore::open(tmp_.path() / "history.db");
                         }};
  }
  std::expected<std::vector<RunPayload>, std::string> analyze(std::vector<std::string> paths,
                                                              std::optional<std::string> mods_dir = std::nullopt) {
    return analyze_paths(setup(), paths, mods_dir, [this](float value, std::string_view phase, std::string_view file) {
      steps_.push_back({value, std::string(phase), std::string(file)});
    });
  }
  std::size_t stored_runs() {
    auto store = HistoryStore::open(tmp_.path() / "history.db");
    return store ? store->list_runs().value().size() : 0;
  }
  static std::vector<Step> six_steps(const std::string& file) {
    return {{0.02f, "read", file},   {0.35f, "analyze", file}, {0.6f, "fingerprint", file},
            {0.8f, "findings", file}, {0.95f, "save", file},   {1.0f, "done", file}};
  }

  testing::TempDir tmp_;
  WorkerPool workers_{2};
  std::vector<Step> steps_;
  int opens_ = 0;
};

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
  EXPECT_EQ(run.templates[0].count, 2u);
  for (const TemplateDto& t : run.templates) EXPECT_FALSE(t.attributed_mod.has_value()) << t.sample;
  // Without a mods folder only namespace rows appear.
  ASSERT_EQ(run.mods.size(), 1u);
  EXPECT_EQ(run.mods[0], (ModInfoDto{.id = "examplemod", .events = 1, .problem_events = 1}));
  EXPECT_EQ(stored_runs(), 1u);
  EXPECT_EQ(opens_, 1);
}

TEST_F(DriverFixture, FailuresEndTheCallAndKeepWhatWasSaved) {
  EXPECT_EQ(analyze({}).error(), "no files selected");
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(opens_, 0) << "no store for an empty call";

  const std::string first = write("first.log", SMALL_LOG);
  const std::string missing = (tmp_.path() / "missing.log").string();
  EXPECT_EQ(analyze({first, missing, first}).error(), missing + ": No such file or directory");
  std::vector<Step> expected = six_steps(first);
  for (Step& s : expected) s.value = ProgressScale(3).value(0, &s - expected.data());
  expected.push_back({ProgressScale(3).value(1, 0), "read", missing});
  EXPECT_EQ(steps_, expected) << "events up to the failing file's read";
  EXPECT_EQ(stored_runs(), 1u) << "the first run stays";

  steps_.clear();
  AnalysisSetup broken{.executor = workers_, .rule_dirs = {}, .open_store = [] {
                         return std::expected<HistoryStore, std::string>(std::unexpected(std::string("disk gone")));
                       }};
  EXPECT_EQ(analyze_paths(broken, std::vector<std::string>{first}, std::nullopt, nullptr).error(), "disk gone");

  AnalysisSetup no_history{.executor = workers_, .rule_dirs = {}, .open_store = nullptr};
  auto unsaved = analyze_paths(no_history, std::vector<std::string>{first}, std::nullopt, nullptr);
  ASSERT_TRUE(unsaved.has_value());
  EXPECT_EQ(unsaved->front().run_id, -1);
}

TEST_F(DriverFixture, RunsComeBackByRankThenLabelBytes) {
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
  std::string compressed;
  {
    // The small gzip writer of the reading tests above.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    compressed.resize(deflateBound(&z, std::strlen(SMALL_LOG)) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(SMALL_LOG));
    z.avail_in = static_cast<uInt>(std::strlen(SMALL_LOG));
    z.next_out = reinterpret_cast<Bytef*>(compressed.data());
    z.avail_out = static_cast<uInt>(compressed.size());
    deflate(&z, Z_FINISH);
    compressed.resize(z.total_out);
    deflateEnd(&z);
  }
  const std::string gz = write("2024-05-01-1.LOG.GZ", compressed);
  const std::string report = write("crash-2024-05-01.txt", crash);
  const std::string generic = write("notes.txt", "just some text\nerror: nothing bracketed\n");

  auto runs = analyze({gz, report, generic});
  ASSERT_TRUE(runs.has_value()) << runs.error();
  ASSERT_EQ(runs->size(), 3u);
  const RunPayload& c = (*runs)[0];
  EXPECT_EQ(c.format, "crash-report");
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
  EXPECT_TRUE(t.degraded);
  EXPECT_EQ(t.loader, std::nullopt);
}

TEST_F(DriverFixture, PayloadCarriesAtMost500TemplatesAndTheTotal) {
  std::string log;
  for (int i = 0; i < 750; ++i) {
    // Distinct words, so no two lines fold into one template; the first ones repeat and lead the list.
    std::string word;
    for (int n = i; n > 0 || word.empty(); n /= 26) word += static_cast<char>('a' + n % 26);
    for (int r = 0; r < (i < 10 ? 3 : 1); ++r) log += "[12:00:00] [main/INFO]: message " + word + "\n";
  }
  auto runs = analyze({write("big.log", log)});
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(runs->front().templates_total, 750u);
  ASSERT_EQ(runs->front().templates.size(), 500u);
  EXPECT_EQ(runs->front().templates[9].count, 3u);
  EXPECT_EQ(runs->front().templates[10].count, 1u);
}

TEST_F(DriverFixture, ModsFolderIsScannedOnceAndItsWarningsStandInEveryRun) {
  std::filesystem::create_directories(tmp_.path() / "mods");
  const std::string fabric =
      R"({"schemaVersion": 1, "id": "examplemod", "version": "1.0.0", "name": "Example Mod"})";
  const test_zip::Built jar = test_zip::build({{.name = "fabric.mod.json", .data = fabric},
                                               {.name = "com/example/core/Core.class", .data = "\xCA\xFE"}});
  write("mods/example.jar", jar.bytes);
  const std::string log = write("latest.log",
                                "[12:00:00] [main/INFO] [com.example.core.Core/]: starting\n"
                                "[12:00:01] [main/ERROR] [com.example.core.Core/]: broken 1\n"
                                "[12:00:02] [main/ERROR] [org.ghost.Thing/]: spooky\n");

  auto with_mods = analyze({log, log}, (tmp_.path() / "mods").string());
  ASSERT_TRUE(with_mods.has_value()) << with_mods.error();
  for (const RunPayload& run : *with_mods) {
    EXPECT_TRUE(run.mods_scanned);
    ASSERT_EQ(run.mods.size(), 1u);
    EXPECT_EQ(run.mods[0].id, "examplemod");
    EXPECT_EQ(run.mods[0].display, "Example Mod");
    EXPECT_EQ(run.mods[0].events, 2u);
    EXPECT_EQ(run.mods[0].problem_events, 1u);
    EXPECT_EQ(run.templates[0].attributed_mod, "examplemod");
  }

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
  index_namespace(scan.index, "com.example", "examplemod");
  index_namespace(scan.index, "org.ghost", "ghostmod");
  std::string log =
      "[12:00:00] [main/INFO] [com.example.A/]: one\n"
      "[12:00:01] [main/ERROR] [com.example.A/]: two\n"
      "[12:00:02] [main/WARN] [org.ghost.B/]: boo\n"
      "[12:00:03] [main/INFO] [org.ghost.B/]: quiet\n";
  for (int i = 0; i < 5; ++i) log += "[12:00:04] [Render thread/ERROR]: Missing model examplemod:block/ore\n";
  log += "[12:00:05] [Render thread/WARN]: Unknown texture lonely:item/x\n";
  const ParsedRun run = parse_log(log);
  const RuleBook no_rules;
  const RunContext context = build_run_context(run, no_rules, scan.index);

  const std::vector<ModInfoDto> rows = run_mods_list(scan.mods, run, context);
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
