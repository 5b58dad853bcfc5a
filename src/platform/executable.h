// The running program's own executable file.
// Callable from any thread; no state.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nuvrel {

// Absolute path of the running executable. Error: one line naming the cause.
std::expected<std::filesystem::path, std::string> current_executable_path();

}  // namespace nuvrel
