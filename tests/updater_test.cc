#include "updater/updater.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_app.h"
#include "platform/process_control.h"
#include "update_security/update_security.h"
#include "updater/transaction.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempDir;

// A file that cannot be opened reads as an empty string, so callers that need content have to
// check for it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the whole content. A failed write is not reported here; it shows up in the digest or
// text compared later.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// value() throws when the file cannot be hashed, so a missing executable fails the test instead of
// being compared as an empty digest.
std::string sha256_of(const fs::path& path) { return hash_file_sha256(path).value().sha256; }

// ---- Journal checks --------------------------------------------------------------------------------------

UpdateJournal valid_journal() {
  // The accepted starting point that each case below changes in one or two places. Nothing here
  // creates these folders, so a journal can pass the check without its paths existing. The phase
  // keeps its default.
  return UpdateJournal{.schema = "zarn.kvt.update-journal.v1",
                       .session_id = "4242-1700000000000",
                       .target_version = "0.1.3",
                       .parent_pid = 4242,
                       .install_dir = "/opt/nuvrel",
                       .application_path = "/opt/nuvrel/nuvrel_log_analyzer.exe",
                       .staging_dir = "/home/u/.local/share/nuvrel.log-analyzer/updates/4242-1700000000000",
                       .confirmation_path =
                           "/home/u/.local/share/nuvrel.log-analyzer/updates/4242-1700000000000/startup-confirmed.txt"};
}

// Identity is judged before the paths: the case with an empty version and the install folder "opt"
// breaks both rules and must report the identity error.
TEST(ValidateJournal, ChecksIdentityScopeAndNameInOrder) {
  const std::string identity = "Invalid update journal identity";
  const std::string scope = "Update journal paths are not safely scoped";
  const std::string name = "Installed KVT executable name is not accepted";
  struct Case {
    const char* label;
    void (*change)(UpdateJournal&);
    std::string error;  // empty: accepted
  };
  // Paths are compared component by component. With the staging folder ending in
  // 4242-1700000000000, a confirmation path under 4242-1700000000000x shares the text prefix but
  // not the last component, so it is out of scope. Letter case counts for folders and for the
  // executable name, and the application must lie directly in the install folder, not below it.
  const std::vector<Case> cases = {
      {"as written", [](UpdateJournal&) {}, ""},
      {"trailing and repeated separators, dot components",
       [](UpdateJournal& j) {
         // As plain std::filesystem paths this folder and the parent of application_path are
         // unequal, because the dot and the trailing separator count as components. The check has
         // to normalize both before it compares them.
         j.install_dir = "/opt//nuvrel/./";
         j.staging_dir = "/home/u/.local/share/nuvrel.log-analyzer/updates/4242-1700000000000/";
       },
       ""},
      {"confirmation file is the staging folder itself",
       [](UpdateJournal& j) { j.confirmation_path = j.staging_dir; }, ""},
      {"schema in another case", [](UpdateJournal& j) { j.schema = "zarn.kvt.update-journal.V1"; }, identity},
      {"empty session", [](UpdateJournal& j) { j.session_id.clear(); }, identity},
      {"empty version, and paths out of scope too",
       [](UpdateJournal& j) {
         // Two faults at once, to fix which of the two errors is reported.
         j.target_version.clear();
         j.install_dir = "opt";
       },
       identity},
      {"relative install folder",
       [](UpdateJournal& j) {
         // Both paths become relative together, so they still agree with each other and only the
         // missing root can be the reason for the refusal.
         j.install_dir = "opt/nuvrel";
         j.application_path = "opt/nuvrel/nuvrel_log_analyzer.exe";
       },
       scope},
      {"relative staging folder",
       [](UpdateJournal& j) {
         // The confirmation file moves along and stays inside the folder, which leaves the
         // relative path as the only fault.
         j.staging_dir = "updates/1";
         j.confirmation_path = "updates/1/startup-confirmed.txt";
       },
       scope},
      {"confirmation outside the staging folder",
       [](UpdateJournal& j) { j.confirmation_path = "/tmp/startup-confirmed.txt"; }, scope},
      {"confirmation beside the staging folder, same prefix",
       [](UpdateJournal& j) { j.confirmation_path = j.staging_dir.native() + "x/startup-confirmed.txt"; }, scope},
      {"application in another folder",
       [](UpdateJournal& j) { j.application_path = "/opt/other/nuvrel_log_analyzer.exe"; }, scope},
      {"application folder in another letter case",
       [](UpdateJournal& j) { j.application_path = "/opt/Nuvrel/nuvrel_log_analyzer.exe"; }, scope},
      {"application below the install folder",
       [](UpdateJournal& j) { j.application_path = "/opt/nuvrel/bin/nuvrel_log_analyzer.exe"; }, scope},
      {"application path without a parent", [](UpdateJournal& j) { j.application_path = "nuvrel_log_analyzer.exe"; },
       scope},
      {".. in the confirmation path",
       [](UpdateJournal& j) { j.confirmation_path = j.staging_dir / ".." / ".." / "x"; }, scope},
      {".. in the staging folder",
       [](UpdateJournal& j) {
         // The confirmation path is rebuilt from the changed folder, so it still lies below it.
         // The refusal therefore comes from the .. component and not from a mismatch of the two.
         j.staging_dir = "/home/u/updates/../../etc";
         j.confirmation_path = j.staging_dir / "startup-confirmed.txt";
       },
       scope},
      {".. in the install folder and the application path",
       [](UpdateJournal& j) {
         // The parent of the application path equals the install folder literally, .. included, so
         // comparing the two would accept them. The .. itself must be refused.
         j.install_dir = "/opt/nuvrel/..";
         j.application_path = "/opt/nuvrel/../nuvrel_log_analyzer.exe";
       },
       scope},
      {"application name in upper case",
       [](UpdateJournal& j) { j.application_path = "/opt/nuvrel/NUVREL_LOG_ANALYZER.EXE"; }, name},
      {"another program", [](UpdateJournal& j) { j.application_path = "/opt/nuvrel/kvt_updater.exe"; }, name},
      {"name not UTF-8", [](UpdateJournal& j) { j.application_path = "/opt/nuvrel/\xFF.exe"; }, name},
  };
  for (const Case& c : cases) {
    // A fresh journal for each case, so that no change carries over into the next.
    UpdateJournal journal = valid_journal();
    c.change(journal);
    auto checked = validate_journal(journal);
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.label;
  }
}

