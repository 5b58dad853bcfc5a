/*
 * Resolves the /proc/self/exe link to find the running program; the error_code overload reports
 * failure without throwing.
 */
#include "platform/executable.h"

#include <system_error>

namespace nuvrel {

std::expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot read /proc/self/exe: " + ec.message());
  return path;
}

}  // namespace nuvrel
