// The process services of the update client: its own id and command line, the free space of a volume, and
// starting a program that outlives the application.
// No state; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace nuvrel::platform {

// The id of the running process.
std::uint32_t current_process_id();

// The running process's arguments, the program's own first, as the bytes it was given (read anew on every
// call). Empty when the command line cannot be read.
std::vector<std::string> process_arguments();

// Bytes the volume holding `folder` has free for an unprivileged user (f_bavail times f_frsize, saturating
// at the unsigned 64-bit maximum). Error: the system's text.
std::expected<std::uint64_t, std::string> free_disk_space(const std::filesystem::path& folder);

// Starts `program` with `arguments` (passed verbatim after the program's path) in a session of its own, so
// that it outlives the caller and its terminal. It inherits the environment and the current folder; no
// handle is kept and nothing waits for it. Error: the system's text (also when the program cannot be
// executed, e.g. "Exec format error" or "Permission denied").
std::expected<void, std::string> spawn_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

}  // namespace nuvrel::platform