// ---- Waiting for a process -------------------------------------------------------------------------------

// A child that runs `sleep seconds`.
platform::ChildProcess sleeper(const char* seconds) {
  // value() throws if the child cannot be started, so no test goes on without one. The caller has
  // to end and reap what it gets.
  return platform::ChildProcess::spawn("/bin/sleep", {seconds}).value();
}

// Most of this test passes by returning at all: a wait on an id that can never end would hang it.
TEST(WaitForParentExit, ReturnsWhenTheProcessEndsOrCannotBeWatched) {
  // Ids the system would read as a process group or as every process: never passed to it.
  wait_for_parent_exit(0);
  // INT_MAX + 1 is 2147483648, which turns negative as a signed 32-bit process id, and a negative
  // id addresses a process group.
  wait_for_parent_exit(static_cast<std::uint32_t>(INT_MAX) + 1);
  // As a signed 32-bit id this is -1, which kill() takes as every process the caller may signal.
  wait_for_parent_exit(UINT32_MAX);

  platform::ChildProcess ended = sleeper("0");
  // Reaps the child, so that its id no longer names a process, not even a zombie.
  ended.wait();
  wait_for_parent_exit(static_cast<std::uint32_t>(ended.pid()));  // no such process any more

  // A process that ends while it is waited for; it is this test's child, so it ends as a zombie, which
  // its pidfd reports as ended all the same.
  platform::ChildProcess short_lived = sleeper("0.3");
  wait_for_parent_exit(static_cast<std::uint32_t>(short_lived.pid()));
  EXPECT_TRUE(short_lived.has_ended());
}

TEST(WaitForParentExit, GivesUpAtTheLimit) {
  platform::ChildProcess long_lived = sleeper("30");
  // Both durations are far below the child's 30 seconds, so a return while the child still runs
  // shows that the wait gave up.
  platform::wait_for_process_exit(static_cast<std::uint32_t>(long_lived.pid()), milliseconds(50), milliseconds(200));
  EXPECT_FALSE(long_lived.has_ended());
  long_lived.kill();
  long_lived.wait();
  // Ended by the signal above, not by itself: the 30 seconds had not run out.
  EXPECT_TRUE(WIFSIGNALED(long_lived.exit_status()));
}

// ---- The transaction -------------------------------------------------------------------------------------

