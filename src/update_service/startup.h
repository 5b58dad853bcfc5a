// The start that completes an update: the updater starts the new application with "--update-session",
// "--update-version" and "--update-confirmation"; the application recognises them and, once its interface
// is up, confirms the start by creating the confirmation file. A build confirms only a session naming its
// own version.
//
// Nothing is cached: every call reads the arguments again. Callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update_security/records.h"

namespace nuvrel {

struct PendingUpdateStartup {
  std::string session_id;
  std::string target_version;
  std::filesystem::path confirmation_path;
  bool operator==(const PendingUpdateStartup&) const = default;
};

// From `arguments` (the program's own path first): for each option, the argument right after its first
// occurrence, whatever it holds. None unless all three have one. An argument that is not UTF-8 text is
// never an option, and a value that is not text gives none; it never stops anything.
std::optional<PendingUpdateStartup> pending_startup_from_args(std::span<const std::string> arguments);

// The answer of `pending_update_startup`: the session and version of the pending start, or none.
std::optional<PendingUpdateStartupDto> pending_update_startup(std::span<const std::string> arguments);

// Confirms the pending start of `arguments` for `session_id` on a build of `own_version`: creates the
// confirmation file new with "{session}:{version}", no line end, synced. Errors: "The app was not started by
// an update transaction", "Update startup identity does not match this build", the texts of
// `write_new_file_synced` (also when the file exists).
std::expected<void, std::string> confirm_update_startup(std::span<const std::string> arguments,
                                                        std::string_view session_id, std::string_view own_version);

}  // namespace nuvrel
