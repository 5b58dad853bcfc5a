/*
 * Runs the history commands against a real history file in a temporary folder and checks what they
 * return, from an empty profile to storage failures. Seeding writes straight to db(), while the
 * commands reach the same file through app_.data_dir, so both must agree on the folder and on the
 * name history.db. Results separate a failure (an error text) from a run that does not exist, and
 * whether the latter is an error differs by command. Tests therefore check has_value() before they
 * look inside a result they go on to use.
 */
#include "commands/history_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "app/app_commands.h"
#include "fake_app.h"
#include "history_seed.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TempDir;

class HistoryCommandsTest : public ::testing::Test {
 protected:
  // These folders are not created here. save_run creates the data folder for seeded tests, and the
  // fresh-profile test needs it to be absent at the start.
  HistoryCommandsTest() {
    app_.data_dir = tmp_.path() / "share" / "nuvrel.log-analyzer";
    app_.exe = tmp_.path() / "bin" / "nuvrel_log_analyzer.exe";
  }
  // data_dir holds either a path or an error text, so this may be called only while it holds a
  // path.
  fs::path db() const { return *app_.data_dir / "history.db"; }

  // Declared before app_, so it is built first, as the constructor needs, and destroyed after
  // app_.
  TempDir tmp_;
  FakeApp app_;
};

TEST_F(HistoryCommandsTest, FreshProfileGetsFolderAndDatabaseAndNoRuns) {
  // Nothing was seeded, so this call itself has to create the folder and the database, and an
  // empty history is a success.
  auto runs = history(app_);
  ASSERT_TRUE(runs.has_value()) << runs.error();
  EXPECT_TRUE(runs->empty());
  EXPECT_TRUE(fs::is_regular_file(db()));
}

TEST_F(HistoryCommandsTest, HistoryListsNewestFirst) {
  const std::int64_t first = testing::save_run(db(), "a.log", {});
  // Saved without a loader or a version, so the checks below show that Loader::none comes back as
  // nullopt and not as a name.
  const std::int64_t second = testing::save_run(db(), "b.log", {}, {}, LogFormat::generic, Loader::none, std::nullopt);
  auto runs = history(app_);
  ASSERT_TRUE(runs.has_value()) << runs.error();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].id, second);
  EXPECT_EQ((*runs)[0].format, "generic");
  EXPECT_EQ((*runs)[0].loader, std::nullopt);
  EXPECT_EQ((*runs)[0].mc_version, std::nullopt);
  EXPECT_EQ((*runs)[1].id, first);
  EXPECT_EQ((*runs)[1].loader, "fabric");
}