// An install folder with the old executables and a staging folder with a verified new version, its package
// manifest and its journal in phase prepared, as the application leaves them before it starts the updater.
// The executables are the stand-in application with a marker appended, so that old and new differ.
class StagedUpdate : public ::testing::Test {
 protected:
  // Also called by the tests that loop over cases, to build the next update in the same folder. It
  // overwrites files but removes none, so such a test deletes the folder after each case. The
  // order matters: the digests are taken from the finished files, the package manifest needs the
  // digests, and the journal comes last.
  void SetUp() override {
    fs::create_directories(install_);
    fs::create_directories(staging_ / "payload");
    const std::string app = read_file(FAKE_UPDATED_APP);
    make_executable(install_ / "nuvrel_log_analyzer.exe", app + "\nold application");
    // Plain text is enough for the two updaters, since no test here starts them; only their
    // digests are compared.
    make_executable(install_ / "kvt_updater.exe", "old updater");
    make_executable(staging_ / "payload/nuvrel_log_analyzer.exe", app + "\nnew application");
    make_executable(staging_ / "payload/kvt_updater.exe", "new updater");
    // Taken now because a transaction moves the files: later checks tell old from new by content,
    // whatever path it lies at.
    old_app_ = sha256_of(install_ / "nuvrel_log_analyzer.exe");
    old_updater_ = sha256_of(install_ / "kvt_updater.exe");
    new_app_ = sha256_of(staging_ / "payload/nuvrel_log_analyzer.exe");
    new_updater_ = sha256_of(staging_ / "payload/kvt_updater.exe");
    write_package_manifest(false);
    // A parent id of 0 means there is nothing to wait for; the test of the real program puts a
    // live process there. The phase is left at its default, which is prepared.
    journal_ = UpdateJournal{.schema = "zarn.kvt.update-journal.v1",
                             .session_id = "4242-1700000000000",
                             .target_version = "0.1.3",
                             .parent_pid = 0,
                             .install_dir = install_,
                             .application_path = install_ / "nuvrel_log_analyzer.exe",
                             .staging_dir = staging_,
                             .confirmation_path = staging_ / "startup-confirmed.txt"};
    ASSERT_TRUE(write_update_journal(journal_, journal_path_));
  }

  // Does nothing when slot_ is empty or its process has ended, so a test may call it itself and
  // the framework may call it again afterwards.
  void TearDown() override {
    // The stand-in that confirmed keeps running, as the real application would.
    if (slot_.process && !slot_.process->has_ended()) {
      slot_.process->kill();
      slot_.process->wait();
    }
  }

  // Ends the stand-in that the real updater started and left running (not this process's child).
  void kill_recorded_app() {
    const std::string record = read_file(staging_ / "fake-app.txt");
    ASSERT_FALSE(record.empty());
    ::kill(std::stoi(record), SIGKILL);
  }

  static void make_executable(const fs::path& path, std::string_view bytes) {
    // Content first, then the mode: a newly created file is not executable, and the application
    // has to be started from this path.
    write_file(path, bytes);
    fs::permissions(path, fs::perms(0755));
  }

  // Describes the staged files as they are now, with paths relative to the staging folder. It
  // reads new_app_ and new_updater_, so it can only run once SetUp has taken those digests; a
  // later call replaces the manifest.
  void write_package_manifest(bool upper_case_digests) {
    auto digest = [&](const std::string& hex) {
      std::string out = hex;
      if (upper_case_digests)
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The cast to unsigned char in the loop is required because std::toupper is undefined for
      // negative values, which a plain char can hold.
      return out;
    };
    const UpdatePackageManifest manifest{
        .schema = "zarn.kvt.update-package.v1",
        .product = "nuvrel-log-analyzer",
        .version = "0.1.3",
        .files = {{.path = "payload/kvt_updater.exe",
                   .size = fs::file_size(staging_ / "payload/kvt_updater.exe"),
                   .sha256 = digest(new_updater_)},
                  {.path = "payload/nuvrel_log_analyzer.exe",
                   .size = fs::file_size(staging_ / "payload/nuvrel_log_analyzer.exe"),
                   .sha256 = digest(new_app_)}}};
    write_file(staging_ / "package.json", serialize_update_package_manifest(manifest));
  }

  // Reads the file again each time. journal_ is only the copy written by SetUp and does not follow
  // the transaction.
  UpdatePhase phase() const { return update_journal_from_json(read_file(journal_path_)).value().phase; }

  // Runs the transaction as the updater does, the stand-in behaving as `mode` says.
  std::expected<void, std::string> run(const char* mode, milliseconds limit = milliseconds(10000)) {
    ::setenv("FAKE_APP_MODE", mode, 1);
    // The started application inherits FAKE_APP_MODE, so it must be set before this call. Both
    // callbacks work on slot_: the first stores the process there, the second watches it for at
    // most the given limit.
    return run_update_transaction(
        journal_path_, [&](const UpdateJournal& j) { return launch_updated_app(slot_, j); },
        [&](const UpdateJournal& j) { return confirm_updated_app(slot_, j, limit); });
  }

