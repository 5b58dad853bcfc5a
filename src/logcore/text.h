// Text helpers shared by the whole engine: lines, Unicode white space, UTF-8 boundaries and decoding,
// ASCII case folding, and the Alphabetic property.
//
// Everything here is a pure function of its arguments and may be called from any thread. Texts are UTF-8
// byte strings; positions and lengths are byte counts. Nothing here uses the C locale (`isspace`, `tolower`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace nuvrel {

// ---- Lines ----------------------------------------------------------------------------------------------
//
// A text is split after each line feed; the line feed, and a carriage return directly before it, are not
// part of the line. A final line feed gives no empty last line; an empty text has no lines; a carriage
// return at the very end of a text without a line feed after it stays in the last line.

// Reads the line that starts at `pos` (`pos` < text.size()). Sets `next` to the start of the following line
// (text.size() when this was the last one). One `memchr`, no allocation.
std::string_view line_at(std::string_view text, std::size_t pos, std::size_t& next);

// The number of line feeds in `text`: a vector count, no per-line call.
std::size_t count_line_feeds(std::string_view text);

// Iterates the lines of a text: `for (std::string_view line : Lines(text))`.
class Lines {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { load(); }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      pos_ = next_;
      load();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const { return pos_ == other.pos_; }

   private:
    void load() {
      if (pos_ < text_.size()) line_ = line_at(text_, pos_, next_);
    }
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t next_ = 0;
    std::string_view line_;
  };

  explicit Lines(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

// Hands the lines of `text` to a line-fed detector (`add(line)`) while it wants more (`wants_more()`).
template <typename Detector>
void feed_lines(std::string_view text, Detector& detector) {
  for (std::string_view line : Lines(text)) {
    if (!detector.wants_more()) return;
    detector.add(line);
  }
}

// ---- White space ---------------------------------------------------------------------------------------

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Removes White_Space code points from both ends. Invalid UTF-8 at an end is kept (it is not white space).
// ASCII ends, nearly all of them, are handled here, inline: it runs for every frame of a stack trace.
inline std::string_view trim(std::string_view text) {
  const auto ascii_white_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_white_space(text.back())) text.remove_suffix(1);
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!text.empty() && (!ascii(text.front()) || !ascii(text.back()))) return trim_end(trim_start(text));
  return text;
}

// ---- UTF-8 -----------------------------------------------------------------------------------------------

// One decoded character: its code point and its length in bytes. `cp` is U+FFFD and `len` the length of
// the maximal invalid subsequence when the bytes at the position are not well-formed UTF-8.
struct Utf8Char {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Decodes the character at `pos` (`pos` < text.size()). Never reads past the end of `text`.
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The largest character boundary of a valid UTF-8 text that is <= `index` (text.size() when index is past
// the end). Used to cut texts without splitting a character.
std::size_t floor_char_boundary(std::string_view text, std::size_t index);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with one U+FFFD. Well-formed input is
// copied unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Number of code points of a valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// ---- ASCII case folding ----------------------------------------------------------------------------------

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }

// Copies `text` with "A" to "Z" folded to lower case, no other change.
std::string ascii_lowercase(std::string_view text);
// Same, into `out` (its old content is replaced); lets hot loops reuse one buffer.
void ascii_lowercase_into(std::string_view text, std::string& out);

// Finds lower-case words in a text as if "A" to "Z" were folded to lower case, holding a folded copy of at
// most WINDOW bytes of it: a line of any length is searched without a copy of its own size. A text no longer
// than the window is folded once for all its searches.
class AsciiFoldedSearch {
 public:
  static constexpr std::size_t WINDOW = std::size_t{64} << 10;

  // Searches `text` from now on; the text must outlive the searches.
  void reset(std::string_view text);
  // Where `ascii_lowercase(text).find(lower_word, from)` would be; `lower_word` at most WINDOW bytes.
  std::size_t find(std::string_view lower_word, std::size_t from = 0);

 private:
  void fold(std::size_t from);

  std::string_view text_;
  std::string folded_;       // text_[start_, end_) folded
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool folded_any_ = false;  // false until the first fold of this text
};

// ---- Unicode properties ----------------------------------------------------------------------------------

// The Alphabetic property, through ICU.
bool is_alphabetic(char32_t cp);

// True when `text` holds at least one Alphabetic character (ASCII letters included).
bool contains_alphabetic(std::string_view text);

}  // namespace nuvrel
