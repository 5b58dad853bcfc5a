// The normaliser and every token matcher at every position of a text. Checks the matchers' length
// contracts and character boundaries, and that the three forms of the normaliser agree and keep valid
// UTF-8 valid.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "logcore/patterns.h"
#include "logcore/text.h"

namespace {

using namespace nuvrel;

// The matchers scan forward from each position, so the work grows with the square of a long path token.
constexpr std::size_t MAX_INPUT = 4096;

void check_match(std::string_view text, bool valid, std::size_t pos, std::optional<std::size_t> len,
                 std::size_t min, std::size_t max) {
  if (!len) return;
  FUZZ_CHECK(*len >= min && *len <= max);
  FUZZ_CHECK(*len <= text.size() - pos);
  FUZZ_CHECK(static_cast<unsigned char>(text[pos]) < 0x80);
  // In a valid text a match never splits a character.
  if (valid) FUZZ_CHECK(is_valid_utf8(text.substr(pos, *len)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > MAX_INPUT) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  const bool valid = is_valid_utf8(text);

  for (std::size_t pos = 0; pos <= text.size(); ++pos) {
    const std::size_t rest = text.size() - pos;
    check_match(text, valid, pos, match_uuid(text, pos), 36, 36);
    check_match(text, valid, pos, match_ipv4(text, pos), 7, 15);
    check_match(text, valid, pos, match_numeric_tuple(text, pos), 5, rest);
    check_match(text, valid, pos, match_windows_path(text, pos), 3, rest);
    check_match(text, valid, pos, match_unix_path(text, pos), 2, rest);
    if (pos == text.size()) {
      FUZZ_CHECK(!match_uuid(text, pos) && !match_ipv4(text, pos) && !match_numeric_tuple(text, pos) &&
                 !match_windows_path(text, pos) && !match_unix_path(text, pos));
    }
  }

  const std::string normalized = normalize_message(text);
  if (valid) FUZZ_CHECK(is_valid_utf8(normalized));

  std::string appended = "x";
  normalize_message_into(text, appended);
  FUZZ_CHECK(appended.size() == normalized.size() + 1 && std::string_view(appended).substr(1) == normalized);

  Fnv1a64 direct;
  normalize_message_into(text, direct);
  Fnv1a64 built;
  built.put(normalized);
  FUZZ_CHECK(direct.value() == built.value());
  return 0;
}
