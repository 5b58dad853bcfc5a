#include "logcore/patterns.h"

#include <array>
#include <cstring>

#include "logcore/byte_block.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

constexpr bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// UUIDs and addresses must not continue a word.
bool after_word_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || !is_ascii_alnum(text[pos - 1]);
}

// Paths must not continue a word or an identifier.
bool after_path_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 || (!is_ascii_alnum(text[pos - 1]) && text[pos - 1] != '_');
}

std::size_t path_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_path_terminator(text[pos])) ++pos;
  return pos;
}

// End of the digits and the "." or "," that are directly followed by a digit, from `pos`.
std::size_t number_tail_end(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  while (pos < n) {
    if (is_ascii_digit(text[pos])) {
      ++pos;
    } else if ((text[pos] == '.' || text[pos] == ',') && pos + 1 < n && is_ascii_digit(text[pos + 1])) {
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

// A number of a tuple: optional "-", then at least one digit and its decimal parts. Returns its end.
std::optional<std::size_t> tuple_number_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos >= text.size() || !is_ascii_digit(text[pos])) return std::nullopt;
  return number_tail_end(text, pos);
}

// A tuple separator: optional ",", then spaces; at least one byte. Returns its end.
std::optional<std::size_t> tuple_separator_end(std::string_view text, std::size_t pos) {
  const std::size_t start = pos;
  if (pos < text.size() && text[pos] == ',') ++pos;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos == start) return std::nullopt;
  return pos;
}

// Length of a "0x" hexadecimal number at `pos`, or 0.
std::size_t hex_number_length(std::string_view text, std::size_t pos) {
  if (text.size() - pos < 3 || text[pos] != '0' || (text[pos + 1] != 'x' && text[pos + 1] != 'X') ||
      !is_hex_digit(text[pos + 2])) {
    return 0;
  }
  std::size_t end = pos + 3;
  while (end < text.size() && is_hex_digit(text[end])) ++end;
  return end - pos;
}

// What a byte can start. Bytes of class PLAIN (punctuation other than "/", control bytes, every non-ASCII
// byte) are copied as they are; no rule of the normaliser fires on them.
enum : std::uint8_t { PLAIN = 0, DIGIT = 1, LOWER = 2, UPPER = 4, HEX_LETTER = 8, SLASH = 16 };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = DIGIT;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = LOWER;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = UPPER;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= HEX_LETTER;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= HEX_LETTER;
  t['/'] = SLASH;
  return t;
}
constexpr std::array<std::uint8_t, 256> BYTE_CLASS = make_byte_classes();

// Writes to memory the caller has sized (NORMALIZED_MAX_GROWTH bytes per byte of text), so a byte costs a
// store and no capacity test.
class PointerSink {
 public:
  explicit PointerSink(char* out) : out_(out) {}
  void put(char c) { *out_++ = c; }
  void put(std::string_view s) {
    std::memcpy(out_, s.data(), s.size());
    out_ += s.size();
  }
  // The first `count` bytes of `block`. Writes all sixteen: the caller's room for the rest of the text
  // covers them.
  void put_block(ByteBlock block, std::size_t count) {
    std::memcpy(out_, &block, sizeof block);
    out_ += count;
  }
  char* end() const { return out_; }

 private:
  char* out_;
};

// Feeds the output to the fingerprint's hash; a block of plain bytes is taken at once, not byte by byte
// through the normaliser's steps (a long event is hashed this way, without its text being built).
class HashSink {
 public:
  explicit HashSink(Fnv1a64 hash) : hash_(hash) {}
  void put(char c) { hash_.put(c); }
  void put(std::string_view s) { hash_.put(s); }
  void put_block(ByteBlock block, std::size_t count) {
    char bytes[sizeof block];
    std::memcpy(bytes, &block, sizeof block);
    hash_.put(std::string_view(bytes, count));
  }
  Fnv1a64 hash() const { return hash_; }

 private:
  Fnv1a64 hash_;
};

template <class Sink>
constexpr bool TAKES_BLOCKS = requires(Sink& sink, ByteBlock block) { sink.put_block(block, 0); };

// Bytes a block test reads from its first position: 16 of its own, and as far as the uuid test of its last
// byte looks ahead (the '-' eight bytes on). With that many left, the normaliser's output has room for 16
// more bytes (at least NORMALIZED_MAX_GROWTH for each byte left).
constexpr std::size_t BLOCK_READ = BYTE_BLOCK + 8;

