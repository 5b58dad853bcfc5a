/*
 * Reads JSON values one at a time by moving a single index forward, never back. The caller looks
 * at the next byte with `skip_white_space`, asks for the value it expects, closes each object or
 * list itself and calls `finish` last. Numbers pass through a chain of private steps that end in
 * an exact integer or, for anything else, a floating-point value used to name it in an error. A
 * value of the wrong kind goes through the same steps, so that the message can quote it. Lines and
 * columns are not tracked while reading but counted from the start of the input when a fault is
 * made.
 */
#include "update_security/strict_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "update_security/encoding.h"

namespace nuvrel::strict_json {
namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view INVALID_NUMBER = "invalid number";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for other characters is what `read_hex4` uses to recognise a bad digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 character at `i` of a text already checked to be UTF-8.
std::size_t char_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Strips the marker bits of the lead byte and appends 6 bits from each following byte: C3 A9 gives
// (3 << 6) | 0x29 = 0xE9. There is no bounds check, so `s` must be valid UTF-8 and `len` must come
// from `char_length`.
char32_t decode_char(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
             (b(3) & 0x3F);
  }
}

// A decoded text inside a one-line error: characters that would break or hide the line are escaped as
// "\u{hex}"; with `quoted`, it is also put between quotation marks with its quotation marks and reverse
// solidi escaped. The text is valid UTF-8 (strings are checked when read).
std::string escaped(std::string_view s, bool quoted) {
  std::string out;
  if (quoted) out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = char_length(static_cast<unsigned char>(s[i]));
    const char32_t cp = decode_char(s, i, len);
    if (quoted && (cp == '"' || cp == '\\')) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (quoted && cp == '\n') {
      out += "\\n";
    } else if (quoted && cp == '\r') {
      out += "\\r";
    } else if (quoted && cp == '\t') {
      out += "\\t";
    } else if (quoted && cp == 0) {
      out += "\\0";
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  if (quoted) out += '"';
  return out;
}

// A floating-point value as "floating point `...`" names it: all digits, no exponent, and ".0" when the
// value has no fraction (1e3 gives "1000.0").
std::string float_text(double v) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, such
  // as "1.5e+03". `v` must be finite, since an infinity has no 'e' for the search below to find.
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus sign, so the plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
  // Places the point among the bare digits. 1.5e+03 has digits "15" and point 4, giving "1500.0";
  // 1.25e+01 has "125" and point 2, giving "12.5"; 1.5e-03 has "15" and point -2, giving "0.0015".
  const long point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string one_of(const std::string_view* names, std::size_t count) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Writes 1 to 4 bytes by the size of `cp`; 0xE9 becomes C3 A9. Surrogates are not refused here:
// `read_escape` must have rejected or combined them first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Fault::text() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Leaves `placed` false, which is what lets `Reader::place` fill in the position later.
Fault shape_fault(std::string message) { return Fault{.message = std::move(message)}; }

Fault invalid_length(std::size_t n, std::string_view expectation) {
  return shape_fault("invalid length " + std::to_string(n) + ", expected " + std::string(expectation));
}

Fault unknown_field(std::string_view key, const std::string_view* keys, std::size_t count) {
  // The key comes from the input and may hold line breaks, so it is escaped; the expected names
  // are inserted as they are.
  return shape_fault("unknown field `" + escaped(key, false) + "`, expected " + one_of(keys, count));
}

Fault unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  return shape_fault("unknown variant `" + escaped(name, false) + "`, expected " + one_of(names, count));
}

// ---- Positions -------------------------------------------------------------------------------------------

Fault Reader::fault_at(std::size_t end, std::string message) const {
  Fault f{.message = std::move(message), .placed = true, .line = 1, .column = 0};
  for (std::size_t i = 0; i < end; ++i) {
    if (input_[i] == '\n') {
      ++f.line;
      f.column = 0;
    } else {
      ++f.column;
    }
  }
  return f;
}

Fault Reader::fault(std::string message) const { return fault_at(index_, std::move(message)); }

Fault Reader::fault_at_next(std::string message) const {
  // Counts the next byte as if it had been read. At the end of the input there is none, and the
  // clamp makes this equal to `fault`.
  return fault_at(std::min(index_ + 1, input_.size()), std::move(message));
}

Fault Reader::place(Fault f) const {
  // A position found deeper in the input is kept, so placing a fault again at each enclosing level
  // does no harm.
  if (f.placed) return f;
  return fault(std::move(f.message));
}

