// Files of the update code: opening for reading, creating (new only, or replacing the content), writing
// whole, flushing to the disk, renaming over another file and flushing a folder's entries, so that a
// file that must survive a crash is on the disk before the caller goes on.
//
// Paths with a NUL byte are refused (the system would cut them there). Errors are the system's text of the
// failure (e.g. "File exists"). Descriptors are close-on-exec. Callable from any thread; a `DurableFile`
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace nuvrel::platform {

class DurableFile {
 public:
  // Opens an existing file for reading.
  static std::expected<DurableFile, std::string> open_for_reading(const std::filesystem::path& path);
  // Creates the file for writing; fails when it exists already (a link included).
  static std::expected<DurableFile, std::string> create_new(const std::filesystem::path& path);
  // As `create_new`, with mode 0755 (rwxr-xr-x).
  static std::expected<DurableFile, std::string> create_new_executable(const std::filesystem::path& path);
  // Creates the file for writing, or empties an existing one.
  static std::expected<DurableFile, std::string> create_or_truncate(const std::filesystem::path& path);

  DurableFile(DurableFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DurableFile& operator=(DurableFile&& other) noexcept;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  ~DurableFile();

  // Reads up to `out.size()` bytes; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<std::byte> out);
  // Writes all of `bytes`, in as many system writes as it takes.
  std::expected<void, std::string> write_all(std::string_view bytes);
  // Flushes the file's data and metadata to the disk.
  std::expected<void, std::string> sync();
  // Closes the file now, reporting a failure that only shows at closing. Afterwards the object is closed
  // whatever the result; the destructor closes silently.
  std::expected<void, std::string> close();

 private:
  explicit DurableFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Renames `from` to `to` within one file system, replacing `to` if it exists (atomically for readers).
std::expected<void, std::string> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (creations, renames) to the disk.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

}  // namespace nuvrel::platform
