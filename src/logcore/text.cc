/*
 * Splits text into lines, decodes UTF-8, trims white space and searches without regard to ASCII
 * case, working on raw bytes and without copying where a view will do. The multi-byte paths rest
 * on decode_utf8_at, which reports a length of at least one even for bad bytes, so the loops that
 * step by that length make progress. Bytes below 0x80 are mostly settled before it is called.
 * AsciiFoldedSearch alone keeps state between calls: reset names the text, then find folds one
 * window of it at a time through fold.
 */
#include "logcore/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>

#include "logcore/byte_block.h"

namespace nuvrel {

// With "ab\r\ncd" and pos 0 the line feed is found at 3, so next becomes 4 and the returned line
// is "ab". Passing next back as pos walks the text.
std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next) {
  const char* start = text.data() + pos;
  const std::size_t rest = text.size() - pos;
  const void* lf = std::memchr(start, '\n', rest);
  if (lf == nullptr) {
    next = text.size();
    return std::string_view(start, rest);
  }
  std::size_t len = static_cast<const char*>(lf) - start;
  // Taken from the length that still counts the carriage return; computed after the decrement it
  // would point at the line feed and yield a false empty line.
  next = pos + len + 1;
  if (len > 0 && start[len - 1] == '\r') --len;
  return std::string_view(start, len);
}

std::size_t count_line_feeds(std::string_view text) {
  // Each lane counts the line feeds of its column in one byte, summed before 255 blocks can overflow it.
  std::size_t count = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  // i never passes n, so the unsigned difference cannot wrap, whereas i + BYTE_BLOCK <= n would
  // need an addition that could.
  while (n - i >= BYTE_BLOCK) {
    ByteBlock lanes{};
    for (int blocks = 0; blocks < 255 && n - i >= BYTE_BLOCK; ++blocks, i += BYTE_BLOCK) {
      lanes -= reinterpret_cast<ByteBlock>(load_block(text.data() + i) == '\n');  // a match is all ones
    }
    for (std::size_t lane = 0; lane < BYTE_BLOCK; ++lane) count += lanes[lane];
  }
  for (; i < n; ++i) count += text[i] == '\n';
  return count;
}

