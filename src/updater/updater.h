// The updater program kvt_updater.exe: it installs an update that the application has downloaded, verified
// and staged. It reads the journal named on its command line, checks it, waits for the application to end,
// runs the update transaction (transaction.h) and reports the outcome: exit code 0 and nothing shown, or
// exit code 1 after one error message.
//
// Links the update-security module and the platform layer only. One thread, synchronous throughout.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update_security/records.h"

namespace nuvrel {

inline constexpr std::string_view UPDATER_CAPTION = "NUVREL Log Analyzer Updater";
inline constexpr std::string_view APPLICATION_EXE = "nuvrel_log_analyzer.exe";
inline constexpr std::string_view UPDATER_EXE = "kvt_updater.exe";

// Set in the environment of tests that run the real program: failures then go to standard error only, since
// nobody is there to close a dialog.
inline constexpr const char* NO_ERROR_DIALOG_VARIABLE = "NUVREL_NO_ERROR_DIALOG";

struct UpdaterOptions {
  bool error_dialog = true;                                        // off: standard error only
  std::chrono::milliseconds confirmation_limit = std::chrono::seconds(45);
};

// The program: `arguments` is the command line, the program path first. Finds the first "--journal" (exact,
// case-sensitive) and takes the argument after it as the journal path, unchanged; reads, decodes and checks
// the journal, waits for its `parentPid` to end, runs the transaction. Returns the exit code: 0 on success;
// 1 after `show_error_box` with the first failure's text: "Missing --journal argument", "Missing journal
// path", "Cannot read update journal: {e}", "Cannot decode update journal: {e}", a text of `validate_journal`,
// or the transaction's text.
int updater_main(std::span<const std::string> arguments, const UpdaterOptions& options = {});

// Checks, in this order, the first failure deciding (touches no file):
//   "Invalid update journal identity": schema not exactly "zarn.kvt.update-journal.v1", or an empty
//     sessionId or targetVersion;
//   "Update journal paths are not safely scoped": a path with a ".." component, installDir or stagingDir not
//     absolute, confirmationPath not inside (or equal to) stagingDir, or applicationPath's parent not
//     installDir;
//   "Installed KVT executable name is not accepted": applicationPath's file name is not exactly
//     "nuvrel_log_analyzer.exe";
//   "Staged payload escaped its update directory": a staged payload path outside stagingDir.
// Paths are compared component by component, as written: repeated and trailing "/" and "." components do not
// count; nothing is looked up on disk.
std::expected<void, std::string> validate_journal(const UpdateJournal& journal);

// Waits for the application's process to end: 500 ms per wait, 20 s in all, then goes on regardless. Returns
// at once when the process cannot be watched (ended, no such process, id 0 or above INT_MAX).
void wait_for_parent_exit(std::uint32_t pid);

// Writes "kvt_updater: {text}" to standard error, then, with `dialog` and a display, shows the text in an
// error message box captioned UPDATER_CAPTION and returns when it is closed.
void show_error_box(std::string_view text, bool dialog = true);

}  // namespace nuvrel
