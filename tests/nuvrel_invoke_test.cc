// Runs the built harness as a user would, against a temporary data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "commands/wire.h"
#include "fake_app.h"
#include "history_seed.h"
#include "support/update_channel.h"
#include "support/update_package.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Holds what one harness process left behind. The initial -1 cannot be mistaken for a real result,
// because a shell reports exit codes from 0 to 255.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Makes any text a single shell word. Nothing is expanded inside single quotes, so JSON with its
// double quotes and backslashes arrives unchanged; only the single quote needs care and becomes
// '\'' (close, escaped quote, reopen). For example, it's turns into 'it'\''s', and an empty text
// into ''.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reads the bytes as they are, without newline translation. A file that cannot be opened gives an
// empty string rather than an error, which the wait loop in the install test relies on.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HarnessTest : public ::testing::Test {
 protected:
  // Must agree with the XDG_DATA_HOME that invoke() sets by default: some tests write to db()
  // directly and then expect the harness to find those rows.
  fs::path data_dir() const { return tmp_.path() / "xdg" / "nuvrel.log-analyzer"; }
  fs::path db() const { return data_dir() / "history.db"; }

  // `env`: the variables to set; XDG_DATA_HOME and HOME are cleared first.
  // Runs in the temporary folder.
  Outcome invoke(const std::string& command, const std::string& args,
             std::map<std::string, std::string> env = {}) const {
    // An empty map stands for the usual environment, so it cannot be used to ask for no variables
    // at all. A map with entries replaces the defaults completely: passing HOME alone leaves
    // XDG_DATA_HOME unset.
    if (env.empty()) env = {{"XDG_DATA_HOME", (tmp_.path() / "xdg").string()}, {"HOME", tmp_.path().string()}};
    std::string line = "cd " + quoted(tmp_.path().string()) + " && env -u XDG_DATA_HOME -u HOME";
    // Only the value is quoted, so names have to be plain shell words.
    for (const auto& [name, value] : env) line += " " + name + "=" + quoted(value);
    line += " " + quoted(NUVREL_INVOKE) + " " + quoted(command);
    // With empty args the argument is left out altogether, which is not the same as passing an
    // empty string.
    if (!args.empty()) line += " " + quoted(args);
    const fs::path out = tmp_.path() / "out", err = tmp_.path() / "err", rc = tmp_.path() / "rc";
    // The harness's exit code travels through the rc file, since the status of the whole line is
    // that of the final echo. The three files are overwritten by the next call; the returned
    // Outcome holds its own copies.
    line += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + "; echo $? >" + quoted(rc.string());
    // A zero here says only that the shell ran the line, not that the command succeeded. It is
    // EXPECT and not ASSERT because the fatal form needs a function returning void.
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    // std::stoi stops at the newline, so "1\n" gives 1. It throws on an empty text, so the rc file
    // must have been written by then.
    return {std::stoi(file_text(rc)), file_text(out), file_text(err)};
  }

  // GoogleTest builds a new fixture object for each test, so no folder is shared between tests,
  // while several calls within one test see the same data.
  TempDir tmp_;
};

TEST_F(HarnessTest, AppVersion) {
  // The command takes no arguments, and a key it does not know is ignored rather than refused.
  Outcome r = invoke("app_version", R"({"unused":true})");
  EXPECT_EQ(r.exit_code, 0);
  // The result is printed as JSON followed by a newline, hence the quotes around the version.
  EXPECT_EQ(r.out, "\"0.1.2\"\n");
  EXPECT_EQ(r.err, "");
}

