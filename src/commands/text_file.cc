#include "commands/text_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace nuvrel {
namespace {

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected(path + ": file name contained an unexpected NUL byte");
  errno = 0;
  std::FILE* file = std::fopen(std::filesystem::path(path).c_str(), "wb");
  if (file == nullptr) return std::unexpected(path + ": " + system_error_text(errno ? errno : EIO));
  const std::size_t written = contents.empty() ? 0 : std::fwrite(contents.data(), 1, contents.size(), file);
  const int write_error = written == contents.size() ? 0 : (errno ? errno : EIO);
  errno = 0;
  // Closing flushes the buffer, so a full disk may only show here.
  const int close_error = std::fclose(file) == 0 ? 0 : (errno ? errno : EIO);
  if (write_error != 0) return std::unexpected(path + ": " + system_error_text(write_error));
  if (close_error != 0) return std::unexpected(path + ": " + system_error_text(close_error));
  return {};
}

}  // namespace nuvrel
