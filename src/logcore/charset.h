// Text of HTTP answers in the charset their Content-Type declares. Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// The charset parameter of a Content-Type value, ASCII-lower-cased; empty when there is none.
std::string charset_of(std::string_view content_type);

// True for an empty charset (none declared) and for the names of UTF-8.
bool is_utf8_charset(std::string_view charset);

// `bytes` converted from `charset` (a name ICU knows) to UTF-8, undecodable bytes replaced; none when the
// charset is unknown or the conversion fails.
std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace nuvrel
