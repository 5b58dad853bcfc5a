#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace nuvrel::platform {

using detail::failure;
using detail::has_nul;

std::expected<void, std::string> create_private_folders(const std::filesystem::path& dir) {
  if (has_nul(dir)) return std::unexpected(std::string(detail::NUL_IN_PATH));
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : dir) {
    prefix /= part;
    // One mkdir per component: an existing one answers EEXIST, whatever its mode.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return failure(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) return failure(ENOTDIR);
  return {};
}

std::expected<void, std::string> make_file_private(const std::filesystem::path& file) {
  if (has_nul(file)) return std::unexpected(std::string(detail::NUL_IN_PATH));
  // Non-blocking, so that a FIFO at the path cannot hold the caller; a folder fails with EISDIR.
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(errno);
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error != 0) return failure(error);
  return {};
}

}  // namespace nuvrel::platform
