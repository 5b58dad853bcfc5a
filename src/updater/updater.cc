/*
 * Turns a command line into an installed update or one error text, and shows that text in a single
 * place. The journal is read first because it names the process to wait for, and that wait comes
 * before the transaction replaces the executables. The transaction receives only the journal's
 * path and reads the file again, so the copy decoded here serves just for the early check and the
 * process id.
 */
#include "updater/updater.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/error_dialog.h"
#include "platform/file.h"
#include "platform/process_control.h"
#include "updater/transaction.h"

namespace nuvrel {
namespace {

// Reads, decodes and checks the journal; the transaction reads it again under its lock.
std::expected<UpdateJournal, std::string> read_journal(std::span<const std::string> arguments,
                                                       std::filesystem::path& journal_path) {
  const auto option = std::find(arguments.begin(), arguments.end(), "--journal");
  if (option == arguments.end()) return std::unexpected(std::string("Missing --journal argument"));
  // Stepping past the option is valid only because the end was ruled out above. The next argument
  // is taken even if it looks like another option.
  if (option + 1 == arguments.end()) return std::unexpected(std::string("Missing journal path"));
  journal_path = *(option + 1);
  auto bytes = platform::read_file(journal_path, UPDATE_RECORD_MAX_BYTES);
  if (!bytes) return std::unexpected("Cannot read update journal: " + bytes.error());
  auto journal = update_journal_from_json(*bytes);  // a byte-order mark is not removed: the reader refuses it
  if (!journal) return std::unexpected("Cannot decode update journal: " + journal.error());
  if (auto valid = validate_journal(*journal); !valid) return std::unexpected(valid.error());
  return journal;
}

}  // namespace

int updater_main(std::span<const std::string> arguments, const UpdaterOptions& options) {
  std::filesystem::path journal_path;
  // Starts out as success, so each branch below must assign it.
  std::expected<void, std::string> outcome;
  if (auto journal = read_journal(arguments, journal_path); !journal) {
    outcome = std::unexpected(journal.error());
  } else {
    wait_for_parent_exit(journal->parent_pid);
    // Both callbacks hold this slot by reference: the launch fills it and the confirmation then
    // reads it, so it must outlive the call.
    StartedApp slot;
    outcome = run_update_transaction(
        journal_path, [&](const UpdateJournal& j) { return launch_updated_app(slot, j); },
        [&](const UpdateJournal& j) { return confirm_updated_app(slot, j, options.confirmation_limit); });
    // The started application keeps running; the updater neither waits for it nor ends it.
  }
  if (outcome) return 0;
  show_error_box(outcome.error(), options.error_dialog);
  return 1;
}

void wait_for_parent_exit(std::uint32_t pid) {
  platform::wait_for_process_exit(pid, std::chrono::milliseconds(500), std::chrono::seconds(20));
}

void show_error_box(std::string_view text, bool dialog) {
  std::fprintf(stderr, "kvt_updater: %.*s\n", static_cast<int>(text.size()), text.data());
  // Flushed first, since the dialog blocks until it is closed.
  std::fflush(stderr);
  if (dialog) platform::show_error_dialog(UPDATER_CAPTION, text);
}

}  // namespace nuvrel