// Exit code 1 means that the command was unknown, could not decode an argument or failed itself;
// exit code 2 means that the argument text was not a JSON object. In both situations standard
// output has to stay empty, so that a caller never takes a failure for a result.
TEST_F(HarnessTest, FailuresGoToStandardErrorWithExitCodeOne) {
  struct Case {
    const char* label;
    const char* command;
    const char* args;
    int exit_code;
    // A null pointer skips the comparison of the message; the exit code and the empty standard
    // output are still checked.
    const char* err;
  };
  // The first name differs from app_version only in its capital letter, so the lookup is
  // case-sensitive. Run 7 is missing because this test never stores a run.
  const Case cases[] = {
      {"unknown command", "App_version", "{}", 1, "command App_version not found\n"},
      {"undecodable argument", "stored_run", R"({"runId":"1"})", 1,
       "invalid args `runId` for command `stored_run`: invalid type: string \"1\", expected i64\n"},
      {"command failure", "build_report", R"({"runId":7})", 1, "run 7 not found\n"},
      {"arguments not JSON", "history", "{", 2, nullptr},
      {"arguments not an object", "history", "[]", 2, "invalid JSON arguments: expected an object\n"},
  };
  for (const Case& c : cases) {
    Outcome r = invoke(c.command, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    if (c.err != nullptr) {
      EXPECT_EQ(r.err, c.err) << c.label;
    }
  }
}

// Standard error a pipe whose reader is gone: the progress lines fail to be written, the call still
// answers on standard output and exits 0 instead of dying of SIGPIPE.
TEST_F(HarnessTest, AClosedErrorPipeDoesNotKillTheCall) {
  const fs::path log = tmp_.path() / "latest.log";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the harness reads it.
  std::ofstream(log) << "[12:00:00] [main/INFO]: Hello\n";
  // The order of the redirections below matters: 2>&1 first ties standard error to the pipe, and
  // only then is standard output sent to the file. The other way round both would end in the file
  // and the broken pipe would not be exercised.
  const fs::path out = tmp_.path() / "out", rc = tmp_.path() / "rc";
  // `true` has left the pipe before the harness starts writing to it.
  const std::string line = "cd " + quoted(tmp_.path().string()) + " && export XDG_DATA_HOME=" +
                           quoted((tmp_.path() / "xdg").string()) + " HOME=" + quoted(tmp_.path().string()) +
                           "; { sleep 1; " + quoted(NUVREL_INVOKE) + " analyze_logs " +
                           quoted(Json({{"paths", {log.string()}}}).dump()) + " 2>&1 >" + quoted(out.string()) +
                           "; echo $? >" + quoted(rc.string()) + "; } | true";
  // The pipeline's status is that of `true`, so it says nothing about the harness; the rc file
  // does. A death by SIGPIPE (signal 13) would be recorded there as 128 + 13 = 141.
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
  EXPECT_EQ(file_text(rc), "0\n");
  // rfind with position 0 can match only at the start, so this is a prefix test: 0 if the text
  // begins that way, npos otherwise.
  EXPECT_EQ(file_text(out).rfind(R"({"runs":[{"run_id":)", 0), 0u) << file_text(out);
}

TEST_F(HarnessTest, DataFolderFollowsTheEnvironment) {
  Outcome fresh = invoke("history", "");
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "[]\n");
  EXPECT_TRUE(fs::is_regular_file(db())) << "the first history command creates the folder and the database";

  // A relative XDG_DATA_HOME is disregarded, and the folder is then taken from .local/share below
  // HOME.
  Outcome home = invoke("history", "{}", {{"XDG_DATA_HOME", "relative"}, {"HOME", (tmp_.path() / "home").string()}});
  EXPECT_EQ(home.exit_code, 0) << home.err;
  EXPECT_TRUE(fs::is_regular_file(tmp_.path() / "home" / ".local" / "share" / "nuvrel.log-analyzer" / "history.db"));

  // A relative home that looks like an SQLite URI still names a plain folder below the working folder.
  Outcome uri_like = invoke("history", "{}", {{"HOME", "file:h?mode=ro"}});
  EXPECT_EQ(uri_like.exit_code, 0) << uri_like.err;
  EXPECT_TRUE(fs::is_regular_file(tmp_.path() / "file:h?mode=ro" / ".local" / "share" / "nuvrel.log-analyzer" /
                                  "history.db"));
  // Read as an SQLite URI, the name would mean a file called h opened with mode=ro; no such entry
  // may appear.
  EXPECT_FALSE(fs::exists(tmp_.path() / "h"));

  // With the relative XDG_DATA_HOME disregarded and HOME unset there is no place left to fall back
  // on, so the command fails instead of picking a folder.
  Outcome nowhere = invoke("history", "{}", {{"XDG_DATA_HOME", "relative"}});
  EXPECT_EQ(nowhere.exit_code, 1);
  EXPECT_EQ(nowhere.err, "data dir: cannot determine the user data folder: HOME is not set\n");

  // A regular file stands where the parent folder is expected, so nothing can be created below it.
  // Only the beginning of the message is compared.
  std::ofstream(tmp_.path() / "file") << "x";
  Outcome blocked = invoke("history", "{}", {{"XDG_DATA_HOME", (tmp_.path() / "file").string()}});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.err.rfind("store dir: ", 0), 0u) << blocked.err;
}

