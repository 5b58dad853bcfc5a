#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/memory.h"
#include "platform/system_calls.h"

namespace nuvrel::platform {

namespace {

using detail::system_text;

std::optional<std::string> refused_path(const std::filesystem::path& path) {
  if (detail::has_nul(path)) return std::string(detail::NUL_IN_PATH);
  return std::nullopt;
}

// Only regular files are read or written: anything else could block, or is not a file at all.
std::optional<std::string> refused_kind(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return system_text(EISDIR);
  return "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// "16 MiB" for whole MiB, else bytes.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  if (bytes != 0 && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::expected<InputFile, std::string> InputFile::open(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
  // Checked before opening, so a FIFO or device is never opened at all; checked again on the descriptor
  // in case the path changed in between (the non-blocking open keeps that case from hanging).
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) return std::unexpected(system_text(errno));
  if (auto refused = refused_kind(status.st_mode)) return std::unexpected(std::move(*refused));
  Descriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(system_text(errno));
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(system_text(errno));
  if (auto refused = refused_kind(status.st_mode)) return std::unexpected(std::move(*refused));
  // Regular files ignore the flag on local file systems; cleared so that no other one answers EAGAIN.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return InputFile(fd.release(), static_cast<std::uint64_t>(status.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> InputFile::read(std::span<char> out) {
  if (out.empty()) return 0;
  return detail::read_some(fd_, out.data(), out.size());
}

std::expected<void, std::string> InputFile::read_at(std::uint64_t offset, std::span<std::byte> out) {
  auto got = read_some_at(offset, std::span(reinterpret_cast<char*>(out.data()), out.size()));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got < out.size()) return std::unexpected(std::string("unexpected end of file"));
  return {};
}

std::expected<std::size_t, std::string> InputFile::read_some_at(std::uint64_t offset, std::span<char> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return std::unexpected(system_text(EOVERFLOW));
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));

  // One byte past the expected size, so a file that does not grow is read in one pass and its end seen at
  // once; a file that grew (or reports no size, like those of /proc) doubles the room.
  const std::uint64_t limit = max_bytes == std::numeric_limits<std::uint64_t>::max() ? max_bytes : max_bytes + 1;
  std::size_t capacity = static_cast<std::size_t>(std::min(file->size() + 1, limit));
  std::string bytes;
  std::size_t used = 0;
  for (;;) {
    bytes.reserve(capacity);
    advise_huge_pages(bytes.data() + used, bytes.capacity() - used);
    bool at_end = false;
    std::string error;
    // Read straight into the new room: no zero-filling of a log-sized buffer first.
    bytes.resize_and_overwrite(capacity, [&](char* data, std::size_t room) {
      while (used < room) {
        auto n = file->read(std::span<char>(data + used, room - used));
        if (!n) {
          error = std::move(n.error());
          break;
        }
        if (*n == 0) {
          at_end = true;
          break;
        }
        used += *n;
      }
      return used;
    });
    if (!error.empty()) return std::unexpected(std::move(error));
    if (used > max_bytes) return std::unexpected("file is larger than " + size_text(max_bytes));
    if (at_end) return bytes;
    capacity = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, limit));
  }
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view contents) {
  const std::string& name = path.native();
  if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
  struct stat status {};
  // A missing file is created below; any other failure to look shows again at the open.
  if (::stat(name.c_str(), &status) == 0) {
    if (auto refused = refused_kind(status.st_mode)) return std::unexpected(std::move(*refused));
  }
  Descriptor fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (fd.get() < 0) return std::unexpected(system_text(errno));
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(system_text(errno));
  if (auto refused = refused_kind(status.st_mode)) return std::unexpected(std::move(*refused));
  if (auto written = detail::write_fully(fd.get(), contents); !written) return written;
  // A full disk or a network file system may only report at the close.
  if (::close(fd.release()) != 0) return std::unexpected(system_text(errno));
  return {};
}

std::optional<FolderId> folder_id(const std::filesystem::path& path) {
  struct stat status {};
  if (detail::has_nul(path) || ::stat(path.c_str(), &status) != 0 ||
      !S_ISDIR(status.st_mode))
    return std::nullopt;
  return FolderId{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace nuvrel::platform