std::optional<char> Reader::skip_white_space() {
  while (index_ < input_.size()) {
    // The byte returned is still unread, so after a non-empty result the index is inside the input
    // and may be advanced by one.
    const char c = input_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

// ---- Scalars ---------------------------------------------------------------------------------------------

struct Reader::Number {
  // The kind decides which of the two fields below has meaning. The magnitude carries no sign,
  // which leaves room for the 2^63 of the lowest 64-bit signed integer.
  enum class Kind { unsigned_integer, negative_integer, floating } kind;
  std::uint64_t magnitude = 0;  // integers
  double value = 0;             // floating

  std::string found() const {
    switch (kind) {
      case Kind::unsigned_integer: return "integer `" + std::to_string(magnitude) + "`";
      case Kind::negative_integer: return "integer `-" + std::to_string(magnitude) + "`";
      case Kind::floating: break;
    }
    return "floating point `" + float_text(value) + "`";
  }
};

Result<void> Reader::read_word(std::string_view rest) {
  // The caller has already read the first letter. A mismatching byte is read before the fault is
  // made, so the column includes it. What follows a complete word is left to the next reading
  // step.
  for (char expected : rest) {
    if (index_ == input_.size()) return std::unexpected(fault(std::string(EOF_VALUE)));
    if (input_[index_++] != expected) return std::unexpected(fault("expected ident"));
  }
  return {};
}

// A number whose sign (when negative) was read; `start` is where its text began. Integers that fit stay
// integers; a fraction, an exponent, "-0" or more than 64 bits make it floating point.
Result<Reader::Number> Reader::read_number(bool positive, std::size_t start) {
  if (index_ == input_.size()) return std::unexpected(fault(std::string(EOF_VALUE)));
  const char first = input_[index_++];
  if (first == '0') {
    // The second digit is only peeked at, and `fault_at_next` puts the column on it: "01" fails at
    // column 2.
    if (auto next = peek(); next && is_digit(*next))  // one leading zero only
      return std::unexpected(fault_at_next(std::string(INVALID_NUMBER)));
    return read_number_tail(positive, 0, start);
  }
  if (!is_digit(first)) return std::unexpected(fault(std::string(INVALID_NUMBER)));
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  while (auto next = peek()) {
    if (!is_digit(*next)) break;
    const auto digit = static_cast<std::uint64_t>(*next - '0');
    // Tests for overflow before multiplying. With 1844674407370955161 read so far, a next digit 5
    // still fits and gives UINT64_MAX, while a 6 lowers the limit to 1844674407370955160 and goes
    // to floating point.
    if (significand > (UINT64_MAX - digit) / 10) {
      // Beyond 64 bits: the rest of the integer, then any fraction or exponent, as floating point.
      while (peek() && is_digit(*peek())) ++index_;
      if (peek() == '.') return read_fraction(start);
      if (peek() == 'e' || peek() == 'E') return read_exponent(start);
      return float_number(start);
    }
    ++index_;
    significand = significand * 10 + digit;
  }
  return read_number_tail(positive, significand, start);
}

Result<Reader::Number> Reader::read_number_tail(bool positive, std::uint64_t significand, std::size_t start) {
  // For a fraction or exponent the significand is dropped, and the number is converted again from
  // its text at `start`.
  if (peek() == '.') return read_fraction(start);
  if (peek() == 'e' || peek() == 'E') return read_exponent(start);
  if (positive) return Number{.kind = Number::Kind::unsigned_integer, .magnitude = significand};
  // The bound itself is allowed: -9223372036854775808 stays an integer and -9223372036854775809
  // does not. Minus zero has to be floating point to keep its sign.
  if (significand == 0 || significand > (std::uint64_t{1} << 63)) return float_number(start);  // -0, < i64 min
  return Number{.kind = Number::Kind::negative_integer, .magnitude = significand};
}

Result<Reader::Number> Reader::read_fraction(std::size_t start) {
  ++index_;  // '.'
  std::size_t digits = 0;
  while (peek() && is_digit(*peek())) {
    ++index_;
    ++digits;
  }
  // At least one digit must follow the point. "1." at the end of the input is reported as EOF,
  // "1.x" as an invalid number.
  if (digits == 0)
    return std::unexpected(fault_at_next(std::string(peek() ? INVALID_NUMBER : EOF_VALUE)));
  if (peek() == 'e' || peek() == 'E') return read_exponent(start);
  return float_number(start);
}

Result<Reader::Number> Reader::read_exponent(std::size_t start) {
  ++index_;  // 'e'
  // The sign is optional, but a digit must follow: "1e+" at the end of the input is EOF, and
  // "1e+x" is an invalid number with the 'x' counted in the column.
  if (peek() == '+' || peek() == '-') ++index_;
  if (index_ == input_.size()) return std::unexpected(fault(std::string(EOF_VALUE)));
  if (!is_digit(input_[index_++])) return std::unexpected(fault(std::string(INVALID_NUMBER)));
  while (peek() && is_digit(*peek())) ++index_;
  return float_number(start);
}

Result<Reader::Number> Reader::float_number(std::size_t start) {
  Number n{.kind = Number::Kind::floating};
  // The steps before this have checked the grammar and left the index just past the number, so
  // what remains to fail is the range, as with 1e999. `start` must include the minus sign for the
  // value to be negative.
  const auto [ptr, ec] = std::from_chars(input_.data() + start, input_.data() + index_, n.value);
  // The value only ever names a refused number, so one fault serves for both ends of the range.
  if (ec != std::errc() || ptr != input_.data() + index_) return std::unexpected(fault("number out of range"));
  return n;
}

Fault Reader::invalid_type_here(std::string_view expectation) {
  std::string found;
  // White space must have been skipped already. The end of the input is mapped to a zero byte,
  // which falls to the default case. A scalar that is itself malformed returns its own fault in
  // place of the type mismatch.
  switch (peek().value_or('\0')) {
    case 'n':
      ++index_;
      if (auto word = read_word("ull"); !word) return word.error();
      found = "null";
      break;
    case 't':
      ++index_;
      if (auto word = read_word("rue"); !word) return word.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (auto word = read_word("alse"); !word) return word.error();
      found = "boolean `false`";
      break;
    case '-': {
      // `start` is the position of the minus sign, while `read_number` expects the index just
      // after it.
      const std::size_t start = index_++;
      auto n = read_number(false, start);
      if (!n) return n.error();
      found = n->found();
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      // Here the index stays on the first digit, because `read_number` reads that digit itself.
      auto n = read_number(true, index_);
      if (!n) return n.error();
      found = n->found();
      break;
    }
    case '"': {
      ++index_;
      auto s = read_string_body();
      if (!s) return s.error();
      found = "string " + escaped(*s, true);
      break;
    }
    // Lists and objects are named but not read, so their fault stands just before the opening
    // bracket, whereas a scalar's stands after its last byte.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return fault_at_next("expected value");
  }
  return fault("invalid type: " + found + ", expected " + std::string(expectation));
}

// ---- Strings ---------------------------------------------------------------------------------------------

Result<std::uint16_t> Reader::read_hex4() {
  // The index never exceeds the input size, so the subtraction can't wrap. With fewer than four
  // bytes left, the index moves to the end so that the fault points there.
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return std::unexpected(fault(std::string(EOF_STRING)));
  }
  unsigned value = 0;
  bool valid = true;
  // All four digits are read even after a bad one, which puts the fault behind the whole group.
  // "00e9" gives 14 * 16 + 9 = 233.
  for (int k = 0; k < 4; ++k) {
    const int h = hex_value(input_[index_ + k]);
    valid = valid && h >= 0;
    value = value * 16 + static_cast<unsigned>(h < 0 ? 0 : h);
  }
  index_ += 4;
  if (!valid) return std::unexpected(fault("invalid escape"));
  return static_cast<std::uint16_t>(value);
}

Result<void> Reader::read_escape(std::string& out) {
  if (index_ == input_.size()) return std::unexpected(fault(std::string(EOF_STRING)));
  switch (input_[index_++]) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(fault("invalid escape"));
  }
  auto unit = read_hex4();
  if (!unit) return std::unexpected(unit.error());
  // Texts are Unicode: a surrogate must be a leading one followed by an escaped trailing one.
  if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::unexpected(fault("lone leading surrogate in hex escape"));
  // Outside the surrogate range, one unit is a complete character.
  if (*unit < 0xD800 || *unit > 0xDBFF) {
    append_utf8(out, *unit);
    return {};
  }
  // A leading surrogate is only half a character, so the reverse solidus and 'u' of its second
  // half must follow at once.
  for (char expected : {'\\', 'u'}) {
    if (index_ == input_.size()) return std::unexpected(fault(std::string(EOF_STRING)));
    if (input_[index_++] != expected) return std::unexpected(fault("unexpected end of hex escape"));
  }
  auto trail = read_hex4();
  if (!trail) return std::unexpected(trail.error());
  if (*trail < 0xDC00 || *trail > 0xDFFF) return std::unexpected(fault("lone leading surrogate in hex escape"));
  // Each half supplies 10 bits above 0x10000. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600.
  append_utf8(out, 0x10000 + ((char32_t(*unit) - 0xD800) << 10) + (char32_t(*trail) - 0xDC00));
  return {};
}

