/*
 * Turns POSIX calls into either a value or an error text. The read and write loops take the error
 * from errno, whereas posix_spawn returns it directly.
 */
#include "platform/system_calls.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace nuvrel::platform::detail {

std::string system_text(int error) { return std::generic_category().message(error); }

std::expected<std::size_t, std::string> read_some(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(errno);
  }
}

std::expected<void, std::string> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    // A write may accept only part of the data: if 4 of 10 bytes are taken, the next round offers
    // the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<pid_t, std::string> spawn_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const posix_spawnattr_t* attributes) {
  std::vector<char*> argv;
  // The array borrows the strings' storage, so program and arguments must outlive the call below.
  // The casts only satisfy its signature.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Unlike posix_spawnp, this does not search PATH.
  if (const int error = ::posix_spawn(&pid, program.c_str(), nullptr, attributes, argv.data(), environ); error != 0)
    return failure(error);
  return pid;
}

}  // namespace nuvrel::platform::detail
