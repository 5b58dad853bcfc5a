#include "updater/transaction.h"

#include <array>
#include <thread>

#include "platform/durable_file.h"
#include "platform/file.h"
#include "update_security/encoding.h"
#include "update_security/update_security.h"
#include "updater/updater.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(200);

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::unexpected<std::string> fail(std::string_view context, std::string_view cause) {
  return std::unexpected(std::string(context) + ": " + std::string(cause));
}

std::string cannot_move(const fs::path& from, const fs::path& to, std::string_view cause) {
  return "Cannot move " + from.string() + " to " + to.string() + ": " + std::string(cause);
}

// Whether the path's own metadata can be read (a link is not followed).
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

struct SwapPair {
  std::string_view name;
  fs::path target;
};

// The two executables, in the order of the swap and of the rollback.
std::array<SwapPair, 2> swap_list(const UpdateJournal& journal) {
  return {SwapPair{APPLICATION_EXE, journal.application_path},
          SwapPair{UPDATER_EXE, journal.install_dir / UPDATER_EXE}};
}

fs::path rollback_folder(const UpdateJournal& journal) { return journal.staging_dir / "rollback"; }

fs::path staged_executable(const UpdateJournal& journal, std::string_view name) {
  return journal.staging_dir / "payload" / name;
}

std::expected<void, std::string> write_phase(UpdateJournal& journal, UpdatePhase phase, const fs::path& path) {
  journal.phase = phase;
  return write_update_journal(journal, path);
}

// Steps 3 to 7: the journal and the staged files, read again under the lock.
std::expected<UpdateJournal, std::string> recheck(const fs::path& journal_path) {
  auto bytes = platform::read_file(journal_path, UPDATE_RECORD_MAX_BYTES);
  if (!bytes) return fail("Cannot read update journal", bytes.error());
  auto journal = update_journal_from_json(*bytes);
  if (!journal) return fail("Cannot decode update journal", journal.error());
  if (auto valid = validate_journal(*journal); !valid) return fail(valid.error());
  if (journal->phase != UpdatePhase::prepared) return fail("Update transaction is not prepared");

  auto manifest_bytes = platform::read_file(journal->staging_dir / "package.json", UPDATE_RECORD_MAX_BYTES);
  if (!manifest_bytes) return fail("Cannot re-read staged package manifest", manifest_bytes.error());
  auto manifest = package_manifest_from_json(*manifest_bytes);
  if (!manifest) return fail("Cannot decode staged package manifest", manifest.error());
  // The manifest check admits exactly the two payload paths, so the joined paths stay in the staging folder.
  if (auto valid = validate_package_manifest(*manifest, journal->target_version); !valid) return fail(valid.error());
  for (const UpdatePackageFile& file : manifest->files) {
    auto digest = hash_file_sha256(journal->staging_dir / file.path);
    if (!digest) return fail(digest.error());
    if (!digest_matches(*digest, file.size, file.sha256))
      return fail("Staged payload changed after verification: " + file.path);
  }
  return std::move(*journal);
}

// Step 9.2 for one pair: the staged executable, given the target's mode, renamed over the target.
std::expected<void, std::string> move_into_place(const fs::path& staged, const fs::path& target, InstallFiles& files) {
  std::error_code ec;
  const fs::file_status installed = fs::status(target, ec);
  if (!ec && fs::exists(installed)) {
    fs::permissions(staged, installed.permissions() & fs::perms::mask, fs::perm_options::replace, ec);
    if (ec) return fail(cannot_move(staged, target, ec.message()));
  }
  return files.move(staged, target);
}

}  // namespace

std::expected<void, std::string> InstallFiles::keep(const fs::path& target, const fs::path& copy) {
  std::error_code ec;
  fs::remove(copy, ec);  // a copy left by an earlier run
  if (ec) return fail("Cannot remove " + copy.string() + ": " + ec.message());
  fs::create_hard_link(target, copy, ec);
  if (ec) {
    // No hard link across file systems, or on a file system without them: a copy, on the disk before the
    // target is replaced.
    ec.clear();
    fs::copy_file(target, copy, fs::copy_options::none, ec);
    if (ec) return fail(cannot_move(target, copy, ec.message()));
    auto file = platform::DurableFile::open_for_reading(copy);
    auto synced = file ? file->sync() : std::expected<void, std::string>(std::unexpected(file.error()));
    if (!synced) return fail(cannot_move(target, copy, synced.error()));
  }
  if (auto synced = platform::sync_folder(copy.parent_path()); !synced)
    return fail(cannot_move(target, copy, synced.error()));
  return {};
}

std::expected<void, std::string> InstallFiles::move(const fs::path& from, const fs::path& to) {
  return move_replacing(from, to);
}

