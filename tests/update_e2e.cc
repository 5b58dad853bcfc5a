// The update from a staged journal onward, on real programs: an install folder holding this build's
// application (0.1.2) and updater, a staging folder holding the same sources built as 0.1.3 with their
// package manifest and a journal in phase prepared, as the application leaves them when it hands over; then
// the real kvt_updater.exe. Run under Xvfb by tests/update_e2e.sh, so that the new version can open its
// window.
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

  const Finished outcome = finish(first, "first.err");
  // The first one ends as its own confirmation wait decides, and the journal and the files agree with it.
  if (outcome.exit_code == 0) {
    EXPECT_EQ(phase(), UpdatePhase::confirmed);
    EXPECT_EQ(installed_hashes(), payload_);
  } else {
    EXPECT_EQ(outcome.error,
              "kvt_updater: The updated app did not confirm startup; the previous version was restored\n");
    EXPECT_EQ(phase(), UpdatePhase::rolled_back);
    EXPECT_EQ(installed_hashes(), before_);
  }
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

}  // namespace
}  // namespace nuvrel
