// The update records shared by the application and the updater: the channel manifest and its package
// description, the package's own manifest and its files, the update journal and its phase, the progress
// event's payload and the answer of `pending_update_startup`; with their strict readers and their writers.
//
// Reading is strict and checks shape and types only (what the values must be is the callers' business):
// exactly one JSON value in UTF-8, white space around it allowed, no byte-order mark skipped; a record in
// object form (any member order, every key exactly once, no other key) or in array form (the fields in
// order); integers without sign, fraction or exponent. Reading stops at the first fault and returns one line:
// the cause, " at line {line} column {column}", where the column counts the bytes of that line up to and
// including the last byte read. Inputs larger than `UPDATE_RECORD_MAX_BYTES` are refused unread. The reader
// follows the records' shape, so its nesting depth is that of the records (three levels) whatever the input.
//
// Writing puts every field in declaration order. Compact: no white space. Pretty: two-space indentation, one
// member per line, single line feeds, no line break after the closing brace.
//
// The records are plain values; every function is pure and callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvrel {

inline constexpr std::string_view UPDATE_MANIFEST_SCHEMA = "zarn.kvt.update-manifest.v1";
inline constexpr std::string_view UPDATE_PACKAGE_SCHEMA = "zarn.kvt.update-package.v1";
inline constexpr std::string_view UPDATE_JOURNAL_SCHEMA = "zarn.kvt.update-journal.v1";
inline constexpr std::string_view UPDATE_PRODUCT = "nuvrel-log-analyzer";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "kvt-update-progress";

// Real records are a few KiB; the channel manifest's body is capped at 1 MiB before it gets here.
inline constexpr std::size_t UPDATE_RECORD_MAX_BYTES = 1u << 20;

// The package description inside the channel manifest. JSON keys: url, size, sha256, signatureUrl.
struct UpdateArtifact {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature_url;
  bool operator==(const UpdateArtifact&) const = default;
};

// The signed channel manifest `latest.json`. JSON keys: schema, product, channel, version, publishedAt,
// minimumUpdaterVersion, releaseNotes, package.
struct UpdateManifest {
  std::string schema;
  std::string product;
  std::string channel;
  std::string version;
  std::string published_at;  // passed on, never interpreted
  std::string minimum_updater_version;
  std::string release_notes;
  UpdateArtifact package;
  bool operator==(const UpdateManifest&) const = default;
};

// One payload file of a package. JSON keys: path, size, sha256.
struct UpdatePackageFile {
  std::string path;  // archive path, "payload/" + file name
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const UpdatePackageFile&) const = default;
};

// The package's `package.json`, and its copy in the staging folder. JSON keys: schema, product, version,
// files.
struct UpdatePackageManifest {
  std::string schema;
  std::string product;
  std::string version;
  std::vector<UpdatePackageFile> files;
  bool operator==(const UpdatePackageManifest&) const = default;
};

// How far an update transaction has come. JSON names: "prepared", "swapped", "launched", "confirmed",
// "rolledBack".
enum class UpdatePhase { prepared, swapped, launched, confirmed, rolled_back };

// `journal.json` in the staging folder. JSON keys: schema, sessionId, targetVersion, parentPid, installDir,
// applicationPath, stagingDir, confirmationPath, phase.
struct UpdateJournal {
  std::string schema;
  std::string session_id;  // the application's process id, "-", the Unix time in milliseconds
  std::string target_version;
  std::uint32_t parent_pid = 0;
  std::filesystem::path install_dir;
  std::filesystem::path application_path;
  std::filesystem::path staging_dir;
  std::filesystem::path confirmation_path;
  UpdatePhase phase = UpdatePhase::prepared;
  bool operator==(const UpdateJournal&) const = default;
};

// Payload of the event "kvt-update-progress". JSON keys: phase, received, total, message.
struct UpdateProgressDto {
  std::string phase;  // "downloading", "verifying", "handoff"
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string message;
  bool operator==(const UpdateProgressDto&) const = default;
};

// Answer of `pending_update_startup` when the updater started this process. JSON keys: sessionId,
// targetVersion.
struct PendingUpdateStartupDto {
  std::string session_id;
  std::string target_version;
  bool operator==(const PendingUpdateStartupDto&) const = default;
};

// ---- Reading ---------------------------------------------------------------------------------------------
//
// Each takes the whole content of one file or response. Errors (one line, ending in the position), e.g.:
// "missing field `{key}`", "duplicate field `{key}`", "unknown field `{key}`, expected one of `a`, `b`, ...",
// "invalid length {n}, expected struct {Record} with {k} elements", "invalid type: {found}, expected
// {expectation}", "invalid value: integer `{n}`, expected u32", "unknown variant `{name}`, expected one of
// `prepared`, ...", "trailing characters", "trailing comma", "expected value", and the syntax faults.

// The caller removes a leading byte-order mark first.
std::expected<UpdateManifest, std::string> update_manifest_from_json(std::string_view bytes);
std::expected<UpdatePackageManifest, std::string> package_manifest_from_json(std::string_view bytes);
std::expected<UpdateJournal, std::string> update_journal_from_json(std::string_view bytes);

// ---- Writing ---------------------------------------------------------------------------------------------

// Compact; the answer of `check_for_update`.
std::string serialize_update_manifest(const UpdateManifest& manifest);
// Pretty; the staging folder's `package.json`.
std::string serialize_update_package_manifest(const UpdatePackageManifest& manifest);
// Pretty; `journal.json`. Error "path contains invalid UTF-8 characters" when a path is not UTF-8 text.
std::expected<std::string, std::string> serialize_update_journal(const UpdateJournal& journal);
// The phase's JSON name.
std::string_view serialize_update_phase(UpdatePhase phase);
// The event name and the compact JSON payload, for the shell's event emission.
std::pair<std::string, std::string> serialize_update_progress(std::string_view event,
                                                              const UpdateProgressDto& progress);
// Compact; the answer of `pending_update_startup`.
std::string serialize_pending_update_startup(const PendingUpdateStartupDto& pending);

}  // namespace nuvrel
