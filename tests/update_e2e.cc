// The update on real programs: an install folder holding this build's application (0.1.2) and updater,
// the same sources built as 0.1.3 as the new version. The whole road starts at the install command of the
// old program against a local HTTPS channel; the failure cases start from a staging folder with the package
// manifest and a journal in phase prepared, as the application leaves them when it hands over, and run the
// real kvt_updater.exe. Run under Xvfb by tests/update_e2e.sh, so that the new version can open its window.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_control.h"
#include "support/update_channel.h"
#include "support/update_package.h"
#include "update_security/update_security.h"
#include "updater/updater.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void copy_executable(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms(0755));
}

std::string sha256_of(const fs::path& path) {
  auto digest = hash_file_sha256(path);
  return digest ? digest->sha256 : "missing: " + digest.error();
}

// The pids of the running processes whose executable is `path`.
std::vector<pid_t> processes_running(const fs::path& path) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    if (fs::read_symlink(entry.path() / "exe", link_ec) == path) pids.push_back(std::stoi(name));
  }
  return pids;
}

struct Finished {
  int exit_code;
  std::string error;
};

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_);
    fs::create_directories(staging_ / "payload");
    copy_executable(OLD_APP, install_ / "nuvrel_log_analyzer.exe");
    copy_executable(KVT_UPDATER, install_ / "kvt_updater.exe");
    copy_executable(NEW_APP, staging_ / "payload/nuvrel_log_analyzer.exe");
    copy_executable(KVT_UPDATER, staging_ / "payload/kvt_updater.exe");
    before_ = installed_hashes();
    payload_ = {sha256_of(staging_ / "payload/nuvrel_log_analyzer.exe"),
                sha256_of(staging_ / "payload/kvt_updater.exe")};
    ASSERT_NE(payload_, before_);

    UpdatePackageManifest manifest{.schema = "zarn.kvt.update-package.v1",
                                   .product = "nuvrel-log-analyzer",
                                   .version = "0.1.3"};
    for (const char* name : {"nuvrel_log_analyzer.exe", "kvt_updater.exe"}) {
      const auto digest = hash_file_sha256(staging_ / "payload" / name).value();
      manifest.files.push_back({.path = std::string("payload/") + name, .size = digest.size, .sha256 = digest.sha256});
    }
    ASSERT_TRUE(write_new_file_synced(staging_ / "package.json", serialize_update_package_manifest(manifest)));
    journal_ = UpdateJournal{.schema = "zarn.kvt.update-journal.v1",
                             .session_id = session_,
                             .target_version = "0.1.3",
                             .parent_pid = 0,
                             .install_dir = install_,
                             .application_path = install_ / "nuvrel_log_analyzer.exe",
                             .staging_dir = staging_,
                             .confirmation_path = staging_ / "startup-confirmed.txt"};
    ASSERT_TRUE(write_update_journal(journal_, journal_path_));
  }

  void TearDown() override {
    // The installed application that an updater started and left running.
    for (pid_t pid : processes_running(install_ / "nuvrel_log_analyzer.exe")) ::kill(pid, SIGKILL);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<std::string> installed_hashes() const {
    return {sha256_of(install_ / "nuvrel_log_analyzer.exe"), sha256_of(install_ / "kvt_updater.exe")};
  }
  UpdatePhase phase() const { return update_journal_from_json(read_file(journal_path_)).value().phase; }

  // Starts the real updater on the journal, its standard error into `stderr_name` in the test folder.
  platform::ChildProcess start_updater(const std::string& stderr_name) {
    const std::string command = "exec '" + std::string(KVT_UPDATER) + "' --journal '" + journal_path_.string() +
                                "' 2>'" + (dir_ / stderr_name).string() + "'";
    return platform::ChildProcess::spawn("/bin/sh", {"-c", command}).value();
  }
  Finished finish(platform::ChildProcess& updater, const std::string& stderr_name) {
    updater.wait();
    const int status = updater.exit_status();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(dir_ / stderr_name)};
  }
  Finished run_updater() {
    auto updater = start_updater("updater.err");
    return finish(updater, "updater.err");
  }
  void wait_for_phase(UpdatePhase wanted) {
    for (int i = 0; i < 600 && phase() != wanted; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(phase(), wanted);
  }

  const std::string session_ = "4242-1700000000000";
  fs::path dir_ = fs::temp_directory_path() / ("update-e2e-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path install_ = dir_ / "install";
  fs::path staging_ = dir_ / "updates" / session_;
  fs::path journal_path_ = staging_ / "journal.json";
  UpdateJournal journal_;
  std::vector<std::string> before_, payload_;
};

TEST_F(UpdateEndToEnd, ANewVersionThatEndsWithoutConfirmingIsRolledBack) {
  // Without a display the new version cannot open its window and ends before it confirms.
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  const Finished run = run_updater();
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);

  EXPECT_EQ(run.exit_code, 1);
  // The new version's own complaint comes first: it shares the updater's standard error.
  EXPECT_NE(run.error.find("cannot open a display"), std::string::npos) << run.error;
  EXPECT_TRUE(run.error.ends_with(
      "\nkvt_updater: The updated app did not confirm startup; the previous version was restored\n"))
      << run.error;
  EXPECT_EQ(phase(), UpdatePhase::rolled_back);
  EXPECT_EQ(installed_hashes(), before_);
  EXPECT_TRUE(fs::is_empty(staging_ / "rollback"));
}