std::expected<void, std::string> move_replacing(const fs::path& from, const fs::path& to) {
  // rename replaces the target in one step: there is no moment without a file at `to`.
  if (auto renamed = platform::rename_replacing(from, to); !renamed) return fail(cannot_move(from, to, renamed.error()));
  return {};
}

std::expected<void, std::string> roll_back_installation(UpdateJournal& journal, const fs::path& journal_path,
                                                        InstallFiles& files) {
  for (const SwapPair& pair : swap_list(journal)) {
    const fs::path copy = rollback_folder(journal) / pair.name;
    if (!metadata_readable(copy)) continue;
    if (auto moved = files.move(copy, pair.target); !moved) return moved;
    // When the target was never replaced, the copy is a link to it and the rename did nothing.
    std::error_code ec;
    fs::remove(copy, ec);
  }
  return write_phase(journal, UpdatePhase::rolled_back, journal_path);
}

std::expected<void, std::string> run_update_transaction(const fs::path& journal_path, const LaunchStep& launch,
                                                        const ConfirmStep& confirm) {
  InstallFiles files;
  return run_update_transaction(journal_path, launch, confirm, files);
}

std::expected<void, std::string> run_update_transaction(const fs::path& journal_path, const LaunchStep& launch,
                                                        const ConfirmStep& confirm, InstallFiles& files) {
  fs::path lock_path = journal_path;
  lock_path.replace_extension(".lock");
  // Held until this function returns, on every way out; closing the file releases it.
  auto lock = platform::FileLock::open(lock_path);
  if (!lock) return fail("Cannot open updater lock", lock.error());
  if (!lock->try_lock_exclusive()) return fail("Another update transaction is already running");

  auto checked = recheck(journal_path);
  if (!checked) return fail(checked.error());
  UpdateJournal& journal = *checked;

  std::error_code ec;
  fs::create_directories(rollback_folder(journal), ec);
  if (ec) return fail("Cannot create rollback folder", ec.message());

  bool moved_any = false;
  for (const SwapPair& pair : swap_list(journal)) {
    if (metadata_readable(pair.target)) {
      if (auto kept = files.keep(pair.target, rollback_folder(journal) / pair.name); !kept) {
        // Keeping changes no target, so before the first move nothing needs undoing; after it, the
        // installation would stay half new with a journal that can never be run again.
        if (moved_any) (void)roll_back_installation(journal, journal_path, files);
        return kept;
      }
    }
    if (auto moved = move_into_place(staged_executable(journal, pair.name), pair.target, files); !moved) {
      (void)roll_back_installation(journal, journal_path, files);
      return moved;
    }
    moved_any = true;
  }
  if (auto written = write_phase(journal, UpdatePhase::swapped, journal_path); !written) return written;

  if (auto launched = launch(journal); !launched) {
    if (auto restored = roll_back_installation(journal, journal_path, files); !restored) return restored;
    return launched;
  }
  if (auto written = write_phase(journal, UpdatePhase::launched, journal_path); !written) return written;

  if (!confirm(journal)) {
    if (auto restored = roll_back_installation(journal, journal_path, files); !restored) return restored;
    return fail("The updated app did not confirm startup; the previous version was restored");
  }
  if (auto written = write_phase(journal, UpdatePhase::confirmed, journal_path); !written) return written;
  fs::remove_all(rollback_folder(journal), ec);  // a folder left behind does no harm
  return {};
}

std::expected<platform::ChildProcess, std::string> spawn_updated_app(const UpdateJournal& journal) {
  auto process = platform::ChildProcess::spawn(
      journal.application_path, {"--update-session", journal.session_id, "--update-version", journal.target_version,
                                  "--update-confirmation", journal.confirmation_path.string()});
  if (!process) return fail("Cannot start the updated app", process.error());
  return process;
}

std::expected<void, std::string> launch_updated_app(StartedApp& slot, const UpdateJournal& journal) {
  auto process = spawn_updated_app(journal);
  if (!process) return fail(process.error());
  slot.process.reset();
  slot.process.emplace(std::move(*process));
  return {};
}

bool confirm_updated_app(StartedApp& slot, const UpdateJournal& journal, std::chrono::milliseconds limit) {
  if (!slot.process) return false;
  if (wait_for_confirmation(journal, *slot.process, limit)) return true;
  slot.process->kill();
  slot.process->wait();
  return false;
}

bool wait_for_confirmation(const UpdateJournal& journal, platform::ChildProcess& process,
                           std::chrono::milliseconds limit) {
  const std::string expected = journal.session_id + ":" + journal.target_version;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The process first: a start that wrote the file and ended within one interval does not count.
    if (process.has_ended()) return false;
    auto text = platform::read_file(journal.confirmation_path, UPDATE_RECORD_MAX_BYTES);
    if (text && !utf8_error(*text) && trim_unicode_white_space(*text) == expected) return true;
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

}  // namespace nuvrel
