/*
 * Default answers of the application handle, read from the process environment and the platform on
 * every call, with failures passed on as text.
 */
#include "app/app_handle.h"

#include "app/paths.h"
#include "platform/executable.h"
#include "platform/process.h"

namespace nuvrel {

std::expected<std::filesystem::path, std::string> AppHandle::app_data_dir() const {
  auto home = user_data_home(process_env);
  if (!home) return std::unexpected(home.error());
  // APP_IDENTIFIER is a relative name, so a home of /home/u/data gives
  // /home/u/data/nuvrel.log-analyzer.
  return *home / APP_IDENTIFIER;
}

std::expected<std::filesystem::path, std::string> AppHandle::executable_path() const {
  return current_executable_path();
}

std::expected<std::uint64_t, std::string> AppHandle::free_disk_space(const std::filesystem::path& folder) const {
  return platform::free_disk_space(folder);
}

}  // namespace nuvrel