TEST_F(HarnessTest, TwentyFirstAnalysesAtOnceOnAFreshDataFolderAllSucceed) {
  const fs::path log = tmp_.path() / "latest.log";
  std::ofstream(log) << "[12:00:00] [main/INFO]: Hello\n[12:00:01] [main/ERROR]: Broken\n";
  constexpr int RUNS = 20;
  // All twenty processes start before any has created the schema.
  std::string line = "cd " + quoted(tmp_.path().string()) + " && export XDG_DATA_HOME=" +
                     quoted((tmp_.path() / "xdg").string()) + " HOME=" + quoted(tmp_.path().string()) + "; ";
  const std::string args = Json({{"paths", {log.string()}}}).dump();
  for (int i = 0; i < RUNS; ++i) {
    // Each process gets its own result files, as shared ones would overwrite each other and hide a
    // failure.
    const std::string rc = quoted((tmp_.path() / ("rc" + std::to_string(i))).string());
    const std::string err = quoted((tmp_.path() / ("err" + std::to_string(i))).string());
    // The parentheses keep the command and its echo together in one background job; without them
    // the ampersand would apply to the echo alone and the analyses would run one after another.
    line += "(" + quoted(NUVREL_INVOKE) + " analyze_logs " + quoted(args) + " >/dev/null 2>" + err + "; echo $? >" +
            rc + ") & ";
  }
  // Waits for every background job, so that the result files are complete before they are read.
  // Without operands, wait returns 0 whatever the jobs did, which is why each rc file is checked
  // separately.
  line += "wait";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
  for (int i = 0; i < RUNS; ++i) {
    const std::string err = file_text(tmp_.path() / ("err" + std::to_string(i)));
    // Standard error also carries the progress events; a failure ends with its text.
    EXPECT_EQ(file_text(tmp_.path() / ("rc" + std::to_string(i))), "0\n") << "run " << i << ": " << err;
  }
  Outcome listed = invoke("history", "");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // Exit codes alone would not reveal a lost write. Analysing the same log again adds a new run,
  // so twenty successes must show as twenty entries.
  EXPECT_EQ(Json::parse(listed.out).size(), static_cast<std::size_t>(RUNS));
}