// Of the sixteen bytes at `pos`, how many at the start no rule of the normaliser can fire on: no digit, no
// '/', no ':' right after a byte (a drive letter), no '-' eight bytes after one (a uuid). A token that
// starts earlier has ended at `pos`, so such bytes are only lower-cased: `lowered` holds the sixteen so.
// REQUIRES: BLOCK_READ bytes readable at `at`.
std::size_t plain_prefix(const char* at, ByteBlock& lowered) {
  const ByteBlock bytes = load_block(at);
  const ByteMask special = ((bytes - static_cast<unsigned char>('0')) < 10) | (bytes == '/') |
                           (load_block(at + 1) == ':') | (load_block(at + 8) == '-');
  const ByteMask upper = (bytes >= 'A') & (bytes <= 'Z');
  lowered = bytes + (reinterpret_cast<ByteBlock>(upper) & 0x20);
  return first_lane(special);
}

std::optional<std::size_t> uuid_at(std::string_view text, std::size_t pos) {
  constexpr std::size_t LEN = 36;
  if (pos >= text.size() || text.size() - pos < LEN || !after_word_boundary(text, pos)) return std::nullopt;
  for (std::size_t i = 0; i < LEN; ++i) {
    const char c = text[pos + i];
    const bool ok = (i == 8 || i == 13 || i == 18 || i == 23) ? c == '-' : is_hex_digit(c);
    if (!ok) return std::nullopt;
  }
  return LEN;
}

std::optional<std::size_t> ipv4_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !after_word_boundary(text, pos)) return std::nullopt;
  const std::size_t n = text.size();
  std::size_t p = pos;
  for (int group = 0; group < 4; ++group) {
    unsigned value = 0;
    std::size_t digits = 0;
    while (digits < 3 && p < n && is_ascii_digit(text[p])) {
      value = value * 10 + static_cast<unsigned>(text[p] - '0');
      ++digits;
      ++p;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    // A fourth digit in a group ends the match here: it is neither "." nor allowed after the last group.
    if (group < 3) {
      if (p >= n || text[p] != '.') return std::nullopt;
      ++p;
    } else if (p < n && is_ascii_digit(text[p])) {
      return std::nullopt;
    }
  }
  return p - pos;
}

std::optional<std::size_t> tuple_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  auto end = tuple_number_end(text, pos);
  for (int i = 0; i < 2 && end; ++i) {
    auto sep = tuple_separator_end(text, *end);
    end = sep ? tuple_number_end(text, *sep) : std::nullopt;
  }
  if (!end) return std::nullopt;
  return *end - pos;
}

std::optional<std::size_t> windows_path_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text.size() - pos < 3) return std::nullopt;
  if (!is_ascii_alpha(text[pos]) || text[pos + 1] != ':' || (text[pos + 2] != '/' && text[pos + 2] != '\\')) {
    return std::nullopt;
  }
  if (!after_path_boundary(text, pos)) return std::nullopt;
  return path_end(text, pos + 3) - pos;
}

std::optional<std::size_t> unix_path_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '/' || !after_path_boundary(text, pos)) return std::nullopt;
  std::size_t end = pos + 1;
  bool second_slash = false;
  while (end < text.size() && !is_path_terminator(text[end])) {
    second_slash |= text[end] == '/';
    ++end;
  }
  if (!second_slash) return std::nullopt;
  return end - pos;
}

// Cheap first tests, each implied by its matcher, so that the matchers run only where they can succeed.
bool may_be_uuid(std::string_view text, std::size_t pos) {
  return text.size() - pos >= 36 && text[pos + 8] == '-';
}
bool may_be_windows_path(std::string_view text, std::size_t pos) {
  return text.size() - pos >= 3 && text[pos + 1] == ':';
}
// An address's first group: up to three digits from the digit at `pos`, then '.'.
bool may_be_ipv4(std::string_view text, std::size_t pos) {
  for (std::size_t k = 1; k <= 3 && pos + k < text.size(); ++k) {
    if (text[pos + k] == '.') return true;
    if (!is_ascii_digit(text[pos + k])) return false;
  }
  return false;
}
// A tuple's first number ends at `end`: a separator must follow, then a digit or "-" and a digit.
bool may_be_tuple(std::string_view text, std::size_t end) {
  const std::size_t n = text.size();
  std::size_t p = end;
  if (p < n && text[p] == ',') ++p;
  while (p < n && text[p] == ' ') ++p;
  if (p == end || p == n) return false;
  if (text[p] == '-') ++p;
  return p < n && is_ascii_digit(text[p]);
}

