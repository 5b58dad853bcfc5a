/*
 * Reads the three update options from the program's arguments and, on request, creates the file
 * that confirms the start. Both public answers go through the same parse, so they agree on whether
 * an update is pending.
 */
#include "update_service/startup.h"

#include "update_security/encoding.h"
#include "update_security/update_security.h"

namespace nuvrel {
namespace {

bool is_text(const std::string& argument) { return !utf8_error(argument).has_value(); }

// The argument after the first one equal to `option`; none when absent, last, or not text.
std::optional<std::string> value_of(std::span<const std::string> arguments, std::string_view option) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != option || !is_text(arguments[i])) continue;
    // Only the first occurrence counts: if it has no usable value, a later one is not tried. The
    // value may itself look like an option.
    if (i + 1 == arguments.size() || !is_text(arguments[i + 1])) return std::nullopt;
    return arguments[i + 1];
  }
  return std::nullopt;
}

}  // namespace

std::optional<PendingUpdateStartup> pending_startup_from_args(std::span<const std::string> arguments) {
  auto session = value_of(arguments, "--update-session");
  if (!session) return std::nullopt;
  auto version = value_of(arguments, "--update-version");
  if (!version) return std::nullopt;
  auto confirmation = value_of(arguments, "--update-confirmation");
  if (!confirmation) return std::nullopt;
  return PendingUpdateStartup{std::move(*session), std::move(*version), std::filesystem::path(*confirmation)};
}

std::optional<PendingUpdateStartupDto> pending_update_startup(std::span<const std::string> arguments) {
  auto pending = pending_startup_from_args(arguments);
  if (!pending) return std::nullopt;
  // Passes on the session and version only; the confirmation path stays behind.
  return PendingUpdateStartupDto{std::move(pending->session_id), std::move(pending->target_version)};
}

std::expected<void, std::string> confirm_update_startup(std::span<const std::string> arguments,
                                                        std::string_view session_id, std::string_view own_version) {
  auto pending = pending_startup_from_args(arguments);
  if (!pending) return std::unexpected(std::string("The app was not started by an update transaction"));
  // Both are compared as exact text before anything is written, so "1.2.0" does not match
  // "1.2.0+1".
  if (pending->session_id != session_id || pending->target_version != own_version)
    return std::unexpected(std::string("Update startup identity does not match this build"));
  // Session "s1" and version "1.2.0" give "s1:1.2.0". A second confirmation fails because the file
  // already exists.
  return write_new_file_synced(pending->confirmation_path, pending->session_id + ":" + pending->target_version);
}

}  // namespace nuvrel
