// The file steps of a journal write, one virtual call each, so that a test can stop the write at any step
// and show that the journal is then the old one or the new one. The default steps are the platform's.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/durable_file.h"
#include "update_security/records.h"

namespace nuvrel {

class JournalSteps {
 public:
  virtual ~JournalSteps() = default;
  virtual std::expected<platform::DurableFile, std::string> create(const std::filesystem::path& path) {
    return platform::DurableFile::create_or_truncate(path);
  }
  virtual std::expected<void, std::string> write(platform::DurableFile& file, std::string_view bytes) {
    return file.write_all(bytes);
  }
  virtual std::expected<void, std::string> sync(platform::DurableFile& file) { return file.sync(); }
  virtual std::expected<void, std::string> close(platform::DurableFile& file) { return file.close(); }
  virtual std::expected<void, std::string> rename(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
    return platform::rename_replacing(from, to);
  }
  virtual std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
    return platform::sync_folder(folder);
  }
};

// `write_update_journal` with the given steps.
std::expected<void, std::string> write_update_journal(const UpdateJournal& journal,
                                                      const std::filesystem::path& journal_path,
                                                      JournalSteps& steps);

}  // namespace nuvrel