  void expect_old_installation(const char* label) {
    EXPECT_EQ(sha256_of(install_ / "nuvrel_log_analyzer.exe"), old_app_) << label;
    EXPECT_EQ(sha256_of(install_ / "kvt_updater.exe"), old_updater_) << label;
  }
  // Stronger than the check above: the transaction also left the journal in phase prepared, made
  // no rollback folder and did not take the application out of the payload.
  void expect_untouched(const char* label) {
    expect_old_installation(label);
    EXPECT_EQ(phase(), UpdatePhase::prepared) << label;
    EXPECT_FALSE(fs::exists(staging_ / "rollback")) << label;
    EXPECT_EQ(sha256_of(staging_ / "payload/nuvrel_log_analyzer.exe"), new_app_) << label;
  }
  // The record holds the process id and then one argument per line. Without a record the result is
  // empty.
  std::vector<std::string> app_arguments() const {
    std::vector<std::string> lines;
    std::ifstream in(staging_ / "fake-app.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty()) lines.erase(lines.begin());  // the pid
    return lines;
  }

  // Members are initialized in this order, and the paths are built from one another: dir_ has to
  // stay before install_ and staging_, and staging_ before journal_path_.
  TempDir dir_;
  fs::path install_ = dir_.path() / "install";
  fs::path staging_ = dir_.path() / "updates" / "4242-1700000000000";
  fs::path journal_path_ = staging_ / "journal.json";
  UpdateJournal journal_;
  // Filled by the launch step. An empty slot after a run is how the tests recognize that the
  // application was never started.
  StartedApp slot_;
  std::string old_app_, old_updater_, new_app_, new_updater_;
};

TEST_F(StagedUpdate, ConfirmedStartCommits) {
  write_package_manifest(true);  // digests in upper case: compared without regard to case
  // Differs from the 0755 of the staged file, so the check of the mode below can tell a kept mode
  // from one brought in by the new file.
  fs::permissions(install_ / "nuvrel_log_analyzer.exe", fs::perms(0750));

  auto outcome = run("confirm");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(phase(), UpdatePhase::confirmed);
  EXPECT_EQ(sha256_of(install_ / "nuvrel_log_analyzer.exe"), new_app_);
  EXPECT_EQ(sha256_of(install_ / "kvt_updater.exe"), new_updater_);
  // After the commit the old executables are gone for good: the rollback folder is removed. The
  // payload folder stays but is empty, because its files are moved and not copied.
  EXPECT_FALSE(fs::exists(staging_ / "rollback"));
  EXPECT_TRUE(fs::is_empty(staging_ / "payload"));
  // The lock file remains after the transaction; only the lock on it is released. The temporary
  // file of the journal must not remain.
  EXPECT_TRUE(fs::exists(staging_ / "journal.lock"));
  EXPECT_FALSE(fs::exists(staging_ / "journal.json.tmp"));
  // The installed file's mode is kept.
  EXPECT_EQ(fs::status(install_ / "nuvrel_log_analyzer.exe").permissions(), fs::perms(0750));
  EXPECT_EQ(app_arguments(), (std::vector<std::string>{"--update-session", "4242-1700000000000", "--update-version",
                                                        "0.1.3", "--update-confirmation",
                                                        (staging_ / "startup-confirmed.txt").string()}));
  ASSERT_TRUE(slot_.process);
  EXPECT_FALSE(slot_.process->has_ended());  // the updated application keeps running
  EXPECT_EQ(read_file(staging_ / "startup-confirmed.txt"), "4242-1700000000000:0.1.3");  // only read, never changed
}

// Three ways to miss the confirmation lead to the same text and the same restored state.
TEST_F(StagedUpdate, NoConfirmationRestoresThePreviousVersion) {
  const std::string text = "The updated app did not confirm startup; the previous version was restored";
  struct Case {
    const char* mode;
    milliseconds limit;
  };
  // Ends without confirming (seen at the next pass); runs on without confirming; confirms another session.
  for (const Case& c : {Case{"exit", milliseconds(30000)}, Case{"hang", milliseconds(600)},
                        Case{"wrong", milliseconds(600)}}) {
    // The first pass only repeats what the framework has just done; later ones need it, because
    // the folder was removed.
    SetUp();
    auto outcome = run(c.mode, c.limit);
    ASSERT_FALSE(outcome) << c.mode;
    EXPECT_EQ(outcome.error(), text) << c.mode;
    expect_old_installation(c.mode);
    EXPECT_EQ(phase(), UpdatePhase::rolled_back) << c.mode;
    // The old files were moved back out of it. Unlike after a commit, the folder itself stays.
    EXPECT_TRUE(fs::is_empty(staging_ / "rollback")) << c.mode;
    ASSERT_TRUE(slot_.process) << c.mode;
    EXPECT_TRUE(slot_.process->has_ended()) << c.mode;  // ended by the updater when it did not end itself
    // Emptied so that the next case starts without a process and TearDown finds nothing to end.
    slot_.process.reset();
    TearDown();
    // Takes the used confirmation file, journal and lock file away, so that the next case starts
    // from a new folder.
    fs::remove_all(dir_.path());
  }
}

// The staged files are compared with the package manifest again at the start of the transaction,
// so a change made after staging still stops it. None of these cases may reach the rollback folder
// or the launch.
TEST_F(StagedUpdate, RefusesBeforeAnyMove) {
  struct Case {
    const char* label;
    std::function<void()> change;
    std::string error;
  };
  // The first case appends one byte, so the 11 bytes of the new updater become 12 and no longer
  // match the size and digest in package.json.
  const std::vector<Case> cases = {
      {"tampered after staging",
       [&] { std::ofstream(staging_ / "payload/kvt_updater.exe", std::ios::app) << "!"; },
       "Staged payload changed after verification: payload/kvt_updater.exe"},
      {"staged file removed", [&] { fs::remove(staging_ / "payload/kvt_updater.exe"); },
       "Cannot open " + (staging_ / "payload/kvt_updater.exe").string() + ": No such file or directory"},
      {"package manifest of another version",
       [&] {
         std::string text = read_file(staging_ / "package.json");
         // The text to replace is 5 characters long. The journal still says 0.1.3, so the manifest
         // now describes another version than the one to install.
         text.replace(text.find("0.1.3"), 5, "0.1.4");
         write_file(staging_ / "package.json", text);
       },
       "Update package identity is not accepted"},
      {"package manifest with a byte-order mark",
       [&] { write_file(staging_ / "package.json", "\xEF\xBB\xBF" + read_file(staging_ / "package.json")); },
       "Cannot decode staged package manifest: expected value at line 1 column 1"},
      {"no package manifest", [&] { fs::remove(staging_ / "package.json"); },
       "Cannot re-read staged package manifest: No such file or directory"},
      {"journal with a .. path",
       [&] {
         // Changes a copy, so that journal_ keeps its accepted paths. Writing a journal does not
         // check the paths; the refusal comes when the transaction reads it.
         UpdateJournal journal = journal_;
         journal.confirmation_path = staging_ / ".." / "startup-confirmed.txt";
         ASSERT_TRUE(write_update_journal(journal, journal_path_));
       },
       "Update journal paths are not safely scoped"},
      {"journal not JSON", [&] { write_file(journal_path_, "{"); },
       "Cannot decode update journal: EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.change();
    auto outcome = run("confirm");
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_EQ(outcome.error(), c.error) << c.label;
    // The phase is not checked here, because one case leaves a journal that cannot be parsed.
    EXPECT_FALSE(slot_.process) << c.label;
    expect_old_installation(c.label);
    EXPECT_FALSE(fs::exists(staging_ / "rollback")) << c.label;
    fs::remove_all(dir_.path());
  }
}

TEST_F(StagedUpdate, OnlyAPreparedJournalIsInstalled) {
  for (UpdatePhase phase : {UpdatePhase::swapped, UpdatePhase::launched, UpdatePhase::confirmed,
                            UpdatePhase::rolled_back}) {
    // Only the phase differs from an update that would be installed. A refusal changes no file, so
    // all passes can share one folder.
    UpdateJournal journal = journal_;
    journal.phase = phase;
    ASSERT_TRUE(write_update_journal(journal, journal_path_));
    auto outcome = run("confirm");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Update transaction is not prepared");
    expect_old_installation("not prepared");
    EXPECT_FALSE(fs::exists(staging_ / "rollback"));
  }
}

TEST_F(StagedUpdate, ASecondTransactionOnTheJournalIsRefusedWhileTheFirstHoldsTheLock) {
  // The second updater is the real program, started while the first transaction waits for confirmation.
  int second_exit = -1;
  std::string second_stderr;
  ::setenv(NO_ERROR_DIALOG_VARIABLE, "1", 1);
  // The confirm step serves as the moment to start the second updater: the first transaction is
  // then past its swap and holds the lock. Returning true lets it commit afterwards.
  auto outcome = run_update_transaction(
      journal_path_, [&](const UpdateJournal& j) { return launch_updated_app(slot_, j); },
      [&](const UpdateJournal&) {
        const fs::path err = dir_.path() / "second.err";
        const std::string command = std::string(KVT_UPDATER) + " --journal '" + journal_path_.string() + "' 2>'" +
                                    err.string() + "'";
        // std::system returns only when the second updater has ended, so its exit code and its
        // error file are complete here.
        second_exit = WEXITSTATUS(std::system(command.c_str()));
        second_stderr = read_file(err);
        return true;
      });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(second_exit, 1);
  EXPECT_EQ(second_stderr, "kvt_updater: Another update transaction is already running\n");
  EXPECT_EQ(phase(), UpdatePhase::confirmed);

  // The started application, still running, never held the lock: it is free once the transaction is over.
  ASSERT_TRUE(slot_.process && !slot_.process->has_ended());
  auto lock = platform::FileLock::open(staging_ / "journal.lock");
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->try_lock_exclusive());
}

TEST_F(StagedUpdate, ALockHeldElsewhereStopsTheTransactionAtOnce) {
  // Held by this same process through a handle of its own, which still keeps the transaction out.
  auto lock = platform::FileLock::open(staging_ / "journal.lock");
  ASSERT_TRUE(lock && lock->try_lock_exclusive());
  auto outcome = run("confirm");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Another update transaction is already running");
  expect_untouched("locked");

  const fs::path no_folder = dir_.path() / "missing" / "journal.json";
  // The lock lies in the journal's folder and is opened before anything else, so a missing folder
  // fails there. The empty callbacks are never called.
  auto unopened = run_update_transaction(no_folder, nullptr, nullptr);
  EXPECT_EQ(unopened.error(), "Cannot open updater lock: No such file or directory");
}

// There was no old updater to keep, so the rollback has nothing to put back in its place and
// leaves the new one. The application is restored as usual.
TEST_F(StagedUpdate, AnInstallWithoutAnUpdaterKeepsTheNewOneOnRollback) {
  fs::remove(install_ / "kvt_updater.exe");
  auto outcome = run("exit");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(sha256_of(install_ / "nuvrel_log_analyzer.exe"), old_app_);
  EXPECT_EQ(sha256_of(install_ / "kvt_updater.exe"), new_updater_);
  EXPECT_EQ(phase(), UpdatePhase::rolled_back);
}

// Fails, or kills the process, at one call of the swap's file operations.
class FaultyFiles final : public InstallFiles {
 public:
  enum class Action { fail, kill };
  FaultyFiles(std::string_view op, int call, Action action) : op_(op), call_(call), action_(action) {}

