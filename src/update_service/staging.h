// Staging: turns a downloaded, verified update package (a ZIP archive) into what the updater installs. The
// archive may hold only "package.json", the folder entry "payload/" and the two executables in it; the
// package manifest is checked and stored anew, and each executable is extracted and checked against the size
// and SHA-256 the manifest declares.
//
// Writes only inside the staging folder: `package.json` (created new, synced) and `payload/` with the two
// executables (created new, mode 0755, not synced). Nothing is removed on failure. Synchronous; closes
// every file before it returns; callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "logcore/zip.h"

namespace nuvrel {

inline constexpr std::string_view PACKAGE_MANIFEST_NAME = "package.json";
inline constexpr std::string_view PAYLOAD_FOLDER = "payload";
inline constexpr std::string_view APPLICATION_EXECUTABLE = "nuvrel_log_analyzer.exe";
inline constexpr std::string_view UPDATER_EXECUTABLE = "kvt_updater.exe";
// Only this much of the archive's package.json is ever inflated.
inline constexpr std::uint64_t MAX_PACKAGE_MANIFEST_BYTES = 1u << 20;

// Stages `package` into `staging_dir` for `expected_version`. Errors, first failure wins: "Cannot open update
// package: {e}", "Invalid update archive: {e}", "Cannot inspect update archive: {e}" (also an encrypted entry
// or a method the reader cannot read), the texts of `validate_archive_path`, "Update archive contains an
// unsupported entry: {name}" (a repeated, unknown, folder or symbolic-link entry), "Update archive is
// missing package.json", "Cannot read package manifest: {e}", "Invalid package manifest: {e}", the texts of
// `validate_package_manifest`, "Cannot prepare update payload: {e}", the texts of `write_new_file_synced`,
// "Missing {path}", "Cannot create {target}: {e}", "Cannot extract {path}: {e}", "Extracted payload size is
// invalid: {path}", the texts of `hash_file_sha256`, "Extracted payload verification failed: {path}".
std::expected<void, std::string> stage_update_package(const std::filesystem::path& package,
                                                      const std::filesystem::path& staging_dir,
                                                      std::string_view expected_version);

// Checks one entry name (backslashes already turned into "/") by the path rules of Windows, so that a name
// is refused wherever the package is installed. Errors: "Archive path is empty or absolute" (empty, a drive
// letter with ":" and a separator, or two leading separators: a network or device path), "Archive path
// contains traversal or a platform prefix" (one leading separator, a leading ".", a ".." anywhere, or a drive
// letter and ":" without a separator). Empty and inner "." components are ignored.
std::expected<void, std::string> validate_archive_path(std::string_view name);

// The stored name of the first entry, in archive order, whose name with backslashes turned into "/" is
// exactly `wanted`; none when there is no such entry.
std::optional<std::string_view> find_payload_entry(std::span<const ZipEntry> entries, std::string_view wanted);

}  // namespace nuvrel
