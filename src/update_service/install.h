// The install: fetches and checks the channel manifest once more, downloads the package it names into a
// new staging folder while reporting progress, verifies its signature, size and SHA-256, stages it, writes
// the update journal, starts a copy of the staged updater and asks the application to end with code 0.
//
// Each call is one update session with a folder of its own under "{local data}/updates/{session id}";
// nothing is ever removed, whatever step fails. Runs synchronously on the calling thread (it waits on the
// network); shares nothing with other calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update_security/records.h"
#include "update_service/channel.h"

namespace nuvrel {

// Packages above this are refused before anything is downloaded.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 256u << 20;
// Free space kept beyond twice the package: the staged copy and the updater's rollback copy.
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 64u << 20;

// What the install needs of the running application.
class InstallHost {
 public:
  virtual ~InstallHost() = default;
  // The per-user local application-data folder of the application (it holds "updates").
  virtual std::expected<std::filesystem::path, std::string> local_data_dir() const = 0;
  // The running executable's full path.
  virtual std::expected<std::filesystem::path, std::string> executable_path() const = 0;
  // Free bytes of the volume holding `folder`.
  virtual std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& folder) const = 0;
  // Sends one "kvt-update-progress" event; delivery is not reported.
  virtual void emit_progress(const UpdateProgressDto& progress) const = 0;
  // Asks the application to end with `code`; returns at once.
  virtual void request_exit(int code) const = 0;
};

// "{process id}-{milliseconds since 1970}", 0 milliseconds for a clock before 1970.
std::string make_session_id(std::uint32_t process_id, std::chrono::system_clock::time_point now);

// Twice `size` plus FREE_SPACE_MARGIN, each step saturating at the unsigned 64-bit maximum.
std::uint64_t free_space_needed(std::uint64_t size);

// "kvt_updater.bootstrap.exe": the updater's file name with ".exe" replaced by ".bootstrap.exe".
std::string bootstrap_updater_file_name();

// Installs the version `expected_version` that the user was offered. On success it has already asked the
// host to end the application. Errors, first failure wins: the texts of `fetch_verified_manifest`; "No update
// is available on the channel"; "The update channel changed; check again before installing"; "unknown path"
// (no local data folder); "Cannot create update staging folder: {e}"; "Update package size is outside the
// accepted range"; "Cannot check free disk space: {e}"; "Not enough free disk space for update and
// rollback"; "Cannot initialize update client: {e}"; "Update download failed: {e}"; "Update download
// request failed: {e}" (a status from 300 to 599: a redirect is refused); "Update server reported an
// unexpected package length"; "Cannot create staged package: {e}"; "Update stream failed: {e}" (also a
// stalled transfer); "Update download exceeded its signed size"; "Cannot write staged package: {e}";
// "Cannot sync staged package: {e}"; "Update download is incomplete"; "Cannot download package signature:
// {e}"; "Package signature request failed: {e}"; "Cannot read package signature: {e}" (also a body over 64
// KiB); "Cannot read staged package: {e}"; the texts of `verify_update_signature`;
// "Downloaded package does not match its signed manifest"; the texts of `stage_update_package`; "Cannot
// locate the running app: {e}"; "The running app has no install directory"; the texts of
// `write_update_journal`; "Cannot prepare updater process: {e}"; "Cannot start updater: {e}".
std::expected<void, std::string> download_and_install(const UpdateChannel& channel, const InstallHost& host,
                                                      std::string_view expected_version);

}  // namespace nuvrel
