/*
 * Checks and cleans up text that arrives as raw bytes: it decodes padded base64, finds the first
 * break in UTF-8, and trims Unicode white space from both ends. The three functions don't call
 * each other and share no mutable state, so they can be used in any order. The decoder and the
 * UTF-8 check stop at the first fault they meet and return it as text with a byte position counted
 * from the start of the input.
 */
#include "update_security/encoding.h"

#include <array>
#include <cstdint>

namespace nuvrel {
namespace {

// Maps a byte to its 6-bit value, 0 to 63, or -1 for a byte outside the alphabet. "=" and line
// breaks are also -1, so padding needs its own test before a lookup.
constexpr std::array<std::int8_t, 256> BASE64_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();

// The UTF-8 forms of the 25 code points with the Unicode White_Space property.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F", "\xE3\x80\x80"};

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
int base64_value(char c) { return BASE64_VALUES[static_cast<unsigned char>(c)]; }

// The byte is printed as a decimal number, so a line feed at offset 8 gives "Invalid symbol 10,
// offset 8."
std::unexpected<std::string> invalid_symbol(std::size_t offset, char byte) {
  return std::unexpected("Invalid symbol " + std::to_string(static_cast<unsigned char>(byte)) + ", offset " +
                         std::to_string(offset) + ".");
}

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A lone trailing byte such as a line feed is named before the rest is read.
  if (rem == 1 && text[n - 1] != '=' && base64_value(text[n - 1]) < 0) return invalid_symbol(n - 1, text[n - 1]);

  // Every quad but the last, which may hold padding, has four symbols; "=" there is a misplaced symbol.
  std::size_t body = n - rem;
  // A full last quad is held back for the padding-aware loop below; the test keeps empty input
  // from wrapping below zero.
  if (rem == 0) body = body >= 4 ? body - 4 : 0;
  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t quad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int v = base64_value(text[i + k]);
      if (v < 0) return invalid_symbol(i + k, text[i + k]);
      quad = (quad << 6) | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>(quad >> 16);
    out += static_cast<char>(quad >> 8);
    out += static_cast<char>(quad);
  }

  // The last quad: two to four symbols, then padding up to four.
  std::array<std::uint32_t, 4> symbols{};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < n; ++k) {
    const char c = text[body + k];
    if (c == '=') {
      if (k < 2) return invalid_symbol(body + k, c);
      if (padding++ == 0) first_padding = k;
      continue;
    }
    // A symbol after padding puts the blame on the first "=": "QQ=A" reports symbol 61 at offset
    // 2.
    if (padding > 0) return invalid_symbol(body + first_padding, '=');
    const int v = base64_value(c);
    if (v < 0) return invalid_symbol(body + k, c);
    last_symbol = c;
    symbols[count++] = static_cast<std::uint32_t>(v);
  }
  // Since "=" is refused in the first two places, this is reached only when one symbol is left
  // over, as in "AAAAA", which reports length 5.
  if (n != 0 && count < 2) return std::unexpected("Invalid input length: " + std::to_string(body + count));
  // Padding is mandatory: "QUI" fails here, while "QUI=" passes.
  if ((padding + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  if (count == 0) return out;

  const std::uint32_t bits = (symbols[0] << 18) | (symbols[1] << 12) | (symbols[2] << 6) | symbols[3];
  // Two, three or four symbols carry one, two or three bytes. "QUI=" gives bits 0x414200 and
  // yields "AB"; "QUJ=" gives 0x414240, whose low byte isn't zero, so it is refused.
  const std::size_t bytes = count - 1;
  // Bits below the last whole byte must be zero, or two texts would decode to the same bytes.
  if ((bits & (0xFFFFFFu >> (8 * bytes))) != 0)
    return std::unexpected("Invalid last symbol " + std::to_string(static_cast<unsigned char>(last_symbol)) +
                           ", offset " + std::to_string(body + count - 1) + ".");
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>(bits >> (16 - 8 * k));
  return out;
}

std::optional<std::string> utf8_error(std::string_view text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const auto invalid = [&](int length) {
      return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(i);
    };
    // Width 0 covers stray continuation bytes, the leads 0xC0 and 0xC1, which could only start
    // overlong forms, and everything above 0xF4.
    const std::size_t width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                              : 0;
    if (width == 0) return invalid(1);
    // The second byte's range depends on the lead: no overlong forms, no surrogates, nothing above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    for (std::size_t k = 1; k < width; ++k) {
      // Running out of text counts as incomplete only if the bytes so far fit; a wrong byte before
      // the end is reported as invalid instead.
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const auto b = static_cast<unsigned char>(text[i + k]);
      const bool fits = k == 1 ? (b >= low && b <= high) : (b & 0xC0) == 0x80;
      // k is the number of bytes that fitted, lead included: E2 82 41 reports 2 bytes from the
      // index of E2.
      if (!fits) return invalid(static_cast<int>(k));
    }
    i += width;
  }
  return std::nullopt;
}

// The result is a view into the caller's text, so that text must outlive it. Text of nothing but
// white space gives an empty view.
std::string_view trim_unicode_white_space(std::string_view text) {
  // One pass tries each form once in table order, so mixed runs need repeats: for a space followed
  // by a tab, the first pass removes the space and the second the tab. The loop ends after a pass
  // that removes nothing.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view ws : WHITE_SPACE) {
      if (text.starts_with(ws)) {
        text.remove_prefix(ws.size());
        trimmed = true;
      }
      if (text.ends_with(ws)) {
        text.remove_suffix(ws.size());
        trimmed = true;
      }
    }
  }
  return text;
}

}  // namespace nuvrel
