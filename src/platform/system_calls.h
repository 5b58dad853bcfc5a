// The pieces every POSIX source of the platform layer shares: the system's text of an error number, the
// refusal of a path with a NUL byte (the system would cut it there), the read and write loops that retry
// an interrupted call, and starting a program. Internal to the platform layer; callable from any thread.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel::platform::detail {

inline constexpr std::string_view NUL_IN_PATH = "file name contained an unexpected NUL byte";

// The system's text of `error` (an errno value), e.g. "No such file or directory".
std::string system_text(int error);

inline std::unexpected<std::string> failure(int error) { return std::unexpected(system_text(error)); }

inline bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// One read of up to `size` bytes from `fd`, retried when interrupted; 0 at the end of the file.
std::expected<std::size_t, std::string> read_some(int fd, void* data, std::size_t size);

// Writes all of `bytes` to `fd`, however many writes it takes.
std::expected<void, std::string> write_fully(int fd, std::string_view bytes);

// Starts `program` with `arguments` (after the program's path, passed verbatim), the environment inherited,
// with `attributes` when given. glibc reports a failed exec here, not through the child's exit status.
std::expected<pid_t, std::string> spawn_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const posix_spawnattr_t* attributes);

}  // namespace nuvrel::platform::detail