  // The injected failure returns before the real operation, so the files are left as if the system
  // had refused it.
  std::expected<void, std::string> keep(const fs::path& target, const fs::path& copy) override {
    if (hit("keep")) return std::unexpected("Cannot move " + target.string() + " to " + copy.string() + ": Injected");
    return InstallFiles::keep(target, copy);
  }
  // Offers two points of attack on a move: "move" fails it beforehand, "moved" lets it happen and
  // then kills the process.
  std::expected<void, std::string> move(const fs::path& from, const fs::path& to) override {
    if (hit("move")) return std::unexpected("Cannot move " + from.string() + " to " + to.string() + ": Injected");
    auto moved = InstallFiles::move(from, to);
    // Counts calls of move for "moved" only. hit() above did not touch the counter in that case,
    // because the names differ.
    if (op_ == "moved" && ++calls_ == call_) ::raise(SIGKILL);
    return moved;
  }

 private:
  // The order of the tests matters: calls of the other operation do not advance the counter. With
  // "keep" and 2, the first keep goes through, the second fails, and a third would go through
  // again, so a rollback can still use the files.
  bool hit(std::string_view op) { return op == op_ && ++calls_ == call_ && action_ == Action::fail; }
  std::string op_;
  // Counted from 1.
  int call_;
  Action action_;
  int calls_ = 0;
};

// Whatever step of the swap fails, both old executables must be back in place and the application
// must not be started.
TEST_F(StagedUpdate, AFailedSwapStepLeavesNoTargetMissing) {
  const fs::path app = install_ / "nuvrel_log_analyzer.exe";
  const fs::path updater = install_ / "kvt_updater.exe";
  struct Case {
    const char* label;
    const char* op;
    int call;
    std::string error;
    UpdatePhase phase;
  };
  // The swap goes keep application, move application, keep updater, move updater. If the very
  // first step fails, nothing has changed and the journal still says prepared. From the second
  // step on, an old file has already been set aside, so it is put back and the journal says
  // rolled_back.
  const std::vector<Case> cases = {
      {"keeping the application", "keep", 1,
       "Cannot move " + app.string() + " to " + (staging_ / "rollback/nuvrel_log_analyzer.exe").string() +
           ": Injected",
       UpdatePhase::prepared},
      {"moving the application in", "move", 1,
       "Cannot move " + (staging_ / "payload/nuvrel_log_analyzer.exe").string() + " to " + app.string() +
           ": Injected",
       UpdatePhase::rolled_back},
      // The application is in place already: the installation must not stay half new.
      {"keeping the updater", "keep", 2,
       "Cannot move " + updater.string() + " to " + (staging_ / "rollback/kvt_updater.exe").string() + ": Injected",
       UpdatePhase::rolled_back},
      {"moving the updater in", "move", 2,
       "Cannot move " + (staging_ / "payload/kvt_updater.exe").string() + " to " + updater.string() + ": Injected",
       UpdatePhase::rolled_back},
  };
  for (const Case& c : cases) {
    SetUp();
    // A new object for each case, because it carries the count of calls.
    FaultyFiles files(c.op, c.call, FaultyFiles::Action::fail);
    ::setenv("FAKE_APP_MODE", "confirm", 1);
    auto outcome = run_update_transaction(
        journal_path_, [&](const UpdateJournal& j) { return launch_updated_app(slot_, j); },
        [&](const UpdateJournal& j) { return confirm_updated_app(slot_, j); }, files);
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_EQ(outcome.error(), c.error) << c.label;
    expect_old_installation(c.label);
    EXPECT_EQ(phase(), c.phase) << c.label;
    EXPECT_FALSE(slot_.process) << c.label;
    fs::remove_all(dir_.path());
  }
}

TEST_F(StagedUpdate, AFailedLaunchRollsBackWithItsText) {
  // The launch comes after the swap, so its failure has to undo the swap. The confirm step would
  // say yes, but it must not turn a failed launch into a success.
  auto outcome = run_update_transaction(
      journal_path_, [](const UpdateJournal&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Cannot start the updated app: Exec format error"));
      },
      [](const UpdateJournal&) { return true; });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Cannot start the updated app: Exec format error");
  expect_old_installation("launch");
  EXPECT_EQ(phase(), UpdatePhase::rolled_back);

  UpdateJournal missing = journal_;
  // Calls the start function directly, without a transaction, to see its own text for a program
  // that does not exist.
  missing.application_path = dir_.path() / "nowhere" / "nuvrel_log_analyzer.exe";
  auto spawned = spawn_updated_app(missing);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "Cannot start the updated app: No such file or directory");
}