bool is_white_space(char32_t cp) {
  // The control codes 0x1C to 0x1F fall in this range but are not white space, so they return
  // false.
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at U+200A: the zero-width space U+200B is not white space and stops a trim.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Each continuation byte adds six bits. E2 82 AC starts with 0x2, becomes 0x82 after the second
// byte and 0x20AC after the third.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  // Well-formed sequences: the lead byte fixes the length and the range of the second byte.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // C0 and C1 could only start overlong forms of ASCII, and F5 upward would exceed U+10FFFF, so
  // they fall through to the one-byte failure like a stray continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after
    // ED) and values above U+10FFFF (after F4), so no check of the finished code point is needed.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  // The maximal invalid subsequence ends before the first byte that cannot continue the sequence.
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return {0xFFFD, i, false};
    const unsigned char b = s[i];
    const unsigned char min = (i == 1) ? lo : 0x80;
    const unsigned char max = (i == 1) ? hi : 0xBF;
    // The offending byte is left out of the length because it may start a character of its own: E2
    // 82 41 fails with length 2, and the next decode reads 41 as "A".
    if (b < min || b > max) return {0xFFFD, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

namespace {

// Start of the last character of a non-empty text; tolerates invalid UTF-8 by falling back to one byte.
std::size_t last_char_start(std::string_view text) {
  std::size_t i = text.size() - 1;
  std::size_t steps = 0;
  // A character has at most three continuation bytes, so a longer run of them is not followed
  // further back.
  while (i > 0 && steps < 3 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
    --i;
    ++steps;
  }
  Utf8Char c = decode_utf8_at(text, i);
  // The decoded character must also end where the text ends. For "A" followed by a lone 0x80 the
  // walk reaches "A", whose length 1 stops short, so the stray byte is treated as the last unit.
  if (c.valid && i + c.len == text.size()) return i;
  return text.size() - 1;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // no decoding for ASCII, nearly every first byte
      if (!is_white_space(b)) break;
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8_at(text, i);
    if (!c.valid || !is_white_space(c.cp)) break;
    i += c.len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const unsigned char last = static_cast<unsigned char>(text.back());
    if (last < 0x80) {
      if (!is_white_space(last)) break;
      text.remove_suffix(1);
      continue;
    }
    std::size_t start = last_char_start(text);
    Utf8Char c = decode_utf8_at(text, start);
    if (!c.valid || !is_white_space(c.cp)) break;
    // start is always below the current size, so each round shortens the text and the loop ends.
    text = text.substr(0, start);
  }
  return text;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // ASCII fast path, 32 and then eight bytes at a time.
    while (i + 32 <= n) {
      std::uint64_t words[4];
      std::memcpy(words, text.data() + i, 32);
      // Only a byte of 0x80 or more has its top bit set, so one masked OR tests 32 bytes. The text
      // is copied into words because its address may not be aligned for them.
      if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The block loops can consume the text exactly; reading text[i] then would go past its end.
    if (i >= n) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8_at(text, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

// Steps back over continuation bytes: index 1 inside C3 A9 gives 0, so a cut there drops the whole
// character.
std::size_t floor_char_boundary(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  while (index > 0 && (static_cast<unsigned char>(text[index]) & 0xC0) == 0x80) --index;
  return index;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  std::size_t run = 0;  // start of the current run of valid bytes, copied in one piece
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8_at(bytes, i);
    if (c.valid) {
      i += c.len;
      continue;
    }
    // For "a", FF, "b" this copies "a"; the replacement follows, and run moves to 2 so that the
    // append after the loop picks up "b".
    out.append(bytes.data() + run, i - run);
    out.append("\xEF\xBF\xBD");
    i += c.len;
    run = i;
  }
  out.append(bytes.data() + run, bytes.size() - run);
  return out;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that start a character, since each character has exactly one byte that is not
  // a continuation.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void ascii_lowercase_into(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ascii_lower(text[i]);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out;
  ascii_lowercase_into(text, out);
  return out;
}

// Folding waits until the first find, so a text that is never searched costs nothing. The old
// buffer stays allocated for the next fold.
void AsciiFoldedSearch::reset(std::string_view text) {
  text_ = text;
  folded_any_ = false;
}

void AsciiFoldedSearch::fold(std::size_t from) {
  start_ = from;
  end_ = std::min(text_.size(), from + WINDOW);
  ascii_lowercase_into(text_.substr(start_, end_ - start_), folded_);
  folded_any_ = true;
}

std::size_t AsciiFoldedSearch::find(std::string_view lower_word, std::size_t from) {
  // Comparing with the bytes left avoids an overflowing from + size, and the first test keeps that
  // subtraction from wrapping.
  if (from > text_.size() || lower_word.size() > text_.size() - from) return std::string_view::npos;
  // The window held serves a search from anywhere inside it: searches that go on from their last find
  // fold each byte about once.
  if (!folded_any_ || from < start_ || from > end_) fold(from);
  while (true) {
    const std::size_t at = std::string_view(folded_).find(lower_word, from - start_);
    if (at != std::string_view::npos) return start_ + at;
    if (end_ == text_.size()) return std::string_view::npos;
    // No occurrence starts in [from, end_ - size]: the next window starts at the first place left.
    from = std::max(from, end_ - lower_word.size() + 1);
    // Neighbouring windows overlap by one byte less than the word. With end_ at 65536 and a
    // five-byte word, the next starts at 65532, since a match at 65531 would have fitted in this
    // one. As the word is no longer than WINDOW, the new start lies beyond the old one.
    fold(from);
  }
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return is_ascii_alpha(static_cast<char>(cp));
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool contains_alphabetic(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Char c = decode_utf8_at(text, i);
    if (c.valid && is_alphabetic(c.cp)) return true;
    // Malformed bytes are stepped over, so letters after them still count.
    i += c.len;
  }
  return false;
}

}  // namespace nuvrel
