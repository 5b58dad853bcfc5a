// The one door to files that come from outside the program: logs, rule files, mod jars, and the file the
// report is written to. Every open follows the same rules:
// - only a regular file (links followed) is opened; a folder gives "Is a directory", a FIFO, socket or
//   device "not a regular file", checked before the open and again on the open descriptor;
// - the open itself never blocks (a FIFO named latest.log that appears between the check and the open
//   cannot hold the caller), and the descriptor is close-on-exec;
// - a path holding a NUL byte is refused ("file name contained an unexpected NUL byte"): the system would
//   read it cut at the NUL and so open another file.
// Errors are one line naming the cause only ("No such file or directory"); callers put the path or their
// context in front.
//
// Thread safety: no shared state; an `InputFile` belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvrel::platform {

// A regular file open for reading.
class InputFile {
 public:
  static std::expected<InputFile, std::string> open(const std::filesystem::path& path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size when the file was opened; a file that is still written to may hold more by now.
  std::uint64_t size() const { return size_; }

  // Reads up to out.size() bytes from the current position; 0 only at the end of the file (or for an
  // empty `out`).
  std::expected<std::size_t, std::string> read(std::span<char> out);

  // Fills `out` with the bytes at `offset`, without moving the current position.
  // Error: "unexpected end of file" when the file ends first, or the system's text.
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::byte> out);

  // Reads up to out.size() bytes at `offset`, fewer only at the end of the file, without moving the
  // current position. Safe to call from several threads at once.
  std::expected<std::size_t, std::string> read_some_at(std::uint64_t offset, std::span<char> out) const;

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The whole file, read up to its end (also past the size it had when opened). A large buffer is backed
// by huge pages. Error: the open's, a read's, or "file is larger than <max_bytes>" (in MiB when a whole
// number of MiB) as soon as more than `max_bytes` bytes were read.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Writes `contents` to `path`, creating the file (mode 0666 less the umask) or truncating it; an existing
// path must be a regular file. Not synced, no temporary file. A failure may leave a created or truncated
// file behind.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view contents);

// What makes a folder the same folder under several paths.
struct FolderId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FolderId&) const = default;
};

// The identity of the folder that `path` names, links followed; none when the path names no folder (or
// cannot be queried).
std::optional<FolderId> folder_id(const std::filesystem::path& path);

}  // namespace nuvrel::platform