TEST_F(HarnessTest, HistoryCommandsEndToEnd) {
  using testing::stored_template;
  // Seeds the base run straight into the database file, without the harness. Template 0xA occurs
  // in both runs and 0xB only here, which gives compare_runs one changed and one removed entry.
  const std::int64_t base = testing::save_run(
      db(), "latest.log",
      {stored_template(0xA, "Connecting to 10.0.0.7 as \"Steve\"\tnow", 3, LogLevel::error, "netmod"),
       stored_template(0xB, "Loading /home/alex/mods/x.jar", 1, LogLevel::none)},
      {testing::stored_finding("rule:net", FindingSeverity::conflict, 3)});
  // The absent loader and version, and the empty list of findings, are chosen to show how missing
  // values are printed: as null, not left out.
  const std::int64_t target = testing::save_run(db(), "debug.log", {stored_template(0xA, "ignored", 5, LogLevel::warn)},
                                                {}, LogFormat::generic, Loader::none, std::nullopt);

  Outcome listed = invoke("history", "");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  Json runs = Json::parse(listed.out);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["id"], target) << "newest first";
  // Comparing the dumped text also fixes the order of the keys. The creation time is copied from
  // the answer itself, so its value is not checked. The counts add up events and not templates:
  // one warning template seen 5 times gives warn_count 5.
  EXPECT_EQ(runs[0].dump(), "{\"id\":" + std::to_string(target) + ",\"created_at\":" +
                                runs[0]["created_at"].dump() +
                                R"(,"label":"debug.log","format":"generic","loader":null,"mc_version":null,)"
                                R"("event_count":5,"fatal_count":0,"error_count":0,"warn_count":5})");

  Outcome stored = invoke("stored_run", R"({"runId":)" + std::to_string(base) + "}");
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  // The base run is the older one, hence index 1. Reusing its listing entry below demands that
  // stored_run and history describe a run identically.
  const std::string summary = runs[1].dump();
  // Hashes are printed as 16 hexadecimal digits with leading zeros, so 0xA becomes
  // 000000000000000a. Stored texts come back unredacted, with address, name and path; hiding them
  // is left to build_report. In the raw strings, \t and the doubled backslashes are JSON escapes
  // for one tab and single backslashes.
  EXPECT_EQ(stored.out,
            R"({"summary":)" + summary +
                R"(,"templates_total":2,"templates":[{"template_hash":"000000000000000a",)"
                R"("sample":"Connecting to 10.0.0.7 as \"Steve\"\tnow","count":3,"level":"error",)"
                R"("attributed_mod":"netmod","first_seen":1,"last_seen":3},{"template_hash":"000000000000000b",)"
                R"("sample":"Loading /home/alex/mods/x.jar","count":1,"level":null,"attributed_mod":null,)"
                R"("first_seen":1,"last_seen":1}],"findings":[{"id":"rule:net","confidence":"confirmed",)"
                R"("severity":"conflict","title_en":"Title of rule:net","title_de":null,)"
                R"("recommendation_en":"Update the mod at C:\\Users\\alex\\mods","recommendation_de":null,)"
                R"("event_count":3,"first_line":0,"last_line":0,"attributed_mod":null,"sample_lines":[]}]})"
                "\n");
  // An id without a run answers null here, whereas build_report reports it as a failure.
  EXPECT_EQ(invoke("stored_run", R"({"runId":0})").out, "null\n");

  Outcome compared = invoke("compare_runs", R"({"baseId":)" + std::to_string(base) + R"(,"targetId":)" +
                                            std::to_string(target) + "}");
  ASSERT_EQ(compared.exit_code, 0) << compared.err;
  Json comparison = Json::parse(compared.out);
  EXPECT_EQ(comparison["added"].dump(), "[]");
  // An entry found on one side only has null for the other side's count. The level is null because
  // 0xB was seeded without one.
  EXPECT_EQ(comparison["removed"].dump(),
            R"([{"template_hash":"000000000000000b","sample":"Loading /home/alex/mods/x.jar","base_count":1,)"
            R"("target_count":null,"level":null,"attributed_mod":null}])");
  // The two runs store different sample texts and levels under 0xA, yet it counts as changed (3 to
  // 5) and not as added plus removed: entries are matched by hash.
  EXPECT_EQ(comparison["changed"][0]["base_count"], 3);
  EXPECT_EQ(comparison["changed"][0]["target_count"], 5);
  Outcome missing_target = invoke("compare_runs", R"({"baseId":)" + std::to_string(base) + R"(,"targetId":424242})");
  EXPECT_EQ(missing_target.exit_code, 1);
  EXPECT_EQ(missing_target.err, "target run 424242 not found\n");

  // Switching off redactPaths keeps paths readable, but the IP address is still replaced.
  Outcome report = invoke("build_report", R"({"runId":)" + std::to_string(base) + R"(,"redactPaths":false})");
  ASSERT_EQ(report.exit_code, 0) << report.err;
  Json dto = Json::parse(report.out);
  ASSERT_EQ(report.out.rfind(R"({"markdown":)", 0), 0u);
  const std::string markdown = dto["markdown"];
  EXPECT_NE(markdown.find("<ip>"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("/home/alex/mods/x.jar"), std::string::npos) << markdown;
  ASSERT_TRUE(dto["counts"].is_array());
  // The counts are a list of two-element arrays rather than an object keyed by name.
  for (const Json& pair : dto["counts"]) EXPECT_TRUE(pair.is_array() && pair.size() == 2) << pair.dump();

  const fs::path out_file = tmp_.path() / "report.md";
  Outcome written = invoke("write_text_file", Json({{"path", out_file.string()}, {"contents", markdown}}).dump());
  EXPECT_EQ(written.exit_code, 0) << written.err;
  EXPECT_EQ(written.out, "null\n");
  EXPECT_EQ(file_text(out_file), markdown);
  // The folder is missing on purpose: the command does not create parents, and its message names
  // the path followed by the system's error text.
  const std::string nowhere = (tmp_.path() / "none" / "r.md").string();
  Outcome not_written = invoke("write_text_file", Json({{"path", nowhere}, {"contents", "x"}}).dump());
  EXPECT_EQ(not_written.exit_code, 1);
  EXPECT_EQ(not_written.err, nowhere + ": No such file or directory\n");

  EXPECT_EQ(invoke("delete_run_cmd", R"({"runId":)" + std::to_string(base) + "}").out, "true\n");
  // Deleting a run a second time answers false, so the result tells whether a run was really
  // removed.
  EXPECT_EQ(invoke("delete_run_cmd", R"({"runId":)" + std::to_string(base) + "}").out, "false\n");
  Outcome gone = invoke("build_report", R"({"runId":)" + std::to_string(base) + "}");
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.err, "run " + std::to_string(base) + " not found\n");
}

