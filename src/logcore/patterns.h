// Variable tokens of log messages (UUIDs, IPv4 addresses, numeric tuples, paths) and the normaliser that
// maps a message to its template text. Redaction uses the same matchers, so the two always agree on what
// a token is.
//
// Every function here is pure, keeps no state and may be called from any thread. Texts are UTF-8;
// positions and lengths are byte counts. The matchers test only ASCII bytes and stop only before ASCII
// bytes, so a match always begins and ends on a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel {

// ---- Token matchers ----------------------------------------------------------------------------------------
//
// Each answers: does a token of this kind start at byte `pos` of `text`, and how long is it? No match when
// `pos` is at or past the end. One forward scan from `pos`, no allocation.

// 8-4-4-4-12 hexadecimal digits (either case) with "-" between; not preceded by an ASCII letter or digit.
// The byte after the 36th is not examined. Length 36.
std::optional<std::size_t> match_uuid(std::string_view text, std::size_t pos);

// Four dot-separated groups of 1 to 3 digits, each at most 255 (leading zeros allowed); not preceded by an
// ASCII letter or digit, and the fourth group not followed by a digit. Length 7 to 15.
std::optional<std::size_t> match_ipv4(std::string_view text, std::size_t pos);

// Number, separator, number, separator, number. A number is an optional "-", digits, then any number of
// "." or "," each followed by digits ("1,5" and "1.2.3" are one number); a separator is an optional ","
// then spaces, at least one byte. Ends after the third number.
std::optional<std::size_t> match_numeric_tuple(std::string_view text, std::size_t pos);

// The bytes that end a path: tab, LF, FF, CR, space, '"', ")", ",", "]", "}".
constexpr bool is_path_terminator(char c) {
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case ')': case ',': case ']': case '}':
      return true;
    default:
      return false;
  }
}

// A drive letter, ":", "/" or "\", not preceded by "_" or an ASCII letter or digit; runs to the first path
// terminator or the end. Length at least 3.
std::optional<std::size_t> match_windows_path(std::string_view text, std::size_t pos);

// A "/" not preceded by "_" or an ASCII letter or digit, whose token up to the first path terminator holds
// at least two "/". Length at least 2.
std::optional<std::size_t> match_unix_path(std::string_view text, std::size_t pos);

// ---- Normalisation -----------------------------------------------------------------------------------------

// The template text of a message: UUIDs, IPv4 addresses, "0x" hexadecimal numbers, paths, numeric tuples
// and other numbers become "<uuid>", "<ip>", "<hex>", "<path>", "<pos>" and "<num>"; ASCII capitals are
// folded to lower case; every other character is kept. Never fails; "" gives "".
std::string normalize_message(std::string_view text);

// FNV-1a 64, the fingerprint hash, fed one piece at a time.
class Fnv1a64 {
 public:
  static constexpr std::uint64_t OFFSET_BASIS = 0xcbf29ce484222325ULL;
  static constexpr std::uint64_t PRIME = 0x100000001b3ULL;

  void put(char c) { value_ = (value_ ^ static_cast<unsigned char>(c)) * PRIME; }
  void put(std::string_view bytes) {
    for (char c : bytes) put(c);
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = OFFSET_BASIS;
};

// Feeds the bytes `normalize_message(text)` would return into `hash` without building the text: the hot
// path of fingerprinting. One pass over the text, no allocation.
void normalize_message_into(std::string_view text, Fnv1a64& hash);

// Appends `normalize_message(text)` to `out`.
void normalize_message_into(std::string_view text, std::string& out);

// The most bytes the template text holds per byte of the message ("1" gives "<num>").
inline constexpr std::size_t NORMALIZED_MAX_GROWTH = 5;

// Writes `normalize_message(text)` to `out`, which has room for NORMALIZED_MAX_GROWTH bytes per byte of
// `text`; returns its length. The fastest form: no allocation, no capacity test per byte.
std::size_t normalize_message_to(std::string_view text, char* out);

}  // namespace nuvrel
