/*
 * Hands command names and JSON arguments to invoke_handler and checks whether the name is taken,
 * when the answer comes and what it says. Most tests go through dispatch, which lets the command
 * queue its work on the fake application, notes whether an answer came too early, then runs the
 * queue on the test's own thread, so the answer is complete on return. The last test uses a real
 * worker pool instead: answers then arrive on other threads, are gathered under a mutex, and are
 * read without it only after the sink is detached and the pool drained.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/event_sink.h"
#include "fake_app.h"
#include "logcore/store.h"

namespace nuvrel {
namespace {

using testing::FakeApp;
using testing::TempDir;

// What one call left behind. The resolve callback writes times and outcome, dispatch fills in the
// other two; a name that is not handled keeps times at 0 and outcome empty.
struct Answer {
  bool handled = false;
  bool answered_at_once = false;  // before any task ran, on the calling thread
  int times = 0;                  // how often the call was answered
  // Empty until the first answer. A second answer would overwrite it unnoticed, which is why the
  // answers are counted as well.
  std::optional<CommandOutcome> outcome;
};

// Each test gets a folder and a fake application of its own. Calls within one test share both, so
// runs saved and events emitted by an earlier call are still there for a later one.
class DispatcherTest : public ::testing::Test {
 protected:
  // Only the temporary folder itself exists at this point; neither the data folder nor the one for
  // the executable is created, so commands start on a fresh installation.
  DispatcherTest() {
    app_->data_dir = tmp_.path() / "data" / "nuvrel.log-analyzer";
    app_->exe = tmp_.path() / "bin" / "nuvrel_log_analyzer.exe";
    app_->channel = update_channel_for_host("127.0.0.1:1");  // nothing listens: no test reaches a real channel
  }

  // Hands the call over, notes whether it was answered at once, then runs the queued tasks.
  Answer dispatch(std::string name, const char* args_json = "{}") {
    // Shared with the callback, because a queued task may keep the callback after this function
    // has returned; its copy of the pointer keeps the record alive.
    auto answer = std::make_shared<Answer>();
    answer->handled = invoke_handler({.name = std::move(name),
                                      .args = Json::parse(args_json),
                                      .app = app_,
                                      .resolve = [answer](CommandOutcome outcome) {
                                        ++answer->times;
                                        answer->outcome = std::move(outcome);
                                      }});
    // Has to be read before the queue runs. Afterwards times is 1 for a queued answer too, and the
    // two cases could no longer be told apart.
    answer->answered_at_once = answer->times > 0;
    // Also runs tasks that the tasks themselves queue, so a command working in several steps is
    // finished here.
    app_->queue.run_all();
    return *answer;
  }

  // Declared before app_ and so destroyed after it: the fixture lets go of the application first,
  // then the folder is removed.
  TempDir tmp_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

// Names are compared exactly: another letter case, a space at either end, a mere prefix, a longer
// name and the empty name are all refused. The handler then returns false and leaves resolve
// uncalled, even once the queue has run, so the caller must answer by itself.
TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"App_version", "app_version ", " app_version", "", "app", "history2", "appversion",
                           "check_for_updates", "run_analysis"}) {
    Answer a = dispatch(name);
    EXPECT_FALSE(a.handled) << '"' << name << '"';
    EXPECT_EQ(a.times, 0) << '"' << name << '"';
  }
  EXPECT_EQ(command_not_found_text("App_version"), "command App_version not found");
}

// Arguments meant for other commands are not even checked for their type: runId as text would be
// an error for stored_run but passes here. The answer is JSON text, hence the quotes inside the
// expected string.
TEST_F(DispatcherTest, AppVersionIgnoresMembersNoCommandReads) {
  for (const char* args : {"{}", R"({"runId":"x","zzz":[1,2],"paths":null})"}) {
    Answer a = dispatch("app_version", args);
    EXPECT_TRUE(a.handled) << args;
    EXPECT_EQ(a.times, 1) << args;
    EXPECT_EQ(a.outcome, CommandOutcome("\"0.1.2\"")) << args;
  }
}

// The calling thread is the window's: no command runs on it, not even those answered at once in spirit
// (they may walk the disk or wait on a locked database).
TEST_F(DispatcherTest, EveryCommandAnswersFromTheExecutor) {
  for (const char* name : {"analyze_logs", "history", "stored_run", "delete_run_cmd",
                           "compare_runs", "build_report", "write_text_file", "submission_candidates",
                           "submit_signatures", "app_version", "check_for_update", "download_and_install_update",
                           "pending_update_startup", "confirm_update_startup"}) {
    // With an empty object several of these commands fail to decode their arguments. That error
    // too must come from the queue and exactly once, not straight from the calling thread.
    Answer a = dispatch(name, "{}");
    EXPECT_TRUE(a.handled) << name;
    EXPECT_FALSE(a.answered_at_once) << name;
    EXPECT_EQ(a.times, 1) << name;
  }
  Answer rejected = dispatch("analyze_logs", "{}");
  // Asserted because error() may only be read when the outcome holds no value.
  ASSERT_FALSE(rejected.outcome->has_value());
  EXPECT_NE(rejected.outcome->error().find("missing required key"), std::string::npos) << rejected.outcome->error();
  // The list gathers events over the whole test, so this also requires that the calls of the loop
  // above emitted nothing.
  EXPECT_TRUE(app_->events.empty()) << "a call rejected while decoding emits no progress";
}

// The argument kinds, through the commands that use them. An empty `error` means the arguments decoded and
// the command ran (its own answer, success or not, is not an argument error).
TEST_F(DispatcherTest, ArgumentDecoding) {
  // One call and its expected answer; the label goes into each failure message, since the rows run
  // in one test.
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    const char* error;
  };
  // Whole numbers fall into three ranges: 9223372036854775807 is accepted; 9223372036854775808 is
  // still read as an integer but is an invalid value for i64; 18446744073709551616 fits no 64-bit
  // integer, is read as floating point and so has an invalid type. 1.0 and 1e0 are refused
  // although their value is whole. Null stands for "not given" with switches, top and modsDir, but
  // is an error for a run id or a path. Arguments are decoded in the command's order, not the
  // JSON's: baseId is reported although targetId comes first in the text and is wrong too.
  const Case cases[] = {
      // integer
      {"run id 1.0", "stored_run", R"({"runId":1.0})",
       "invalid args `runId` for command `stored_run`: invalid type: floating point `1.0`, expected i64"},
      {"run id as text", "stored_run", R"({"runId":"1"})",
       "invalid args `runId` for command `stored_run`: invalid type: string \"1\", expected i64"},
      {"run id missing", "stored_run", R"({})",
       "invalid args `runId` for command `stored_run`: command stored_run missing required key runId"},
      {"run id null", "delete_run_cmd", R"({"runId":null})",
       "invalid args `runId` for command `delete_run_cmd`: invalid type: null, expected i64"},
      {"run id boolean", "delete_run_cmd", R"({"runId":true})",
       "invalid args `runId` for command `delete_run_cmd`: invalid type: boolean `true`, expected i64"},
      {"run id exponent", "stored_run", R"({"runId":1e0})",
       "invalid args `runId` for command `stored_run`: invalid type: floating point `1.0`, expected i64"},
      {"run id above i64", "stored_run", R"({"runId":9223372036854775808})",
       "invalid args `runId` for command `stored_run`: invalid value: integer `9223372036854775808`, expected i64"},
      {"run id far above", "stored_run", R"({"runId":18446744073709551616})",
       "invalid args `runId` for command `stored_run`: invalid type: floating point `1.8446744073709552e+19`, "
       "expected i64"},
      {"run id i64 max", "stored_run", R"({"runId":9223372036854775807})", ""},
      {"run id i64 min", "stored_run", R"({"runId":-9223372036854775808})", ""},
      {"run id 0", "stored_run", R"({"runId":0})", ""},
      {"run id negative", "delete_run_cmd", R"({"runId":-3})", ""},
      {"base decoded first", "compare_runs", R"({"targetId":"y","baseId":"x"})",
       "invalid args `baseId` for command `compare_runs`: invalid type: string \"x\", expected i64"},
      {"target missing", "compare_runs", R"({"baseId":1})",
       "invalid args `targetId` for command `compare_runs`: command compare_runs missing required key targetId"},
      // switch with default on
      {"switch as text", "build_report", R"({"runId":1,"redactIps":"false"})",
       "invalid args `redactIps` for command `build_report`: invalid type: string \"false\", expected a boolean"},
      {"switch as number", "build_report", R"({"runId":1,"redactPlayers":0})",
       "invalid args `redactPlayers` for command `build_report`: invalid type: integer `0`, expected a boolean"},
      {"switches null or false", "build_report",
       R"({"runId":1,"redactIps":null,"redactUuids":false,"redactPaths":true})", ""},
      {"run id before switches", "build_report", R"({"redactIps":"x"})",
       "invalid args `runId` for command `build_report`: command build_report missing required key runId"},
      // optional count
      {"top -1", "submission_candidates", R"({"runId":1,"top":-1})",
       "invalid args `top` for command `submission_candidates`: invalid value: integer `-1`, expected u64"},
      {"top fraction", "submission_candidates", R"({"runId":1,"top":2.5})",
       "invalid args `top` for command `submission_candidates`: invalid type: floating point `2.5`, expected u64"},
      {"top text", "submission_candidates", R"({"runId":1,"top":"3"})",
       "invalid args `top` for command `submission_candidates`: invalid type: string \"3\", expected u64"},
      {"top null", "submission_candidates", R"({"runId":1,"top":null})", ""},
      {"top u64 max", "submission_candidates", R"({"runId":1,"top":18446744073709551615})", ""},
      // text
      {"path null", "write_text_file", R"({"path":null,"contents":""})",
       "invalid args `path` for command `write_text_file`: invalid type: null, expected a string"},
      {"contents missing", "write_text_file", R"({"path":"x"})",
       "invalid args `contents` for command `write_text_file`: command write_text_file missing required key contents"},
      {"contents number", "write_text_file", R"({"contents":5,"path":"p"})",
       "invalid args `contents` for command `write_text_file`: invalid type: integer `5`, expected a string"},
      // list of texts and optional text (task command)
      {"paths not a list", "analyze_logs", R"({"paths":"a.log"})",
       "invalid args `paths` for command `analyze_logs`: invalid type: string \"a.log\", expected a sequence"},
      {"paths element", "analyze_logs", R"({"paths":["a",1]})",
       "invalid args `paths` for command `analyze_logs`: invalid type: integer `1`, expected a string"},
      {"mods dir number", "analyze_logs", R"({"paths":[],"modsDir":5})",
       "invalid args `modsDir` for command `analyze_logs`: invalid type: integer `5`, expected a string"},
      {"mods dir null", "analyze_logs", R"({"paths":["a"],"modsDir":null})", ""},
      // list of candidates (task command)
      {"candidates not a list", "submit_signatures", R"({"candidates":{}})",
       "invalid args `candidates` for command `submit_signatures`: invalid type: map, expected a sequence"},
      {"candidate not a record", "submit_signatures", R"({"candidates":[1]})",
       "invalid args `candidates` for command `submit_signatures`: invalid type: integer `1`, "
       "expected struct SubmissionCandidateDto"},
      {"candidate field missing", "submit_signatures", R"({"candidates":[{"schema":"s"}]})",
       "invalid args `candidates` for command `submit_signatures`: missing field `template_hash`"},
      {"candidates empty", "submit_signatures", R"({"candidates":[]})", ""},
  };
  for (const Case& c : cases) {
    // The rows share one data folder, so a run saved by one row may be visible to the next. The
    // write_text_file rows all fail while decoding, so none of them creates a file.
    Answer a = dispatch(c.command, c.args);
    ASSERT_TRUE(a.handled) << c.label;
    // Asserted, since outcome is dereferenced below and is empty without an answer.
    ASSERT_EQ(a.times, 1) << c.label;
    if (*c.error != '\0') {
      ASSERT_FALSE(a.outcome->has_value()) << c.label;
      // The whole text is compared, so a changed word, quote or backtick in a message fails the
      // row.
      EXPECT_EQ(a.outcome->error(), c.error) << c.label;
    } else if (!a.outcome->has_value()) {
      // rfind with position 0 is a prefix test: only a text that starts with "invalid args" counts
      // as an argument error. Other errors pass, for example when run id 0 is not found.
      EXPECT_EQ(a.outcome->error().rfind("invalid args", 0), std::string::npos) << c.label << ": " << a.outcome->error();
    }
  }
}

// Success carries no data, so the answer is the JSON text null. A failure carries the path as it
// was given, a colon and the system's reason.
TEST_F(DispatcherTest, WriteTextFileAnswersNullOrThePathError) {
  const std::string path = (tmp_.path() / "r.md").string();
  // The pointer from c_str belongs to a temporary string that lives until the end of this
  // statement, thus through the whole of dispatch.
  Answer ok = dispatch("write_text_file", Json({{"path", path}, {"contents", "x\r\n"}}).dump().c_str());
  EXPECT_EQ(ok.outcome, CommandOutcome("null"));

  // The folder "none" does not exist, and the command is expected to fail rather than create it.
  const std::string missing = (tmp_.path() / "none" / "r.md").string();
  Answer failed = dispatch("write_text_file", Json({{"path", missing}, {"contents", "x"}}).dump().c_str());
  EXPECT_EQ(failed.outcome, CommandOutcome(std::unexpected(missing + ": No such file or directory")));
}

// The window's way of running commands: on a worker pool, events through the sink, which is detached
// before the pool drains.
class PoolApp final : public AppHandle {
 public:
  // Keeps only a reference to the executor, so the pool has to outlive this object; the test
  // declares the pool first for that reason.
  PoolApp(Executor& executor, std::filesystem::path data_dir) : executor_(executor), data_dir_(std::move(data_dir)) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return data_dir_; }
  std::expected<std::filesystem::path, std::string> executable_path() const override {
    return std::unexpected(std::string("no executable"));
  }
  void emit(std::string_view event, std::string_view payload_json) const override { events.emit(event, payload_json); }
  Executor& executor() const override { return executor_; }
  void request_exit(int) const override {}  // no command of these tests ends the application

  // Mutable because emit is const in the base class. The test's thread attaches and detaches while
  // pool threads may be emitting.
  mutable EventSink events;

 private:
  Executor& executor_;
  std::filesystem::path data_dir_;
};

// Many calls at once, on a fresh data folder: each is answered exactly once and every analysis is saved.
// The thread sanitizer build runs this suite.
TEST(DispatcherOnAPool, ConcurrentCallsAreEachAnsweredOnceAndEveryRunIsSaved) {
  // Declared first, so it is destroyed last: the folder goes only after the pool that works in it.
  TempDir tmp;
  const std::string log = (tmp.path() / "latest.log").string();
  // The unnamed stream is closed at the end of this statement, so the log is complete before a
  // command opens it.
  std::ofstream(log) << "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1\n[12:00:01] [main/ERROR]: Broken 7\n";
  WorkerPool pool(4);
  auto app = std::make_shared<PoolApp>(pool, tmp.path() / "data" / "nuvrel.log-analyzer");
  // Atomic because the target may be run by several workers at once.
  std::atomic<int> events = 0;
  app->events.attach([&events](std::string_view, std::string_view) { ++events; });

  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::pair<std::string, CommandOutcome>> answers;
  // stored_run, compare_runs and build_report may run before any analysis has been saved. They
  // only have to be answered, with success or with an error; analyze_logs and history have to
  // succeed in any order.
  const std::vector<std::pair<const char*, Json>> calls = {
      {"analyze_logs", Json{{"paths", {log}}}}, {"history", Json::object()},
      {"stored_run", Json{{"runId", 1}}},       {"compare_runs", Json{{"baseId", 1}, {"targetId", 2}}},
      {"build_report", Json{{"runId", 1}}},     {"app_version", Json::object()},
  };
  constexpr int ROUNDS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    for (const auto& [name, args] : calls) {
      // The name is captured by value, since the loop has moved on by the time a worker answers.
      // The other captures are locals of the test, which stay valid because the pool is drained
      // before the test ends normally.
      ASSERT_TRUE(invoke_handler({.name = name, .args = args, .app = app, .resolve = [&, name](CommandOutcome outcome) {
                                    std::lock_guard lock(mutex);
                                    answers.emplace_back(name, std::move(outcome));
                                    answered.notify_all();
                                  }}));
    }
  }
  {
    std::unique_lock lock(mutex);
    // Six calls in eight rounds make 48 answers. The condition is tested before the first wait, so
    // answers that came in earlier are not missed; a call left without an answer makes the test
    // hang here.
    answered.wait(lock, [&] { return answers.size() == calls.size() * ROUNDS; });
  }
  app->events.detach();
  // The last answer may arrive while its task is still finishing. After the drain no worker
  // touches the locals, and the size check below also sees an answer that came late.
  pool.drain();

  ASSERT_EQ(answers.size(), calls.size() * ROUNDS);
  int analyses = 0;
  for (const auto& [name, outcome] : answers) {
    if (name == std::string("analyze_logs") || name == std::string("history")) {
      // The message is built only when the check fails, so error() is not read on a successful
      // outcome.
      EXPECT_TRUE(outcome.has_value()) << name << ": " << outcome.error();
    }
    if (name == std::string("analyze_logs")) ++analyses;
  }
  EXPECT_EQ(analyses, ROUNDS);
  // Only some progress is required: how many events an analysis emits is not fixed here.
  EXPECT_GT(events.load(), 0);
  // Opened anew from the file, so the count comes from what was stored and not from the answers.
  auto store = HistoryStore::open(tmp.path() / "data" / "nuvrel.log-analyzer" / "history.db");
  ASSERT_TRUE(store.has_value()) << store.error();
  // The same log analysed eight times gives eight runs: equal input is not merged, and no save is
  // lost to a concurrent one.
  EXPECT_EQ(store->list_runs().value().size(), static_cast<std::size_t>(ROUNDS));
}

}  // namespace
}  // namespace nuvrel
