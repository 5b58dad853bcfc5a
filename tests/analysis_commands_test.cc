// The analysis, discovery and submission commands end to end through the dispatcher, as the window calls them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "fake_app.h"

namespace nuvrel {
namespace {

using testing::FakeApp;
using testing::TempDir;

// Runs commands by name against a fake application whose data folder and executable path both lie
// inside one temporary folder. The application object lives as long as the test, so a run saved by
// one call can be read by the next call in the same test. Changing a field of app_ between calls
// changes what the next command meets.
class CommandsEndToEnd : public ::testing::Test {
 protected:
  CommandsEndToEnd() {
    app_->data_dir = tmp_.path() / "data" / "nuvrel.log-analyzer";
    app_->exe = tmp_.path() / "bin" / "nuvrel_log_analyzer.exe";
  }

  // The resolve callback writes into a local variable, so the queue has to be drained before that
  // variable is read: an answer may come from queued work and not from the handler call itself. If
  // no answer comes, the check fails and the caller gets the error "no answer" in place of an
  // empty optional.
  CommandOutcome call(std::string name, const Json& args) {
    std::optional<CommandOutcome> outcome;
    EXPECT_TRUE(invoke_handler({.name = std::move(name), .args = args, .app = app_,
                                .resolve = [&outcome](CommandOutcome o) { outcome = std::move(o); }}));
    app_->queue.run_all();
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(std::unexpected(std::string("no answer")));
  }
  // Parent folders come first because a file stream does not create them. Binary mode keeps the
  // byte count exact, which the size check on discovered logs relies on. The stream is a
  // temporary, so the file is closed before the path is returned.
  std::string write(const std::string& name, std::string_view text) {
    std::filesystem::path path = tmp_.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  TempDir tmp_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

TEST_F(CommandsEndToEnd, AnalyzeEmitsProgressStoresTheRunAndOffersItsCandidates) {
  const std::string log = write("logs/latest.log",
                                "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.0\n"
                                "[12:00:01] [main/ERROR]: Chunk 12 failed to save\n"
                                "[12:00:02] [main/ERROR]: Mixin apply failed for foo.json\n");
  auto answer = call("analyze_logs", Json{{"paths", {log}}, {"modsDir", nullptr}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json response = Json::parse(*answer);
  ASSERT_EQ(response["runs"].size(), 1u);
  const Json& run = response["runs"][0];
  // Keys are gathered in iteration order and compared as a list, which fixes the order of the
  // fields as well as their names. The expected order is not alphabetical.
  std::vector<std::string> keys;
  for (auto it = run.begin(); it != run.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"run_id", "label", "source_file", "format", "loader", "mc_version",
                                            "degraded", "mods_scanned", "templates_total", "templates", "findings",
                                            "mods", "mods_warnings"}));
  EXPECT_EQ(run["label"], "latest.log");
  EXPECT_EQ(run["loader"], "fabric");

  // Dumping the path through Json gives it the same quoting and escaping as the payload it is
  // compared with.
  const Json path_json = Json(log);
  // Payloads are compared as exact text, so number formatting counts: the last value must read 1.0
  // and not 1, and 0.35 must not appear as a widened float such as 0.3499999940395355.
  std::vector<std::pair<std::string, std::string>> expected;
  for (auto [value, phase] : {std::pair{"0.02", "read"}, {"0.35", "analyze"}, {"0.6", "fingerprint"},
                              {"0.8", "findings"}, {"0.95", "save"}, {"1.0", "done"}})
    expected.emplace_back("kvt://progress", std::string("{\"value\":") + value + ",\"phase\":\"" + phase +
                                                "\",\"file\":" + path_json.dump() + "}");
  EXPECT_EQ(app_->events, expected);

  // The stored run: the mixin line is explained by the default rule book, the chunk line is offered.
  const std::int64_t run_id = run["run_id"];
  auto candidates = call("submission_candidates", Json{{"runId", run_id}});
  ASSERT_TRUE(candidates.has_value()) << candidates.error();
  const Json list = Json::parse(*candidates);
  ASSERT_EQ(list.size(), 1u) << list.dump();
  // The template is lower-cased and its number replaced: "Chunk 12 failed to save" becomes "chunk
  // <num> failed to save".
  EXPECT_EQ(list[0]["template"], "chunk <num> failed to save");
  EXPECT_EQ(list[0]["source_format"], "log4j-modern");
  EXPECT_EQ(list[0]["mc_version"], "1.20.1");
  // A limit of zero is a valid request with an empty answer, while an unknown run is an error and
  // not an empty list.
  EXPECT_EQ(call("submission_candidates", Json{{"runId", run_id}, {"top", 0}}), CommandOutcome("[]"));
  EXPECT_EQ(call("submission_candidates", Json{{"runId", 999}}), CommandOutcome(std::unexpected("run 999 not found")));
}

TEST_F(CommandsEndToEnd, AnalyzeFailuresReachTheCaller) {
  EXPECT_EQ(call("analyze_logs", Json{{"paths", Json::array()}}),
            CommandOutcome(std::unexpected("no files selected")));
  EXPECT_TRUE(app_->events.empty());
  // The file x.log is not written by this test, yet the answer is the data folder error, so the
  // folder is settled before a log is read.
  app_->data_dir = std::unexpected(std::string("no home"));
  EXPECT_EQ(call("analyze_logs", Json{{"paths", {"x.log"}}}), CommandOutcome(std::unexpected("data dir: no home")));
  EXPECT_EQ(call("submission_candidates", Json{{"runId", 1}}), CommandOutcome(std::unexpected("data dir: no home")));
}

TEST_F(CommandsEndToEnd, DiscoveryFollowsTheEnvironmentAndSubmissionChecksItsBatch) {
  const std::string home = (tmp_.path() / "home").string();
  write("home/.minecraft/logs/latest.log", "log\n");
  // A decoy with the right file name in a folder that discovery must not enter.
  write("home/.minecraft/saves/w/latest.log", "not searched\n");
  // These settings act on the whole process and must be in place before the call, because
  // discovery takes its folders from the environment. With the two other variables removed, the
  // expected path can only come from HOME.
  unsetenv("USERPROFILE");
  unsetenv("APPDATA");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (tmp_.path() / "xdg").c_str(), 1);
  auto found = call("discover_recent_logs_cmd", Json::object());
  ASSERT_TRUE(found.has_value());
  const Json list = Json::parse(*found);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["path"], home + "/.minecraft/logs/latest.log");
  // "log" and its newline make four bytes.
  EXPECT_EQ(list[0]["size_bytes"], 4);

  EXPECT_EQ(call("submit_signatures", Json{{"candidates", Json::array()}}),
            CommandOutcome(std::unexpected("no candidates to submit")));
  // Refused locally, so nothing leaves the machine.
  const Json invalid = {{"schema", "zarn.log-signature.v1"}, {"template_hash", "short"}, {"template", "t"},
                        {"level", "error"}, {"source_format", "generic"}, {"count", 1}};
  // An empty batch fails the whole command, but a bad candidate does not: the command succeeds and
  // lists the refusal under rejected, with status 0 and nothing counted as sent.
  EXPECT_EQ(call("submit_signatures", Json{{"candidates", {invalid}}}),
            CommandOutcome(R"({"sent":0,"rejected":[{"template_hash":"short","status":0,"reason":"invalid candidate"}]})"));
}

}  // namespace
}  // namespace nuvrel
