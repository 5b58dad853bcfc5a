/*
 * Wraps a POSIX descriptor in a move-only owner and turns failed system calls into error texts.
 * The factories share one open helper and differ only in flags and mode. To replace a file so that
 * it survives a crash, write, sync and close the new one, rename it over the target, then sync the
 * containing folder, since syncing a file need not make its name durable.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/system_calls.h"

namespace nuvrel::platform {
namespace {

using detail::failure;
using detail::has_nul;
using detail::NUL_IN_PATH;

// Retries when a signal interrupts the open. The descriptor returned is raw, so the caller must
// wrap or close it.
std::expected<int, std::string> open_path(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  if (has_nul(path)) return std::unexpected(std::string(NUL_IN_PATH));
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return failure(errno);
  }
}

}  // namespace

std::expected<DurableFile, std::string> DurableFile::open_for_reading(const std::filesystem::path& path) {
  auto fd = open_path(path, O_RDONLY);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return DurableFile(*fd);
}

std::expected<DurableFile, std::string> DurableFile::create_new(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link at the path, dangling or not.
  auto fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return DurableFile(*fd);
}

std::expected<DurableFile, std::string> DurableFile::create_new_executable(const std::filesystem::path& path) {
  auto fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL, 0700);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // Wrapped before the fchmod, so that the early return on failure closes the descriptor through
  // the destructor.
  DurableFile file(*fd);
  // Exactly 0755 whatever the umask: the updater and the application run these files.
  if (::fchmod(file.fd_, 0755) != 0) return failure(errno);
  return file;
}

std::expected<DurableFile, std::string> DurableFile::create_or_truncate(const std::filesystem::path& path) {
  auto fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return DurableFile(*fd);
}

DurableFile& DurableFile::operator=(DurableFile&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DurableFile::~DurableFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> DurableFile::read(std::span<std::byte> out) {
  return detail::read_some(fd_, out.data(), out.size());
}

std::expected<void, std::string> DurableFile::write_all(std::string_view bytes) {
  return detail::write_fully(fd_, bytes);
}

std::expected<void, std::string> DurableFile::sync() {
  if (::fsync(fd_) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> DurableFile::close() {
  // Cleared before closing, so the destructor cannot close the number again after the system has
  // reused it. A second call closes -1 and returns an error.
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return failure(errno);
  return {};
}

std::expected<void, std::string> rename_replacing(const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  if (has_nul(from) || has_nul(to)) return std::unexpected(std::string(NUL_IN_PATH));
  if (::rename(from.c_str(), to.c_str()) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  // An empty path, such as the parent_path() of a bare file name, means the current folder.
  // O_DIRECTORY makes the open fail for anything but a folder.
  auto fd = open_path(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(std::move(fd.error()));
  // A file system that cannot sync a folder says EINVAL; its entries are then as durable as they get.
  const int error = ::fsync(*fd) != 0 && errno != EINVAL ? errno : 0;
  ::close(*fd);
  // The fsync error was saved before the close, which may overwrite errno.
  if (error != 0) return failure(error);
  return {};
}

}  // namespace nuvrel::platform
