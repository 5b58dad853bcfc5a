// The strict decoders of the update signature text: standard base64 and UTF-8, each naming the first fault
// in a fixed text. Pure functions over a view; they never read past its end. Callable from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// Standard base64 (RFC 4648 alphabet with "+" and "/"), "=" padding required, the leftover bits of the last
// symbol zero; no white space. Returns the decoded bytes, or one of:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or a misplaced "="
//   "Invalid input length: {n}"                     a length no base64 text can have
//   "Invalid last symbol {byte}, offset {offset}."  nonzero leftover bits
//   "Invalid padding"                               missing or excess "="
// ({byte} in decimal, offsets from 0). When several faults are present, the one named is the one met first
// by a decoder that looks at a lone trailing byte before anything else, then reads the text from the start.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// Nothing for well-formed UTF-8; otherwise "invalid utf-8 sequence of {n} bytes from index {i}" (a maximal
// invalid sequence of n bytes at i) or "incomplete utf-8 byte sequence from index {i}" (the text ends inside
// a character), i being the length of the valid prefix.
std::optional<std::string> utf8_error(std::string_view text);

// `text` without the Unicode White_Space characters (all 25) at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace nuvrel
