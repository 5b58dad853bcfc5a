// Writing a text the interface holds (the Markdown report) to the file the user chose.
// No state; callable from any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nuvrel {

// Writes `contents` to `path` exactly as given (UTF-8 bytes, no byte-order mark, line ends unchanged),
// creating the file or truncating it; not synced, no temporary file. Error: the path text as received,
// ": " and the file layer's text (e.g. "/no/such/dir/r.md: No such file or directory"). Only a regular file
// is written: a FIFO, socket or device is refused at once ("not a regular file"), never waited on; a path
// holding a NUL character is refused, as it would name another file. A failure may leave a created or
// truncated file.
std::expected<void, std::string> write_text_file(const std::string& path, std::string_view contents);

}  // namespace nuvrel
