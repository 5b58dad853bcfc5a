/*
 * Hands the text to the platform's file writer and puts the path in front of any error.
 */
#include "commands/text_file.h"

#include <filesystem>

#include "platform/file.h"

namespace nuvrel {

std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents) {
  auto written = platform::write_file(std::filesystem::path(path), contents);
  if (!written) return std::unexpected(path + ": " + written.error());
  return {};
}

}  // namespace nuvrel