TEST_F(UpdateEndToEnd, RefusalsBeforeAnyMoveLeaveTheInstallation) {
  struct Case {
    const char* label;
    std::function<void()> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"payload tampered after staging",
       [&] { std::ofstream(staging_ / "payload/nuvrel_log_analyzer.exe", std::ios::app) << "tampered"; },
       "Staged payload changed after verification: payload/nuvrel_log_analyzer.exe"},
      {"journal with a .. path",
       [&] {
         UpdateJournal journal = journal_;
         journal.confirmation_path = staging_ / ".." / ".." / "startup-confirmed.txt";
         ASSERT_TRUE(write_update_journal(journal, journal_path_));
       },
       "Update journal paths are not safely scoped"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.change();
    const Finished run = run_updater();
    EXPECT_EQ(run.exit_code, 1) << c.label;
    EXPECT_EQ(run.error, "kvt_updater: " + c.error + "\n") << c.label;
    EXPECT_EQ(installed_hashes(), before_) << c.label;
    EXPECT_FALSE(fs::exists(staging_ / "rollback")) << c.label;
    EXPECT_TRUE(processes_running(install_ / "nuvrel_log_analyzer.exe").empty()) << c.label;
  }
}

TEST_F(UpdateEndToEnd, ASecondUpdaterOnTheJournalIsRefusedAndTheFirstGoesOn) {
  auto first = start_updater("first.err");
  wait_for_phase(UpdatePhase::launched);
  const Finished second = run_updater();
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.error, "kvt_updater: Another update transaction is already running\n");

  // The first one goes on undisturbed: the new version confirms and the update commits.
  const Finished outcome = finish(first, "first.err");
  EXPECT_EQ(outcome.exit_code, 0) << outcome.error;
  EXPECT_EQ(phase(), UpdatePhase::confirmed);
  EXPECT_EQ(installed_hashes(), payload_);
  EXPECT_FALSE(fs::exists(staging_ / "rollback"));
}

TEST_F(UpdateEndToEnd, AnUpdaterKilledDuringTheConfirmationWaitAndStartedAgain) {
  auto first = start_updater("first.err");
  wait_for_phase(UpdatePhase::launched);
  ::kill(first.pid(), SIGKILL);
  EXPECT_EQ(finish(first, "first.err").exit_code, 128 + SIGKILL);

  // The journal says launched: a transaction never starts again from there. Both new executables are in
  // place and the previous ones kept; nothing is missing.
  const Finished again = run_updater();
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.error, "kvt_updater: Update transaction is not prepared\n");
  EXPECT_EQ(phase(), UpdatePhase::launched);
  EXPECT_EQ(installed_hashes(), payload_);
  EXPECT_EQ(sha256_of(staging_ / "rollback/nuvrel_log_analyzer.exe"), before_[0]);
  EXPECT_EQ(sha256_of(staging_ / "rollback/kvt_updater.exe"), before_[1]);
}

// The whole road. The old program is the test-only harness build that reads the local channel from the
// environment (nuvrel_invoke_local_channel, the same dispatcher and update commands as the application),
// installed under the application's name; it downloads, verifies and stages the package of the 0.1.3 build,
// writes the journal, starts the bootstrap updater and ends. The updater swaps and starts the real 0.1.3
// application, whose page confirms the start when it comes up.
TEST_F(UpdateEndToEnd, TheWholeRoadFromTheInstallInTheOldProgram) {
  testing::LocalChannel channel;
  ASSERT_TRUE(channel.start()) << "the local channel did not start";
  testing::PackageContent content{.version = "0.1.3", .application = read_file(NEW_APP), .updater = read_file(KVT_UPDATER)};
  const std::string package = testing::package_archive(content);
  const std::string package_path = "/kvt/releases/nuvrel-0.1.3.kvtupdate";
  channel.serve(package_path, package);
  channel.serve(package_path + ".sig", channel.sign(package));
  channel.serve_manifest(channel.manifest("0.1.3", package.size(), testing::sha256_hex(package)).dump());

  copy_executable(NUVREL_INVOKE_LOCAL_CHANNEL, install_ / "nuvrel_log_analyzer.exe");
  const fs::path data = dir_ / "share";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("NUVREL_TEST_UPDATE_HOST", channel.host().c_str(), 1);
  ::setenv("NUVREL_TEST_UPDATE_PUBLIC_KEY", channel.public_key().c_str(), 1);
  ::setenv("NUVREL_TEST_UPDATE_CA_FILE", channel.ca_file().c_str(), 1);
  const std::string command = "'" + (install_ / "nuvrel_log_analyzer.exe").string() +
                              "' download_and_install_update '{\"expectedVersion\":\"0.1.3\"}' >'" +
                              (dir_ / "install.out").string() + "' 2>'" + (dir_ / "install.err").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(dir_ / "install.err");

  // The session's staging folder, the only one.
  std::vector<fs::path> sessions;
  for (const auto& entry : fs::directory_iterator(data / "nuvrel.log-analyzer" / "updates")) sessions.push_back(entry.path());
  ASSERT_EQ(sessions.size(), 1u);
  const fs::path staging = sessions.front();
  const fs::path journal = staging / "journal.json";
  const fs::path bootstrap = staging / "kvt_updater.bootstrap.exe";
  // The updater ends once it has committed or rolled back.
  for (int i = 0; i < 1200; ++i) {
    if (fs::exists(journal) && processes_running(bootstrap).empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(processes_running(bootstrap).empty()) << "the updater did not end";
  EXPECT_EQ(update_journal_from_json(read_file(journal)).value().phase, UpdatePhase::confirmed);
  EXPECT_FALSE(fs::exists(staging / "rollback"));
  EXPECT_EQ(installed_hashes(), payload_);
  EXPECT_EQ(read_file(staging / "startup-confirmed.txt"),
            update_journal_from_json(read_file(journal)).value().session_id + ":0.1.3");
  EXPECT_FALSE(processes_running(install_ / "nuvrel_log_analyzer.exe").empty());  // 0.1.3 keeps running
}

}  // namespace
}  // namespace nuvrel