// The one normaliser, written once for both sinks so the text and its streamed hash cannot drift apart.
// Cost: one pass; bytes inside words and plain punctuation take one table lookup each, and the matchers
// run only where a cheap first test says a token can start. Guarded by bench/engine_bench.
//
// A sink that takes blocks is given the bytes up to the next one that may start a token sixteen at a
// time (most of the words of a message), and each such byte is then taken by the step below. The hash
// sink takes every byte singly, which `normalize_fuzzer` compares with the text.
template <class Sink>
void normalize(std::string_view text, Sink& sink) {
  // A local copy: its position (or hash) stays in a register, where a store through the output's char
  // pointer would otherwise make the compiler load it again after every byte.
  Sink out = sink;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  // The last bytes of the text, fewer than BLOCK_READ, copied once with zeros after them so that blocks
  // can be read there too: a zero is neither a digit, '/', ':' nor '-', and a token that would need a
  // byte past the end cannot start there anyway, so no byte that may start a token is passed over.
  std::size_t tail_start = n;
  alignas(BYTE_BLOCK) char tail[2 * BLOCK_READ];
  while (pos < n) {
    if constexpr (TAKES_BLOCKS<Sink>) {
      if (n - pos >= BLOCK_READ) {
        ByteBlock lowered;
        const std::size_t plain = plain_prefix(text.data() + pos, lowered);
        out.put_block(lowered, plain);
        pos += plain;
        if (plain == BYTE_BLOCK) continue;
        // The byte at `pos` may start a token: one step below.
      } else if (NORMALIZED_MAX_GROWTH * (n - pos) >= BYTE_BLOCK) {  // the sink's room takes a block
        if (tail_start == n) {
          tail_start = pos;
          std::memset(tail, 0, sizeof tail);
          std::memcpy(tail, text.data() + pos, n - pos);
        }
        ByteBlock lowered;
        const std::size_t plain = std::min(plain_prefix(tail + (pos - tail_start), lowered), n - pos);
        out.put_block(lowered, plain);
        pos += plain;
        if (pos == n) break;
        if (plain == BYTE_BLOCK) continue;
      }
    }
    const char c = text[pos];
    const std::uint8_t kind = BYTE_CLASS[static_cast<unsigned char>(c)];
    if (kind == PLAIN) {
      out.put(c);
      ++pos;
      continue;
    }
    // Only UUIDs, addresses and paths look at the byte before: inside a word a letter is just a letter.
    const bool word_start = after_word_boundary(text, pos);
    if (kind & (LOWER | UPPER)) {
      if (word_start) {
        if ((kind & HEX_LETTER) && may_be_uuid(text, pos) && uuid_at(text, pos)) {
          out.put("<uuid>");
          pos += 36;
          continue;
        }
        if (may_be_windows_path(text, pos)) {
          if (auto len = windows_path_at(text, pos)) {
            out.put("<path>");
            pos += *len;
            continue;
          }
        }
      }
      out.put(ascii_lower(c));
      ++pos;
      continue;
    }
    if (kind == DIGIT) {
      if (word_start) {
        if (may_be_uuid(text, pos) && uuid_at(text, pos)) {
          out.put("<uuid>");
          pos += 36;
          continue;
        }
        if (may_be_ipv4(text, pos)) {
          if (auto len = ipv4_at(text, pos)) {
            out.put("<ip>");
            pos += *len;
            continue;
          }
        }
      }
      if (c == '0') {
        if (const std::size_t len = hex_number_length(text, pos)) {
          out.put("<hex>");
          pos += len;
          continue;
        }
      }
      // A tuple's first number is this number, and a separator must follow it.
      const std::size_t end = number_tail_end(text, pos);
      if (may_be_tuple(text, end)) {
        if (auto len = tuple_at(text, pos)) {
          out.put("<pos>");
          pos += *len;
          continue;
        }
      }
      out.put("<num>");
      pos = end;
      continue;
    }
    // kind == SLASH
    if (auto len = unix_path_at(text, pos)) {
      out.put("<path>");
      pos += *len;
      continue;
    }
    out.put(c);
    ++pos;
  }
  sink = out;
}

}  // namespace

std::optional<std::size_t> match_uuid(std::string_view text, std::size_t pos) { return uuid_at(text, pos); }

std::optional<std::size_t> match_ipv4(std::string_view text, std::size_t pos) { return ipv4_at(text, pos); }

std::optional<std::size_t> match_numeric_tuple(std::string_view text, std::size_t pos) { return tuple_at(text, pos); }

std::optional<std::size_t> match_windows_path(std::string_view text, std::size_t pos) {
  return windows_path_at(text, pos);
}

std::optional<std::size_t> match_unix_path(std::string_view text, std::size_t pos) { return unix_path_at(text, pos); }

std::size_t normalize_message_to(std::string_view text, char* out) {
  PointerSink sink(out);
  normalize(text, sink);
  return static_cast<std::size_t>(sink.end() - out);
}

std::string normalize_message(std::string_view text) {
  std::string out;
  normalize_message_into(text, out);
  return out;
}

void normalize_message_into(std::string_view text, std::string& out) {
  const std::size_t kept = out.size();
  out.resize_and_overwrite(kept + NORMALIZED_MAX_GROWTH * text.size(),
                           [&](char* data, std::size_t) { return kept + normalize_message_to(text, data + kept); });
}

void normalize_message_into(std::string_view text, Fnv1a64& hash) {
  HashSink sink(hash);
  normalize(text, sink);
  hash = sink.hash();
}

}  // namespace nuvrel