TEST_F(HistoryCommandsTest, StoredRunCarriesAtMost500Templates) {
  // One more than the limit. Counts run from 501 down to 1, so dropping the least frequent leaves
  // 500 templates ending at count 2, while templates_total still reports 501.
  std::vector<Template> templates = testing::many_templates(501);
  const std::int64_t id = testing::save_run(db(), "big.log", templates,
                                            {testing::stored_finding("rule:x", FindingSeverity::fatal, 2)});
  auto run = stored_run(app_, id);
  ASSERT_TRUE(run.has_value()) << run.error();
  // Two layers: the outer result tells whether the store could be read, the inner optional whether
  // the run exists.
  ASSERT_TRUE(run->has_value());
  EXPECT_EQ((*run)->summary.id, id);
  EXPECT_EQ((*run)->summary.label, "big.log");
  EXPECT_EQ((*run)->templates_total, 501u);
  ASSERT_EQ((*run)->templates.size(), 500u);
  EXPECT_EQ((*run)->templates.front().template_hash, "0000000000001000");
  EXPECT_EQ((*run)->templates.back().count, 2u) << "the least frequent template is the one left out";
  ASSERT_EQ((*run)->findings.size(), 1u);
  EXPECT_EQ((*run)->findings[0].first_line, 0u) << "line ranges are not stored";
  EXPECT_TRUE((*run)->findings[0].sample_lines.empty());

  auto missing = stored_run(app_, id + 100);
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(HistoryCommandsTest, DeleteTwiceGivesTrueThenFalse) {
  const std::int64_t id = testing::save_run(db(), "a.log", testing::many_templates(2));
  EXPECT_EQ(delete_run_cmd(app_, id), true);
  // Deleting an unknown run is a success with the value false, so a repeated delete does no harm.
  EXPECT_EQ(delete_run_cmd(app_, id), false);
  auto gone = stored_run(app_, id);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_FALSE(gone->has_value());
}

TEST_F(HistoryCommandsTest, CompareRuns) {
  using testing::stored_template;
  // Templates are matched by hash. Hash 1 is in both runs with counts 3 and 5, so it is changed;
  // hash 2 is only in the base, so it is removed; hash 3 is only in the target, so it is added.
  const std::int64_t base = testing::save_run(
      db(), "base.log", {stored_template(1, "kept", 3, LogLevel::warn), stored_template(2, "gone", 1, LogLevel::info)});
  const std::int64_t target = testing::save_run(
      db(), "target.log", {stored_template(1, "kept", 5, LogLevel::error, "mod"), stored_template(3, "new", 2, LogLevel::none)});

  auto same = compare_runs(app_, base, base);
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_TRUE(same->added.empty() && same->removed.empty() && same->changed.empty());

  auto diff = compare_runs(app_, base, target);
  ASSERT_TRUE(diff.has_value()) << diff.error();
  EXPECT_EQ(diff->base.id, base);
  EXPECT_EQ(diff->target.id, target);
  ASSERT_EQ(diff->added.size(), 1u);
  // The side without the template has no count rather than 0, and LogLevel::none becomes an absent
  // level.
  EXPECT_EQ(diff->added[0], (TemplateDelta{.template_hash = "0000000000000003", .sample = "new",
                                           .base_count = std::nullopt, .target_count = 2, .level = std::nullopt,
                                           .attributed_mod = std::nullopt}));
  ASSERT_EQ(diff->removed.size(), 1u);
  EXPECT_EQ(diff->removed[0].base_count, 1u);
  ASSERT_EQ(diff->changed.size(), 1u);
  // Level and mod come from the target run: "error" and "mod", where the base had a warning and no
  // mod.
  EXPECT_EQ(diff->changed[0], (TemplateDelta{.template_hash = "0000000000000001", .sample = "kept",
                                             .base_count = 3, .target_count = 5, .level = "error",
                                             .attributed_mod = "mod"}));

  struct Case {
    const char* label;
    std::int64_t base;
    std::int64_t target;
    const char* error;
  };
  const Case cases[] = {
      {"base missing", 99, target, "base run 99 not found"},
      {"target missing", base, -7, "target run -7 not found"},
      {"both missing: base first", 99, 98, "base run 99 not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_runs(app_, c.base, c.target).error(), c.error) << c.label;
}

TEST_F(HistoryCommandsTest, ReportRedactsUnlessASwitchIsOff) {
  const std::string path = "/home/alex/.minecraft/mods/fancy.jar";
  // One sample for each kind of private text: an address and a UUID in the first template, a path
  // in the second.
  const std::int64_t id = testing::save_run(
      db(), "latest.log",
      {testing::stored_template(1, "Connecting to 192.168.1.20 for 123e4567-e89b-12d3-a456-426614174000", 2,
                                LogLevel::error),
       testing::stored_template(2, "Loading " + path, 1, LogLevel::warn)});

  auto all_on = build_report(app_, id, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all_on.has_value()) << all_on.error();
  for (const char* placeholder : {"<ip>", "<uuid>", "<path>"})
    EXPECT_NE(all_on->markdown.find(placeholder), std::string::npos) << placeholder << "\n" << all_on->markdown;
  EXPECT_EQ(all_on->markdown.find("192.168.1.20"), std::string::npos);
  // A kind listed with a count of 0 is treated like one that is not listed.
  auto has_kind = [](const ReportDto& r, const char* kind) {
    return std::ranges::any_of(r.counts, [kind](const auto& pair) { return pair.first == kind && pair.second > 0; });
  };
  EXPECT_TRUE(has_kind(*all_on, "ip") && has_kind(*all_on, "uuid") && has_kind(*all_on, "path"));

  // The path now appears in full, so the store keeps the raw sample and redaction happens when the
  // report is built. The address is still replaced, because an unset switch stays on.
  auto paths_off = build_report(app_, id, std::nullopt, true, false, std::nullopt);
  ASSERT_TRUE(paths_off.has_value()) << paths_off.error();
  EXPECT_NE(paths_off->markdown.find(path), std::string::npos) << paths_off->markdown;
  EXPECT_NE(paths_off->markdown.find("<ip>"), std::string::npos);
  EXPECT_FALSE(has_kind(*paths_off, "path"));

  ASSERT_EQ(delete_run_cmd(app_, id), true);
  // Unlike stored_run, a report for a missing run is an error.
  EXPECT_EQ(build_report(app_, id, {}, {}, {}, {}).error(), "run " + std::to_string(id) + " not found");
  EXPECT_EQ(build_report(app_, -3, {}, {}, {}, {}).error(), "run -3 not found");
}

TEST(RedactionSwitches, NoneCountsAsOn) {
  // The arguments are ips, uuids, paths and players, in that order. Just the explicit false turns
  // its kind off.
  const RedactionOptions options = redaction_options(std::nullopt, false, true, std::nullopt);
  EXPECT_TRUE(options.ips);
  EXPECT_FALSE(options.uuids);
  EXPECT_TRUE(options.paths);
  EXPECT_TRUE(options.players);
}

TEST_F(HistoryCommandsTest, PathAndStoreFailuresComeInOrder) {
  // A regular file where a parent folder is needed, so creating the data folder below it must
  // fail.
  std::ofstream(tmp_.path() / "file") << "x";
  fs::create_directories(tmp_.path() / "bad");
  std::ofstream(tmp_.path() / "bad" / "history.db") << "this is not a database, just some text in a file...";
  struct Case {
    const char* label;
    std::expected<fs::path, std::string> data_dir;
    const char* prefix;
  };
  // Each case gets one stage further than the one before: finding the data folder, creating it,
  // opening the database.
  const Case cases[] = {
      {"no data folder", std::unexpected(std::string("no user folder")), "data dir: no user folder"},
      {"data folder below a file", tmp_.path() / "file" / "nuvrel.log-analyzer", "store dir: "},
      {"not a database", tmp_.path() / "bad", "file is not a database"},
  };
  for (const Case& c : cases) {
    app_.data_dir = c.data_dir;
    // A success becomes a text that matches none of the prefixes, so a command that wrongly
    // succeeds fails the check below.
    auto error_of = [](const auto& result) { return result ? std::string("(no error)") : result.error(); };
    // The run ids need not exist, since the storage error has to come before any lookup.
    for (const std::string& error : {error_of(history(app_)), error_of(stored_run(app_, 1)),
                                     error_of(delete_run_cmd(app_, 1)), error_of(compare_runs(app_, 1, 2)),
                                     error_of(build_report(app_, 1, {}, {}, {}, {}))}) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.label << ": " << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << c.label;
    }
  }
}

}  // namespace
}  // namespace nuvrel
