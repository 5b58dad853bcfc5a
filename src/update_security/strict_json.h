// The strict JSON reader beneath the update records: a cursor over the input with one reading step per
// kind of value that a record field can have. There is no tree and no skipping of unknown values: a caller
// asks for the value its record expects next, so the depth of reading is the depth of the record types.
//
// Errors carry the position where reading stopped (line from 1, column = bytes of that line read so far).
// Shape faults found by a record's reader ("missing field", "unknown field" ...) are made without a
// position and get the cursor's position when the enclosing value is closed, after its closing bracket is
// read when it stands next, so that they point at where the record ended.
//
// Never reads outside the input. Not thread-safe; one reader per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nuvrel::strict_json {

struct Fault {
  std::string message;
  bool placed = false;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}".
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Fault>;

// A fault without a position yet.
Fault shape_fault(std::string message);
// "invalid length {n}, expected {expectation}".
Fault invalid_length(std::size_t n, std::string_view expectation);
// "unknown field `{key}`, expected one of `a`, `b`, ...", the keys in the record's order.
Fault unknown_field(std::string_view key, const std::string_view* keys, std::size_t count);
// "unknown variant `{name}`, expected one of ..."; same form as `unknown_field`.
Fault unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);

class Reader {
 public:
  explicit Reader(std::string_view input) : input_(input) {}

  // Skips spaces, tabs, line feeds and carriage returns; returns the next byte without reading it.
  std::optional<char> skip_white_space();
  // Reads the byte that `skip_white_space` showed.
  void advance() { ++index_; }

  // A fault at the last byte read / at the next byte.
  Fault fault(std::string message) const;
  Fault fault_at_next(std::string message) const;
  // Gives an unplaced fault the current position.
  Fault place(Fault fault) const;

  // A JSON string where `expectation` ("a string", "path string") is expected.
  Result<std::string> read_string(std::string_view expectation);
  // An integer from 0 to `max` where `expectation` ("u64", "u32") is expected.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expectation);
  // A `null` where `expectation` is expected.
  Result<void> read_null(std::string_view expectation);
  // The fault for the value that starts at the next byte, which is not the kind `expectation` names. Reads
  // that value when it is a scalar, to name it ("invalid type: integer `5`, expected a string").
  Fault invalid_type_here(std::string_view expectation);
  // The string that follows the opening quotation mark just read (keys and variant names).
  Result<std::string> read_string_body();

  // The ends of a record, list or enum object: read after its contents, also after a fault inside them.
  Result<void> close_object();
  Result<void> close_array();

  // After the top-level value: only white space may follow.
  Result<void> finish();

 private:
  struct Number;
  Result<Number> read_number(bool positive, std::size_t start);
  Result<Number> read_number_tail(bool positive, std::uint64_t significand, std::size_t start);
  Result<Number> read_fraction(std::size_t start);
  Result<Number> read_exponent(std::size_t start);
  Result<Number> float_number(std::size_t start);
  Result<void> read_word(std::string_view rest);
  Result<void> read_escape(std::string& out);
  Result<std::uint16_t> read_hex4();
  std::optional<char> peek() const {
    return index_ < input_.size() ? std::optional<char>(input_[index_]) : std::nullopt;
  }
  Fault fault_at(std::size_t end, std::string message) const;

  std::string_view input_;
  std::size_t index_ = 0;
};

}  // namespace nuvrel::strict_json
