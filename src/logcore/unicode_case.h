// Full Unicode lower-casing: each character replaced by its full lower-case mapping (possibly several
// characters), a capital sigma at the end of a word becoming the final small sigma. Rule matching and the
// submission candidates fold both sides with it; everything else in the engine folds ASCII only.
//
// Pure functions through ICU's root locale; callable from any thread (each thread keeps its own ICU case
// map). Bytes that are not well-formed UTF-8 are copied unchanged.
#pragma once

#include <string>
#include <string_view>

namespace nuvrel {

// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// The full lower-case form of `text`. Pure ASCII takes a fast path that never calls ICU.
std::string unicode_lowercase(std::string_view text);

// Same, into `out` (its old content is replaced); lets hot loops reuse one buffer.
void unicode_lowercase_into(std::string_view text, std::string& out);

}  // namespace nuvrel