Result<std::string> Reader::read_string_body() {
  std::string out;
  // Marks the start of a run of plain bytes that is copied in one piece; it is set again after
  // each escape.
  std::size_t start = index_;
  for (;;) {
    while (index_ < input_.size()) {
      const auto c = static_cast<unsigned char>(input_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == input_.size()) return std::unexpected(fault(std::string(EOF_STRING)));
    // The run must be appended before the escape is handled, or the decoded text would be out of
    // order.
    out.append(input_.substr(start, index_ - start));
    const char c = input_[index_++];
    if (c == '"') {
      // The decoded text is checked once, after the closing quotation mark, so a bad byte is
      // reported at the end of the string. `escaped` relies on this check when it walks the
      // characters.
      if (utf8_error(out)) return std::unexpected(fault("invalid unicode code point"));
      return out;
    }
    if (c != '\\') return std::unexpected(fault("control character (\\u0000-\\u001F) found while parsing a string"));
    if (auto escape = read_escape(out); !escape) return std::unexpected(escape.error());
    start = index_;
  }
}

Result<std::string> Reader::read_string(std::string_view expectation) {
  auto next = skip_white_space();
  // Nothing is left to read here, so the position is the end of the input, after any white space.
  if (!next) return std::unexpected(fault_at_next(std::string(EOF_VALUE)));
  if (*next != '"') return std::unexpected(invalid_type_here(expectation));
  ++index_;
  return read_string_body();
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expectation) {
  auto next = skip_white_space();
  if (!next) return std::unexpected(fault_at_next(std::string(EOF_VALUE)));
  // Taken after the white space and before any sign, because a floating-point number is converted
  // from this position.
  const std::size_t start = index_;
  if (*next != '-' && !is_digit(*next)) return std::unexpected(invalid_type_here(expectation));
  // A negative number can't be accepted, but it is read in full so that the error can quote it.
  if (*next == '-') ++index_;
  auto n = read_number(*next != '-', start);
  if (!n) return std::unexpected(n.error());
  // The kind follows from how the number is written, not from its value: 5.0, 5e0 and -0 are all
  // an invalid type, while -5 or an integer above `max` is an invalid value.
  if (n->kind == Number::Kind::floating)
    return std::unexpected(fault("invalid type: " + n->found() + ", expected " + std::string(expectation)));
  if (n->kind == Number::Kind::negative_integer || n->magnitude > max)
    return std::unexpected(fault("invalid value: " + n->found() + ", expected " + std::string(expectation)));
  return n->magnitude;
}

Result<void> Reader::read_null(std::string_view expectation) {
  auto next = skip_white_space();
  if (!next) return std::unexpected(fault_at_next(std::string(EOF_VALUE)));
  // Only the first byte decides: a word such as "nix" goes on to `read_word` and fails there with
  // "expected ident".
  if (*next != 'n') return std::unexpected(invalid_type_here(expectation));
  ++index_;
  return read_word("ull");
}

// ---- Ends ------------------------------------------------------------------------------------------------

Result<void> Reader::close_object() {
  auto next = skip_white_space();
  if (!next) return std::unexpected(fault_at_next("EOF while parsing an object"));
  if (*next == '}') {
    ++index_;
    return {};
  }
  // The offending byte stays unread. A comma is called trailing whatever follows it, since the
  // caller calls this only when it expects no more fields.
  return std::unexpected(fault_at_next(*next == ',' ? "trailing comma" : "trailing characters"));
}

Result<void> Reader::close_array() {
  auto next = skip_white_space();
  if (!next) return std::unexpected(fault_at_next("EOF while parsing a list"));
  if (*next == ']') {
    ++index_;
    return {};
  }
  // Unlike an object, a list is looked at past the comma: "[1,]" has a trailing comma, while a
  // further element, as in "[1,2]", counts as trailing characters.
  if (*next == ',') {
    ++index_;
    // The white space is skipped while the argument is evaluated, before the position is taken, so
    // "[1, ]" fails at column 5, on the bracket.
    return std::unexpected(fault_at_next(skip_white_space() == ']' ? "trailing comma" : "trailing characters"));
  }
  return std::unexpected(fault_at_next("trailing characters"));
}

Result<void> Reader::finish() {
  // Any byte other than white space is an error, even the start of a second complete value.
  if (skip_white_space()) return std::unexpected(fault_at_next("trailing characters"));
  return {};
}

}  // namespace nuvrel::strict_json
