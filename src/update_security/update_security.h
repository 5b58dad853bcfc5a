// The operations on which the trust of an update rests: the check of a detached minisign signature against
// the update public key, the size and SHA-256 of a file, the creation of a file that must not exist yet,
// the acceptance test of a package manifest and the writing of the update journal.
//
// Plain synchronous functions without state: each blocks for its file work, returns its result or one line
// of English error text, and closes every file it opened before it returns. None retries, logs or asks.
// Callable from any thread; two writers of one journal are not guarded against (the application writes it
// before it starts the updater, the updater only under its journal lock).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "update_security/records.h"

namespace nuvrel {

// Checks `signature_text` (the body of a channel ".sig" file: base64 of a minisign signature, optionally
// after a UTF-8 byte-order mark and surrounded by white space) for `signed_bytes`, exactly as they were
// signed, under the build's update public key (`UPDATE_PUBLIC_KEY`). Only prehashed signatures are accepted:
// Ed25519 over the BLAKE2b-512 digest of the bytes, and the global signature over the signature and the
// trusted comment. Errors, first failure wins:
//   "Update public key is not configured for this build"  (before the signature is looked at)
//   "Invalid embedded update public key: {e}"
//   "Invalid base64 update signature: {e}"      {e}: see decode_base64_strict (encoding.h)
//   "Invalid UTF-8 update signature: {e}"       {e}: see utf8_error (encoding.h)
//   "Invalid update signature: {e}"             {e}: "Invalid encoding in minisign data" or "This signature
//                                               algorithm is not supported by this implementation"
//   "Update signature verification failed: {e}"  {e}: "The signature was created with a different key than
//                                               the one provided", "Unexpected signature algorithm" (a legacy
//                                               signature) or "The signature verification failed"
std::expected<void, std::string> verify_update_signature(std::string_view signed_bytes,
                                                         std::string_view signature_text);

// The same check under `public_key` (a minisign public key's 56-character base64 text; empty or white space
// only: not configured) instead of the build's key.
std::expected<void, std::string> verify_update_signature_with_key(std::string_view public_key,
                                                                  std::string_view signed_bytes,
                                                                  std::string_view signature_text);

struct FileDigest {
  std::uint64_t size = 0;  // bytes actually read
  std::string sha256;      // 64 lower-case hexadecimal digits
  bool operator==(const FileDigest&) const = default;
};

// The size and SHA-256 of `bytes`.
FileDigest digest_of(std::string_view bytes);

// Whether `digest` is of `size` bytes with the SHA-256 `sha256` (hexadecimal digits, either case).
bool digest_matches(const FileDigest& digest, std::uint64_t size, std::string_view sha256);

// Whether `text` is a SHA-256 in hexadecimal: 64 digits, either case.
bool is_sha256_hex(std::string_view text);

// Reads the file through one 128 KiB buffer (constant memory whatever its size) and returns its size and
// SHA-256. Errors: "Cannot open {path}: {e}", "Cannot hash {path}: {e}".
std::expected<FileDigest, std::string> hash_file_sha256(const std::filesystem::path& path);

// Creates `path`, which must not exist, writes `bytes` and flushes data and metadata to the disk. An
// existing file is never changed; after a failed write or flush the partial file stays. Errors:
// "Refusing to overwrite {path}: {e}" (exists, folder missing, access denied ...), "Cannot write {path}: {e}",
// "Cannot sync {path}: {e}".
std::expected<void, std::string> write_new_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Accepts a package manifest for `expected_version`: schema, product and version byte for byte; exactly two
// files; "payload/nuvrel_log_analyzer.exe", then "payload/kvt_updater.exe", each present (the first entry
// of that path counts) with a size above 0 and a 64-digit hexadecimal SHA-256 (either case). Errors, first
// failure wins: "Update package identity is not accepted", "Update package must contain exactly two payload
// files", "Update package is missing payload/{name}", "Invalid metadata for {path}".
std::expected<void, std::string> validate_package_manifest(const UpdatePackageManifest& manifest,
                                                           std::string_view expected_version);

// Writes the journal (pretty JSON) to `journal_path` through "<journal_path with extension json.tmp>": the
// temporary file is written and flushed to the disk, renamed over the journal, and the folder flushed, so
// that after a crash at any point the journal is the old one or the new one, whole. A failure leaves the
// old journal in place (or, after the rename, the new one), and the temporary file may stay. Errors:
// "Cannot encode update journal: {e}" (a path that is not UTF-8), "Cannot write update journal: {e}",
// "Cannot commit update journal: {e}" (rename, or flushing the folder after it).
std::expected<void, std::string> write_update_journal(const UpdateJournal& journal,
                                                      const std::filesystem::path& journal_path);

}  // namespace nuvrel
