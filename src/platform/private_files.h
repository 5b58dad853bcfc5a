// The user's own data folder and files: nothing in them is for other users of the machine (the history holds
// log lines, paths and player names), so folders are made 0700 and files 0600.
//
// Paths with a NUL byte are refused (the system would cut them there). Errors are the system's text of the
// failure (e.g. "Not a directory"). No state; callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nuvrel::platform {

// Creates `dir` and every missing parent with mode 0700 (the umask can only take more away). Folders that
// exist already keep their mode; a path that exists but is not a folder is "Not a directory".
std::expected<void, std::string> create_private_folders(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it is missing; takes the group and other bits away from an
// existing regular file (a link is followed). Anything else at the path is left alone; a FIFO does not
// block. Error: the system's text of the failed open or change (a folder at the path: "Is a directory").
std::expected<void, std::string> make_file_private(const std::filesystem::path& file);

}  // namespace nuvrel::platform
