// The file operations of the update-security module: digests, files created new, and the journal.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/durable_file.h"
#include "update_security/journal_steps.h"
#include "update_security/update_security.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

// One read buffer per call, reused for every read of the file.
constexpr std::size_t HASH_BLOCK = 128 * 1024;

std::unexpected<std::string> failed(std::string_view context, const fs::path& path, std::string_view cause) {
  return std::unexpected(std::string(context) + " " + path.string() + ": " + std::string(cause));
}

std::unexpected<std::string> journal_failed(std::string_view context, std::string_view cause) {
  return std::unexpected(std::string(context) + ": " + std::string(cause));
}

std::string hex_of(crypto_hash_sha256_state& state) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> sum;
  crypto_hash_sha256_final(&state, sum.data());
  std::array<char, 2 * crypto_hash_sha256_BYTES + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), sum.data(), sum.size());
  return std::string(hex.data(), 2 * crypto_hash_sha256_BYTES);
}

}  // namespace

FileDigest digest_of(std::string_view bytes) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return FileDigest{.size = bytes.size(), .sha256 = hex_of(state)};
}

bool digest_matches(const FileDigest& digest, std::uint64_t size, std::string_view sha256) {
  if (digest.size != size || digest.sha256.size() != sha256.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < sha256.size(); ++i)
    if (lower(digest.sha256[i]) != lower(sha256[i])) return false;
  return true;
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::expected<FileDigest, std::string> hash_file_sha256(const fs::path& path) {
  auto file = platform::DurableFile::open_for_reading(path);
  if (!file) return failed("Cannot open", path, file.error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<std::byte> buffer(HASH_BLOCK);
  FileDigest digest;
  for (;;) {
    auto n = file->read(buffer);
    if (!n) return failed("Cannot hash", path, n.error());
    if (*n == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), *n);
    digest.size += *n;
  }
  digest.sha256 = hex_of(state);
  return digest;
}

std::expected<void, std::string> write_new_file_synced(const fs::path& path, std::string_view bytes) {
  auto file = platform::DurableFile::create_new(path);
  if (!file) return failed("Refusing to overwrite", path, file.error());
  if (auto written = file->write_all(bytes); !written) return failed("Cannot write", path, written.error());
  if (auto synced = file->sync(); !synced) return failed("Cannot sync", path, synced.error());
  // Data and metadata are on the disk; a failure of close cannot lose them, so it is not reported.
  return {};
}

std::expected<void, std::string> write_update_journal(const UpdateJournal& journal, const fs::path& journal_path,
                                                      JournalSteps& steps) {
  auto text = serialize_update_journal(journal);
  if (!text) return journal_failed("Cannot encode update journal", text.error());
  fs::path temporary = journal_path;
  temporary.replace_extension(".json.tmp");

  // The temporary file reaches the disk before it replaces the journal, and the folder after, so that a
  // crash leaves the old journal or the new one, never one renamed before its content was written.
  auto file = steps.create(temporary);
  if (!file) return journal_failed("Cannot write update journal", file.error());
  auto written = steps.write(*file, *text);
  if (written) written = steps.sync(*file);
  if (written) written = steps.close(*file);
  if (!written) return journal_failed("Cannot write update journal", written.error());
  if (auto renamed = steps.rename(temporary, journal_path); !renamed)
    return journal_failed("Cannot commit update journal", renamed.error());
  // Until the folder is on the disk, a crash may bring back the old journal: the write is not done before.
  if (auto synced = steps.sync_folder(journal_path.parent_path()); !synced)
    return journal_failed("Cannot commit update journal", synced.error());
  return {};
}

std::expected<void, std::string> write_update_journal(const UpdateJournal& journal, const fs::path& journal_path) {
  JournalSteps steps;
  return write_update_journal(journal, journal_path, steps);
}

}  // namespace nuvrel