TEST_F(StagedUpdate, KilledAfterTheFirstMoveAndStartedAgain) {
  // The first run dies right after the new application is moved in, as under SIGKILL.
  EXPECT_EXIT(
      {
        FaultyFiles files("moved", 1, FaultyFiles::Action::kill);
        (void)run_update_transaction(journal_path_, nullptr, nullptr, files);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The phase does not advance with single moves, so prepared can also mean a swap that was cut
  // short.
  EXPECT_EQ(phase(), UpdatePhase::prepared);
  EXPECT_EQ(sha256_of(install_ / "nuvrel_log_analyzer.exe"), new_app_);
  EXPECT_EQ(sha256_of(staging_ / "rollback/nuvrel_log_analyzer.exe"), old_app_);

  // Started again: the lock died with the first run; the journal still says prepared, and the staged files
  // no longer match, so nothing more is moved. Neither executable is missing; the old one stays kept.
  auto outcome = run("confirm");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Cannot open " + (staging_ / "payload/nuvrel_log_analyzer.exe").string() +
                                 ": No such file or directory");
  EXPECT_EQ(sha256_of(install_ / "nuvrel_log_analyzer.exe"), new_app_);
  EXPECT_EQ(sha256_of(install_ / "kvt_updater.exe"), old_updater_);
  EXPECT_EQ(sha256_of(staging_ / "rollback/nuvrel_log_analyzer.exe"), old_app_);
  EXPECT_EQ(phase(), UpdatePhase::prepared);
}

// ---- The confirmation file -------------------------------------------------------------------------------

TEST_F(StagedUpdate, ConfirmationIsTheExactTextTrimmedOfWhiteSpace) {
  struct Case {
    const char* label;
    std::string text;
    bool confirmed;
  };
  // Only the ends are trimmed, and the rest must match as a whole: a text that goes on with -RC
  // after the version is refused. The literal with Unicode white space is split in two because the
  // digits of the session would otherwise be read as part of the hexadecimal escape before them.
  const std::vector<Case> cases = {
      {"exact", "4242-1700000000000:0.1.3", true},
      {"line end and spaces after it", "4242-1700000000000:0.1.3\r\n  ", true},
      {"Unicode white space around it", "\xE3\x80\x80" "4242-1700000000000:0.1.3\xC2\xA0", true},
      {"another session", "4242-1700000000001:0.1.3", false},
      {"another letter case", "4242-1700000000000:0.1.3-RC", false},
      {"not UTF-8", "4242-1700000000000:0.1.3\xFF", false},
      {"empty", "", false},
  };
  ::setenv("FAKE_APP_MODE", "hang", 1);
  platform::ChildProcess running = spawn_updated_app(journal_).value();
  for (const Case& c : cases) {
    write_file(journal_.confirmation_path, c.text);
    // A refused text uses up the 300 milliseconds, because the wait goes on in case the file still
    // changes.
    EXPECT_EQ(wait_for_confirmation(journal_, running, milliseconds(300)), c.confirmed) << c.label;
  }
  running.kill();
  running.wait();
  // An ended process is not confirmed, whatever the file says.
  write_file(journal_.confirmation_path, "4242-1700000000000:0.1.3");
  // The text is the exact one accepted above, so only the ended process can be the reason for
  // false.
  EXPECT_FALSE(wait_for_confirmation(journal_, running, milliseconds(300)));
}

// ---- The program -----------------------------------------------------------------------------------------

struct ProgramRun {
  int exit_code;
  std::string error;
};

// Runs the updater's main function inside the test process, with the error dialog switched off so
// that a failure does not wait for a user. What it wrote to stderr is returned whole, prefix and
// line end included.
ProgramRun run_updater(const std::vector<std::string>& arguments) {
  ::testing::internal::CaptureStderr();
  const int code = updater_main(arguments, UpdaterOptions{.error_dialog = false});
  return {code, ::testing::internal::GetCapturedStderr()};
}

TEST(UpdaterMain, ReadsItsCommandLineAndTheJournal) {
  TempDir dir;
  const fs::path bom = dir.path() / "bom.json";
  // Without the mark, {} would be valid JSON, so the expected error at column 1 can only come from
  // the mark.
  write_file(bom, "\xEF\xBB\xBF{}");
  const fs::path invalid = dir.path() / "invalid.json";
  UpdateJournal journal = valid_journal();
  journal.session_id.clear();
  ASSERT_TRUE(write_update_journal(journal, invalid));
  // Never created. It has an error of its own, which shows which of two --journal options was
  // used.
  const fs::path missing = dir.path() / "missing.json";

  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string error;
  };
  // The search starts at index 0, the program path: with {"--journal"} alone the option is found
  // there and only its value is missing, so the text is not the one for a missing option.
  const std::vector<Case> cases = {
      {"no arguments", {}, "Missing --journal argument"},
      {"program path only", {"kvt_updater.exe"}, "Missing --journal argument"},
      {"option in another case", {"kvt_updater.exe", "--JOURNAL", bom.string()}, "Missing --journal argument"},
      {"option last", {"kvt_updater.exe", "x", "--journal"}, "Missing journal path"},
      {"program path is the option", {"--journal"}, "Missing journal path"},
      {"the first of two options counts", {"kvt_updater.exe", "--journal", missing.string(), "--journal", bom.string()},
       "Cannot read update journal: No such file or directory"},
      {"byte-order mark", {"kvt_updater.exe", "--journal", bom.string()},
       "Cannot decode update journal: expected value at line 1 column 1"},
      {"journal refused", {"kvt_updater.exe", "--journal", invalid.string()}, "Invalid update journal identity"},
      {"journal is a folder", {"kvt_updater.exe", "--journal", dir.path().string()},
       "Cannot read update journal: Is a directory"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_updater(c.arguments);
    EXPECT_EQ(run.exit_code, 1) << c.label;
    EXPECT_EQ(run.error, "kvt_updater: " + c.error + "\n") << c.label;
  }
}

// The real program on a staged update: it waits for the old application to end, installs, starts the new
// one, and reports by its exit code.
TEST_F(StagedUpdate, TheProgramInstallsOrRestores) {
  ::setenv(NO_ERROR_DIALOG_VARIABLE, "1", 1);
  for (const char* mode : {"confirm", "exit"}) {
    SetUp();
    // The "old application": a process that ends a moment after the updater has started.
    platform::ChildProcess parent = sleeper("0.5");
    UpdateJournal journal = journal_;
    // Replaces the 0 from SetUp, which would let the updater go on at once.
    journal.parent_pid = static_cast<std::uint32_t>(parent.pid());
    ASSERT_TRUE(write_update_journal(journal, journal_path_));

    ::setenv("FAKE_APP_MODE", mode, 1);
    const fs::path err = dir_.path() / "updater.err";
    const std::string command = std::string(KVT_UPDATER) + " --journal '" + journal_path_.string() + "' 2>'" +
                                err.string() + "'";
    // Waits for the updater only. The application it started may still be running afterwards.
    const int status = std::system(command.c_str());
    // The updater went on only once the old application had ended.
    EXPECT_TRUE(parent.has_ended()) << mode;
    if (std::string_view(mode) == "confirm") {
      EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(err);
      EXPECT_EQ(read_file(err), "");
      EXPECT_EQ(phase(), UpdatePhase::confirmed);
      EXPECT_EQ(sha256_of(install_ / "nuvrel_log_analyzer.exe"), new_app_);
      // slot_ is empty in this test, since the other program did the launch, so TearDown would not
      // end the application. The record lies in the staging folder and must be read before the
      // folder is removed.
      kill_recorded_app();
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(read_file(err),
                "kvt_updater: The updated app did not confirm startup; the previous version was restored\n");
      EXPECT_EQ(phase(), UpdatePhase::rolled_back);
      expect_old_installation(mode);
    }
    fs::remove_all(dir_.path());
  }
}

}  // namespace
}  // namespace nuvrel
