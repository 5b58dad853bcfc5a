// The install through the dispatcher, against the local release channel.
#include "update_service/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "fake_app.h"
#include "support/update_channel.h"
#include "support/update_package.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApp;
using testing::LocalChannel;
using testing::PackageContent;
using testing::TempDir;

TEST(InstallParts, SessionIdFreeSpaceAndBootstrapName) {
  using namespace std::chrono;
  // A session id is the process id, a dash and the Unix time in whole milliseconds. A time before
  // the epoch is clamped to 0, and 1999 microseconds is cut down to 1, not rounded to 2.
  EXPECT_EQ(make_session_id(4242, system_clock::time_point(milliseconds(1765960000123))), "4242-1765960000123");
  EXPECT_EQ(make_session_id(7, system_clock::time_point(milliseconds(-5))), "7-0");
  EXPECT_EQ(make_session_id(7, system_clock::time_point(microseconds(1999))), "7-1");
  // The need is twice the package size plus 64 MiB: 2 * 100'000'000 + 67'108'864 = 267'108'864.
  // The next two inputs overflow 64 bits, the first one only when the 64 MiB is added, and must
  // stop at the maximum: a wrapped, small result would let the free space check pass.
  EXPECT_EQ(free_space_needed(100'000'000), 267'108'864u);
  EXPECT_EQ(free_space_needed(std::numeric_limits<std::uint64_t>::max() / 2), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(free_space_needed(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(bootstrap_updater_file_name(), "kvt_updater.bootstrap.exe");
}

// A package whose updater records how it was started, beside itself.
PackageContent recording_package() {
  PackageContent content;
  // The fixed seed yields the same bytes on each run, and random bytes hardly compress, so the
  // archive stays large enough to arrive in more than one read.
  std::mt19937 random(7);
  content.application.clear();
  for (int i = 0; i < 100'000; ++i) content.application += static_cast<char>(random());  // several chunks
  // Each argument goes on its own line, so a test sees both their number and their text. `dirname
  // "$0"` puts started.txt beside the copy that ran, which tells the bootstrap copy in the session
  // folder from the one under payload.
  content.updater = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/started.txt\"\n";
  return content;
}

class Install : public testing::LocalChannelTest {
 protected:
  void SetUp() override {
    LocalChannelTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the lines below would go on to use a channel that may not exist.
    if (HasFatalFailure()) return;
    app_->data_dir = tmp_.path() / "data";
    app_->exe = tmp_.path() / "bin" / "nuvrel_log_analyzer.exe";
    app_->channel = channel_->channel();
  }

  // Serves `archive` as version `version` of the channel; returns the manifest served.
  nlohmann::ordered_json publish(const std::string& archive, const std::string& version = "0.2.0") {
    // Size, digest and signature are all taken from `archive`, so what is published here is
    // consistent. A case that needs a mismatch publishes first and then replaces one route.
    nlohmann::ordered_json manifest = channel_->manifest(version, archive.size(), testing::sha256_hex(archive));
    channel_->serve_manifest(manifest.dump());
    channel_->serve(package_path(version), archive);
    channel_->serve(package_path(version) + ".sig", channel_->sign(archive));
    return manifest;
  }
  static std::string package_path(const std::string& version) { return "/kvt/releases/nuvrel-" + version + ".kvtupdate"; }

  CommandOutcome install(const std::string& expected = "0.2.0") {
    std::optional<CommandOutcome> outcome;
    EXPECT_TRUE(invoke_handler({.name = "download_and_install_update",
                                .args = Json{{"expectedVersion", expected}},
                                .app = app_,
                                .resolve = [&](CommandOutcome o) { outcome = std::move(o); }}));
    // The answer is written through a reference to the local `outcome`, so the queue has to be
    // drained before this function returns.
    app_->queue.run_all();
    // A handler that never resolves shows up as the error "no answer", which fails a comparison
    // with a readable text.
    return outcome.value_or(std::unexpected(std::string("no answer")));
  }

  // The one session folder under "updates", or empty when there is none.
  fs::path session() const {
    // The path is spelled out instead of read from app_->data_dir, because one failure case puts
    // an error there.
    const fs::path updates = tmp_.path() / "data" / "updates";
    if (!fs::exists(updates)) return {};
    std::vector<fs::path> sessions;
    for (const auto& entry : fs::directory_iterator(updates)) sessions.push_back(entry.path());
    EXPECT_LE(sessions.size(), 1u);
    return sessions.empty() ? fs::path() : sessions.front();
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& [event, payload] : app_->events) {
      // This check is not fatal: an event of another name fails the test but still joins the list.
      EXPECT_EQ(event, "kvt-update-progress");
      out.push_back(json::parse(payload));
    }
    return out;
  }

  TempDir tmp_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

TEST_F(Install, StagesWritesTheJournalStartsTheBootstrapAndEndsTheApp) {
  const PackageContent content = recording_package();
  const std::string archive = testing::package_archive(content);
  publish(archive);
  app_->free_space = free_space_needed(archive.size());  // exactly enough

  // Success has no value to return, so the command answers with JSON null.
  ASSERT_EQ(install(), CommandOutcome("null"));
  // Comparing the whole list also rejects a second exit request or an exit code other than 0.
  EXPECT_EQ(app_->exit_requests, std::vector<int>{0});

  // Progress: one "downloading" per chunk, counts rising to the size, then "verifying" and "handoff".
  const std::vector<json> events = progress();
  // Four events mean at least two "downloading" ones before the closing pair. The ASSERT also
  // guards the `size() - 2` index below from wrapping round.
  ASSERT_GE(events.size(), 4u);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "downloading");
    EXPECT_EQ(events[i]["message"], "Downloading update");
    EXPECT_EQ(events[i]["total"], archive.size());
    // `last` starts at 0 and the comparison is strict, so neither an event for zero bytes nor a
    // repeated count passes.
    EXPECT_GT(events[i]["received"].get<std::uint64_t>(), last);
    last = events[i]["received"];
  }
  EXPECT_EQ(last, archive.size());
  EXPECT_EQ(events[events.size() - 2], (json{{"phase", "verifying"}, {"received", archive.size()},
                                             {"total", archive.size()}, {"message", "Verifying signed package"}}));
  EXPECT_EQ(events.back(), (json{{"phase", "handoff"}, {"received", archive.size()}, {"total", archive.size()},
                                 {"message", "Closing the app and starting the updater"}}));

  const fs::path folder = session();
  // With an empty path, the joins below would turn into relative names in the working directory,
  // so the test stops here.
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.filename().string().starts_with(std::to_string(::getpid()) + "-")) << folder;
  EXPECT_EQ(testing::read_bytes(folder / "update.kvtupdate"), archive);
  EXPECT_EQ(testing::read_bytes(folder / "payload" / "nuvrel_log_analyzer.exe"), content.application);
  auto journal = update_journal_from_json(testing::read_bytes(folder / "journal.json"));
  ASSERT_TRUE(journal.has_value()) << journal.error();
  // The record is compared as a whole, which ties its fields together: the session id is the
  // folder's own name, the confirmation file lies inside that folder, and the install folder is
  // the parent of the running executable.
  EXPECT_EQ(*journal, (UpdateJournal{.schema = "zarn.kvt.update-journal.v1",
                                     .session_id = folder.filename().string(),
                                     .target_version = "0.2.0",
                                     .parent_pid = static_cast<std::uint32_t>(::getpid()),
                                     .install_dir = tmp_.path() / "bin",
                                     .application_path = tmp_.path() / "bin" / "nuvrel_log_analyzer.exe",
                                     .staging_dir = folder,
                                     .confirmation_path = folder / "startup-confirmed.txt",
                                     .phase = UpdatePhase::prepared}));
  struct stat st {};
  ASSERT_EQ(::stat((folder / "kvt_updater.bootstrap.exe").c_str(), &st), 0);
  // The mask drops the file type and keeps the set-id and sticky bits, so this also proves that
  // none of those is set.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // The bootstrap copy ran with exactly "--journal" and the journal's path.
  const fs::path started = folder / "started.txt";
  // The bootstrap is a separate process, so its output is polled for up to 100 * 50 ms = 5
  // seconds. The loop waits for content rather than existence, because the shell creates the
  // redirected file before printf fills it.
  for (int i = 0; i < 100 && testing::read_bytes(started).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(testing::read_bytes(started), "--journal\n" + (folder / "journal.json").string() + "\n");
}

TEST_F(Install, EachFailureLeavesTheAppRunningWithItsTextAndOnlyWhatWasWritten) {
  const PackageContent content = recording_package();
  const std::string archive = testing::package_archive(content);
  // An empty list means that no session folder was made, while a single "" means that the folder
  // exists with nothing in it.
  const std::vector<std::string> nothing;
  const std::vector<std::string> empty_folder = {""};
  const std::vector<std::string> package_only = {"", "update.kvtupdate"};
  struct Case {
    const char* label;
    std::function<void()> setup;
    std::string error;                    // whole text, or its beginning when it ends in ": "
    std::vector<std::string> left;        // the session folder's entries ("" for the folder itself)
    std::string expected = "0.2.0";       // the version the user accepted
  };
  // What is left behind shows how far each install got. Version and data folder are checked before
  // the session folder is made; size, free space and response headers before the package file is
  // opened; signature, digest and entry names before anything is unpacked. The setups capture by
  // reference, so they act on the app_ that the loop has just put in place.
  const Case cases[] = {
      {"no manifest", [] {}, "No update is available on the channel", nothing},
      {"not newer", [&] { publish(archive, "0.1.2"); }, "Update manifest does not describe a newer version", nothing},
      {"another version now", [&] { publish(archive, "0.2.1"); },
       "The update channel changed; check again before installing", nothing},
      {"expected version in other letters", [&] { publish(archive, "0.2.0-rc.1"); },
       "The update channel changed; check again before installing", nothing, "0.2.0-RC.1"},
      {"no data folder", [&] {
         publish(archive);
         // The reason given here is replaced by a fixed text, unlike the free space and executable
         // errors, which are appended to theirs.
         app_->data_dir = std::unexpected(std::string("HOME is not set"));
       }, "unknown path", nothing},
      {"package over 256 MiB", [&] {
         // One byte above the limit: 256 << 20 is 268'435'456. No package is served, as the
         // announced size alone must end the install.
         channel_->serve_manifest(channel_->manifest("0.2.0", (256u << 20) + 1).dump());
       }, "Update package size is outside the accepted range", empty_folder},
      {"free space one byte short", [&] {
         publish(archive);
         // The counterpart of the successful install, which has exactly the needed amount.
         app_->free_space = free_space_needed(archive.size()) - 1;
       }, "Not enough free disk space for update and rollback", empty_folder},
      {"free space unknown", [&] {
         publish(archive);
         app_->free_space = std::unexpected(std::string("Input/output error"));
       }, "Cannot check free disk space: Input/output error", empty_folder},
      {"package 404", [&] {
         publish(archive);
         channel_->serve(package_path("0.2.0"), LocalChannel::Route{.status = 404});
       }, "Update download request failed: HTTP status 404 Not Found", empty_folder},
      {"package redirected", [&] {
         publish(archive);
         channel_->serve(package_path("0.2.0"), LocalChannel::Route{.status = 302, .headers = {{"Location", "/x"}}});
       }, "Update download request failed: HTTP status 302 Found", empty_folder},
      {"package address climbs out of the release origin", [&] {
         publish(archive);
         nlohmann::ordered_json m = channel_->manifest("0.2.0", archive.size(), testing::sha256_hex(archive));
         // As text the address still begins with the release origin. The archive really is served
         // at the outside path, so a client that followed the ".." would get it instead of the
         // 404.
         m["package"]["url"] = channel_->release_origin() + "../outside/p.kvtupdate";
         channel_->serve_manifest(m.dump());
         channel_->serve("/kvt/outside/p.kvtupdate", archive);
       }, "Update download request failed: HTTP status 404 Not Found", empty_folder},
      {"announced length differs", [&] {
         publish(archive);
         // The announced length alone is refused, before the package file is created.
         channel_->serve(package_path("0.2.0"), LocalChannel::Route{.body = archive, .length = archive.size() + 1});
       }, "Update server reported an unexpected package length", empty_folder},
      {"body longer than signed", [&] {
         publish(archive);
         // The empty length leaves the extra byte to be noticed while the body is read, when the
         // package file already exists.
         channel_->serve(package_path("0.2.0"),
                         LocalChannel::Route{.body = archive + "!", .length = std::optional<std::uint64_t>()});
       }, "Update download exceeded its signed size", package_only},
      {"body shorter than signed", [&] {
         publish(archive);
         channel_->serve(package_path("0.2.0"), LocalChannel::Route{.body = archive.substr(0, archive.size() - 1),
                                                                    .length = std::optional<std::uint64_t>()});
       }, "Update download is incomplete", package_only},
      {"stalled body", [&] {
         publish(archive);
         // The text after the prefix is left open, so the expected error ends in ": " and is
         // matched as a beginning.
         channel_->serve(package_path("0.2.0"), LocalChannel::Route{.body = archive, .send = 1000, .stall_body = 30});
       }, "Update stream failed: ", package_only},
      {"package signed by another key", [&] {
         publish(archive);
         channel_->serve(package_path("0.2.0") + ".sig", channel_->sign(archive, "b"));
       }, "Update signature verification failed: The signature was created with a different key than the one provided",
       package_only},
      {"package signature missing", [&] {
         publish(archive);
         channel_->serve(package_path("0.2.0") + ".sig", LocalChannel::Route{.status = 404});
       }, "Package signature request failed: HTTP status 404 Not Found", package_only},
      {"digest differs from the manifest", [&] {
         publish(archive);
         // Package and signature stay valid here; only the digest in the manifest is wrong, so the
         // signature check passes and the digest check has to catch it.
         channel_->serve_manifest(channel_->manifest("0.2.0", archive.size(), std::string(64, 'e')).dump());
       }, "Downloaded package does not match its signed manifest", package_only},
      {"staging refuses the archive", [&] {
         std::vector<test_zip::Item> items = testing::package_items(content);
         items.push_back({.name = "payload/extra.so", .data = "x"});
         // The archive is correctly signed and described, so the refusal comes from the entry list
         // itself. No payload folder is left, not even for the permitted entries.
         publish(test_zip::build(items).bytes);
       }, "Update archive contains an unsupported entry: payload/extra.so", package_only},
      {"running app unknown", [&] {
         publish(archive);
         // The executable's path is needed only after staging, so the unpacked payload remains but
         // neither journal nor bootstrap copy has been written.
         app_->exe = std::unexpected(std::string("No such file or directory"));
       }, "Cannot locate the running app: No such file or directory",
       {"", "package.json", "payload", "payload/kvt_updater.exe", "payload/nuvrel_log_analyzer.exe", "update.kvtupdate"}},
      {"bootstrap cannot be executed", [&] {
         PackageContent broken = content;
         // The literal is split because E is a hex digit and would be read as part of \x7F. The
         // result is 1 + 18 = 19 bytes: an ELF mark without a valid header, which the system
         // refuses to execute.
         broken.updater = std::string("\x7F" "ELF but not really", 19);
         publish(testing::package_archive(broken));
       }, "Cannot start updater: Exec format error",
       {"", "journal.json", "kvt_updater.bootstrap.exe", "package.json", "payload", "payload/kvt_updater.exe",
        "payload/nuvrel_log_analyzer.exe", "update.kvtupdate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    channel_->reset();
    // session() expects at most one folder, so the previous case's data must go first.
    fs::remove_all(tmp_.path() / "data");
    app_ = std::make_shared<FakeApp>();
    app_->data_dir = tmp_.path() / "data";
    app_->exe = tmp_.path() / "bin" / "nuvrel_log_analyzer.exe";
    app_->channel = channel_->channel();
    // The setup runs last because it changes the channel and app prepared just above.
    c.setup();
    const CommandOutcome outcome = install(c.expected);
    ASSERT_FALSE(outcome.has_value());
    if (c.error.ends_with(": "))
      EXPECT_TRUE(outcome.error().starts_with(c.error)) << outcome.error();
    else
      EXPECT_EQ(outcome.error(), c.error);
    EXPECT_TRUE(app_->exit_requests.empty()) << "the application keeps running";

    std::vector<std::string> left;
    if (const fs::path folder = session(); !folder.empty()) {
      left.push_back("");
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        left.push_back(fs::relative(entry.path(), folder).string());
      // Directory iteration has no fixed order, so the names are sorted as in the table, where ""
      // comes first and "payload" precedes its files.
      std::sort(left.begin(), left.end());
    }
    EXPECT_EQ(left, c.left);
    for (const std::string& path : channel_->requests())
      EXPECT_TRUE(path.starts_with("/kvt/releases/") || path.starts_with("/kvt/channels/")) << path;
    // This matters most for the body that is too long: its surplus byte must not appear in a
    // progress event.
    for (const json& event : progress())
      EXPECT_LE(event["received"].get<std::uint64_t>(), event["total"].get<std::uint64_t>()) << "no event past the size";
    // This check and the next are chosen by error text, so a changed text in the table has to be
    // changed here too. The surplus must not reach the disk.
    if (c.error == "Update download exceeded its signed size") {
      EXPECT_LE(fs::file_size(session() / "update.kvtupdate"), archive.size());
    }
    if (c.error == "Update download is incomplete") {
      // The partial download is kept, with each received byte written out.
      EXPECT_EQ(fs::file_size(session() / "update.kvtupdate"), archive.size() - 1);
    }
  }
}

}  // namespace
}  // namespace nuvrel