// What leaves the machine: the report hides a name wherever the run reveals it, keeps paths with spaces
// whole and every log text on its line; every candidate offered is one the submission accepts.
TEST_F(HarnessTest, ReportAndCandidatesKeepWhatLeavesTheMachinePrivate) {
  using testing::stored_template;
  std::string accented;
  // Each character takes two bytes in UTF-8, so the text is 1200 bytes long, well past the limit
  // for a candidate, and a cut at the wrong byte would split a character.
  for (int i = 0; i < 600; ++i) accented += "\xC3\xA9";
  const std::int64_t id = testing::save_run(
      db(), "Steve-crash\r\n## forged.log",
      {stored_template(0xA, "Setting user: Steve", 9, LogLevel::info),
       stored_template(0xB, "Loaded /home/john smith/.minecraft/mods/a.jar and /c/d.jar\r\n## forged", 2,
                       LogLevel::warn),
       stored_template(0xC, "Failed " + accented, 3, LogLevel::error),
       stored_template(0xD, "", 50, LogLevel::error),
       stored_template(0xE, "Setting user: path", 1, LogLevel::info),
       stored_template(0xF, "Game folder C:\\Users\\John Smith\\AppData\\Roaming\\.minecraft", 1, LogLevel::info)},
      {testing::stored_finding("rule:net", FindingSeverity::conflict, 3)});

  // Without redactPaths the paths are hidden, so leaving the option out gives the private form.
  Outcome report = invoke("build_report", R"({"runId":)" + std::to_string(id) + "}");
  ASSERT_EQ(report.exit_code, 0) << report.err;
  const Json dto = Json::parse(report.out);
  const std::string markdown = dto["markdown"];
  // The name in the file label is hidden because another template reveals it as the user. One user
  // is called "path" to show that replacing that name leaves the <path> marks intact. A line break
  // inside a log text becomes " | ".
  for (const char* line : {"\n- File: <player>-crash | ## forged.log\n", "\n- [x9][info] Setting user: <player>\n",
                           "\n- [x2][warn] Loaded <path> and <path> | ## forged\n",
                           "\n  - Recommendation: Update the mod at <path>\n",
                           "\n- [x1][info] Setting user: <player>\n", "\n- [x1][info] Game folder <path>\n"}) {
    EXPECT_NE(markdown.find(line), std::string::npos) << line << markdown;
  }
  EXPECT_EQ(markdown.find('\r'), std::string::npos) << markdown;
  // A log text that could start a line of its own could pose as a heading of the report.
  EXPECT_EQ(markdown.find("\n## forged"), std::string::npos) << markdown;
  // The four paths match the marks in the lines above: two in the Loaded line, one in the
  // recommendation and one in the Game folder line.
  EXPECT_EQ(dto["counts"].dump(), R"([["path",4],["player",2]])");

  Outcome offered = invoke("submission_candidates", R"({"runId":)" + std::to_string(id) + "}");
  ASSERT_EQ(offered.exit_code, 0) << offered.err;
  const Json candidates = Json::parse(offered.out);
  // Six templates were stored but only the error and the warning with text are offered. The info
  // template seen 9 times is left out, so a high count does not make a template a candidate.
  ASSERT_EQ(candidates.size(), 2u) << offered.out;
  EXPECT_EQ(candidates[0]["template_hash"], "000000000000000c") << "the empty template is not offered";
  const std::string cut = candidates[0]["template"];
  // "failed " takes 7 bytes and 252 two-byte characters take 504, together 511. One more character
  // would make 513, so the cut falls one byte short of the limit.
  EXPECT_EQ(cut, "failed " + accented.substr(0, 504)) << "at most 512 bytes, whole characters";
  EXPECT_EQ(candidates[1]["template_hash"], "000000000000000b");
}

