// The update transaction: under an exclusive lock on the journal it re-reads and re-checks the journal and
// the staged files, swaps both executables (keeping the installed ones in the rollback folder), starts the
// updated application and waits for it to confirm its start; then it commits, or restores the previous
// executables. Each phase it reaches is written to the journal.
//
// The swap never leaves a target missing: the installed executable is first kept in `rollback/` (a hard
// link, or a copy where the file system has none), then the staged one is renamed over it, which replaces
// it in one step; a rollback renames the kept one back over the new one the same way. A staged executable
// takes on the mode of the file it replaces.
//
// One thread; the lock is held from the start to every way out, the confirmation wait and any rollback
// included, and is never inherited by the started application.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/process_control.h"
#include "update_security/records.h"

namespace nuvrel {

// The launch step (nothing or an error text) and the confirmation step (whether the start was confirmed).
using LaunchStep = std::function<std::expected<void, std::string>(const UpdateJournal&)>;
using ConfirmStep = std::function<bool(const UpdateJournal&)>;

// The file operations of the swap and the rollback, one virtual call each, so that a test can fail them or
// stop the process between them. The defaults are the real ones.
class InstallFiles {
 public:
  virtual ~InstallFiles() = default;
  // Keeps `target` as `copy` (replacing an older copy): a hard link, else a copy with its mode, synced.
  // Error: "Cannot move {target} to {copy}: {e}".
  virtual std::expected<void, std::string> keep(const std::filesystem::path& target,
                                                const std::filesystem::path& copy);
  // `move_replacing`, below.
  virtual std::expected<void, std::string> move(const std::filesystem::path& from, const std::filesystem::path& to);
};

// The steps, in order; the first failure returns its text. Before the swap nothing is changed: "Cannot open
// updater lock: {e}", "Another update transaction is already running", "Cannot read update journal: {e}",
// "Cannot decode update journal: {e}", the texts of `validate_journal`, "Update transaction is not prepared"
// (a phase other than prepared), "Cannot re-read staged package manifest: {e}", "Cannot decode staged
// package manifest: {e}", the texts of `validate_package_manifest` and `hash_file_sha256`, "Staged payload
// changed after verification: {path}", "Cannot create rollback folder: {e}". Then: a failed keep returns its
// text, after a rollback when an executable was moved in already; a failed move into place rolls back and
// returns the move's text; journal writes return
// `write_update_journal`'s text; a failed launch rolls back and returns its text (or the rollback's); no
// confirmation rolls back: "The updated app did not confirm startup; the previous version was restored" (or
// the rollback's text). Confirmed: phase confirmed, the rollback folder removed (a failure there ignored).
std::expected<void, std::string> run_update_transaction(const std::filesystem::path& journal_path,
                                                        const LaunchStep& launch, const ConfirmStep& confirm);
std::expected<void, std::string> run_update_transaction(const std::filesystem::path& journal_path,
                                                        const LaunchStep& launch, const ConfirmStep& confirm,
                                                        InstallFiles& files);

// Renames `from` to `to`, replacing `to` in one step (never across file systems).
// Error: "Cannot move {from} to {to}: {e}".
std::expected<void, std::string> move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves each kept executable back over its target, then writes phase rolledBack. A pair without a kept copy
// is skipped (its new file stays). The first failed move returns its text at once, the journal unwritten.
std::expected<void, std::string> roll_back_installation(UpdateJournal& journal,
                                                        const std::filesystem::path& journal_path,
                                                        InstallFiles& files);

// The updated application, once started; owned by the entry, lent to the two steps below.
struct StartedApp {
  std::optional<platform::ChildProcess> process;
};

// Starts applicationPath with "--update-session" sessionId "--update-version" targetVersion
// "--update-confirmation" confirmationPath. Error: "Cannot start the updated app: {e}".
std::expected<platform::ChildProcess, std::string> spawn_updated_app(const UpdateJournal& journal);

// `spawn_updated_app`, the process kept in `slot`.
std::expected<void, std::string> launch_updated_app(StartedApp& slot, const UpdateJournal& journal);

// Waits up to `limit` for the confirmation; without one, ends the process in the slot and waits for its end.
bool confirm_updated_app(StartedApp& slot, const UpdateJournal& journal,
                         std::chrono::milliseconds limit = std::chrono::seconds(45));

// Polls every 200 ms until `limit`: not confirmed as soon as the process has ended (looked at before the
// file in every pass); confirmed when the confirmation file, trimmed of white space, is exactly
// "{sessionId}:{targetVersion}". The file is only ever read.
bool wait_for_confirmation(const UpdateJournal& journal, platform::ChildProcess& process,
                           std::chrono::milliseconds limit);

}  // namespace nuvrel
