/*
 * Asks the system about the running process and a volume, and starts programs detached from it.
 * The functions are independent of each other and share no state. Failed calls come back as text
 * from system_text, and spawn_detached leaves the launch itself to detail::spawn_program, adding
 * only the session attribute.
 */
#include "platform/process.h"

#include <spawn.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/system_calls.h"

namespace nuvrel::platform {

using detail::system_text;

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> process_arguments() {
  // NUL-terminated arguments, exactly as passed to exec.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    // A last argument without its terminator runs to the end of the text. "a\0--x\0" gives "a" and
    // "--x"; two NULs in a row give an empty argument, which is kept.
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& folder) {
  struct statvfs stats {};
  if (::statvfs(folder.c_str(), &stats) != 0) return std::unexpected(system_text(errno));
  const std::uint64_t blocks = stats.f_bavail;
  const std::uint64_t block_size = stats.f_frsize;
  // Dividing first detects an overflow without computing it, and the zero test keeps the division
  // defined. With 4096-byte blocks, 2^52 blocks or more give the maximum.
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * block_size;
}

std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  posix_spawnattr_t attributes;
  if (int error = posix_spawnattr_init(&attributes); error != 0) return std::unexpected(system_text(error));
  // A session of its own: the updater must survive the application and its terminal.
  if (int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); error != 0) {
    posix_spawnattr_destroy(&attributes);
    return std::unexpected(system_text(error));
  }
  auto started = detail::spawn_program(program, arguments, &attributes);
  // Destroyed before the result is looked at, so both outcomes release the attributes.
  posix_spawnattr_destroy(&attributes);
  if (!started) return std::unexpected(std::move(started.error()));
  return {};
}

}  // namespace nuvrel::platform