// The data folder and the database, with its journal, are the user's alone from the first analysis on.
TEST_F(HarnessTest, FirstAnalysisKeepsTheHistoryPrivate) {
  const fs::path log = tmp_.path() / "latest.log";
  std::ofstream(log) << "[12:00:01] [main/ERROR]: Chunk 12 failed to save\n";
  // Under this umask new folders would normally get 0755 and files 0644, so the private modes
  // checked below must come from the harness, which inherits the setting. The umask belongs to the
  // whole process, so it is put back before any assertion can leave the test.
  const mode_t old_umask = ::umask(022);
  Outcome analysed = invoke("analyze_logs", Json{{"paths", {log.string()}}, {"modsDir", nullptr}}.dump());
  ::umask(old_umask);
  ASSERT_EQ(analysed.exit_code, 0) << analysed.err;

  // Reduces the mode to the permission bits, dropping the file type so that it compares with plain
  // octal values. If stat fails, the zeroed structure yields 0 and the expectation reports the
  // path.
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(tmp_.path() / "xdg"), 0700u) << "a missing parent is created private too";
  EXPECT_EQ(mode(data_dir()), 0700u);
  EXPECT_EQ(mode(db()), 0600u);

  // SQLite gives the journal of a write the database's mode.
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &conn), SQLITE_OK);
  // The delete inside an open transaction makes SQLite write a rollback journal next to the
  // database. That file goes away when the transaction ends, so its mode has to be read before the
  // rollback.
  ASSERT_EQ(sqlite3_exec(conn, "BEGIN IMMEDIATE; DELETE FROM events;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(mode(db().string() + "-journal"), 0600u);
  // Undoes the delete, which was needed only to bring the journal into being.
  sqlite3_exec(conn, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

// ---- The update commands, on the local release channel ----------------------------------------------------

class HarnessUpdate : public testing::LocalChannelTest {
 protected:
  // Works like HarnessTest::invoke, but starts the harness built for the local channel and tells
  // it the host, public key and certificate file of the channel. The argument is passed even when
  // empty, and HOME stays as the test process has it.
  Outcome invoke(const std::string& command, const std::string& args) const {
    std::string line = "cd " + quoted(tmp_.path().string()) + " && env XDG_DATA_HOME=" +
                       quoted((tmp_.path() / "xdg").string()) + " NUVREL_TEST_UPDATE_HOST=" + quoted(channel_->host()) +
                       " NUVREL_TEST_UPDATE_PUBLIC_KEY=" + quoted(channel_->public_key()) +
                       " NUVREL_TEST_UPDATE_CA_FILE=" + quoted(channel_->ca_file()) + " " +
                       quoted(NUVREL_INVOKE_LOCAL_CHANNEL) + " " + quoted(command) + " " + quoted(args);
    const fs::path out = tmp_.path() / "out", err = tmp_.path() / "err", rc = tmp_.path() / "rc";
    line += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + "; echo $? >" + quoted(rc.string());
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return {std::stoi(file_text(rc)), file_text(out), file_text(err)};
  }

  TempDir tmp_;
};

TEST_F(HarnessUpdate, CheckForUpdateAnswersTheOfferNullOrTheRefusal) {
  const std::string offered = channel_->manifest().dump();
  channel_->serve_manifest(offered);
  Outcome r = invoke("check_for_update", "{}");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The answer has to repeat the served manifest character for character, with the newline added.
  EXPECT_EQ(r.out, offered + "\n");
  EXPECT_EQ(r.err, "");

  // After the reset nothing is served; that counts as no update and not as an error, unlike the
  // status 500 below.
  channel_->reset();
  Outcome none = invoke("check_for_update", "{}");
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "null\n");

  // The offered version equals the one app_version reports, so there is nothing to install.
  channel_->serve_manifest(channel_->manifest("0.1.2").dump());
  Outcome same = invoke("check_for_update", "{}");
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "null\n");

  struct Case {
    const char* label;
    // Run just before the call, so each case sets up the channel for itself. The functions capture
    // local variables by reference, which is sound because those outlive the loop.
    std::function<void()> serve;
    const char* err;
  };
  const std::string manifest_path = channel_->manifest_path();
  const Case cases[] = {
      {"server error", [&] { channel_->serve(manifest_path, testing::LocalChannel::Route{.status = 500}); },
       "Update manifest request failed: HTTP status 500 Internal Server Error\n"},
      {"another key", [&] {
         // The manifest is unchanged and the signature covers exactly its bytes; only the key
         // differs, so the refusal can have no other cause.
         channel_->serve(manifest_path, offered);
         channel_->serve(manifest_path + ".sig", channel_->sign(offered, "b"));
       }, "Update signature verification failed: The signature was created with a different key than the one provided\n"},
      {"outside the release origin", [&] {
         nlohmann::ordered_json m = channel_->manifest();
         // Only the address of the package's signature is moved, which shows that the origin check
         // covers it too and happens already while checking, before an installation is asked for.
         m["package"]["signatureUrl"] = "https://elsewhere.example/kvt/releases/p.sig";
         channel_->serve_manifest(m.dump());
       }, "Update artifact URL is outside the trusted release origin\n"},
  };
  for (const Case& c : cases) {
    // Clears the routes of the previous case, which could otherwise still answer.
    channel_->reset();
    c.serve();
    Outcome refused = invoke("check_for_update", "{}");
    EXPECT_EQ(refused.exit_code, 1) << c.label;
    EXPECT_EQ(refused.out, "") << c.label;
    EXPECT_EQ(refused.err, c.err) << c.label;
  }
}

TEST_F(HarnessUpdate, InstallHandsOverAndEndsTheHarnessWithCodeZero) {
  testing::PackageContent content;
  content.updater = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n";
  const std::string archive = testing::package_archive(content);
  // Size and checksum are taken from the finished archive, so the content has to be settled before
  // the manifest is made.
  channel_->serve_manifest(channel_->manifest("0.2.0", archive.size(), testing::sha256_hex(archive)).dump());
  channel_->serve("/kvt/releases/nuvrel-0.2.0.kvtupdate", archive);
  channel_->serve("/kvt/releases/nuvrel-0.2.0.kvtupdate.sig", channel_->sign(archive));

  Outcome r = invoke("download_and_install_update", R"({"expectedVersion":"0.2.0"})");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  // One event line per step: downloading (the package is one chunk), verifying, handoff.
  const std::string size = std::to_string(archive.size());
  // Progress goes to standard error, which leaves standard output to the result alone. Comparing
  // the whole text also fixes the order of the phases and rules out additional lines.
  EXPECT_EQ(r.err, R"({"event":"kvt-update-progress","payload":{"phase":"downloading","received":)" + size +
                       R"(,"total":)" + size + R"(,"message":"Downloading update"}})" + "\n" +
                       R"({"event":"kvt-update-progress","payload":{"phase":"verifying","received":)" + size +
                       R"(,"total":)" + size + R"(,"message":"Verifying signed package"}})" + "\n" +
                       R"({"event":"kvt-update-progress","payload":{"phase":"handoff","received":)" + size +
                       R"(,"total":)" + size + R"(,"message":"Closing the app and starting the updater"}})" + "\n");
  const fs::path updates = tmp_.path() / "xdg" / "nuvrel.log-analyzer" / "updates";
  ASSERT_TRUE(fs::is_directory(updates));
  // Takes the first entry found, so it relies on the session folder being the only one there.
  const fs::path session = fs::directory_iterator(updates)->path();
  // The harness ends without waiting for the updater, so the file may appear later; the loop
  // allows 100 x 50 ms = 5 seconds. It tests for content rather than existence, as the shell
  // creates the file before printf fills it.
  for (int i = 0; i < 100 && file_text(session / "started.txt").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(file_text(session / "started.txt"), "--journal\n" + (session / "journal.json").string() + "\n");

  // The channel still offers 0.2.0. An expected version that differs from the offer is refused, so
  // a user does not get a version other than the one agreed to.
  Outcome changed = invoke("download_and_install_update", R"({"expectedVersion":"0.1.9"})");
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(changed.err, "The update channel changed; check again before installing\n");
}

}  // namespace
}  // namespace nuvrel
