// Redaction under all sixteen switch combinations, and the player-name finder it relies on. Checks that
// with every switch off the text comes back unchanged with no counts, that every count is positive and of
// a kind whose switch is on, and that valid UTF-8 stays valid.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "logcore/redact.h"
#include "logcore/text.h"

namespace {

using namespace nuvrel;

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const bool valid = is_valid_utf8(text);

  for (unsigned bits = 0; bits < 16; ++bits) {
    const RedactionOptions options{
        .ips = (bits & 1u) != 0, .uuids = (bits & 2u) != 0, .paths = (bits & 4u) != 0, .players = (bits & 8u) != 0};
    const RedactionResult result = redact_text(text, options);
    if (bits == 0) {
      FUZZ_CHECK(result.text == text);
      FUZZ_CHECK(result.counts.empty());
    }
    for (const auto& [kind, n] : result.counts) {
      FUZZ_CHECK(n > 0);
      FUZZ_CHECK((kind == "ip" && options.ips) || (kind == "uuid" && options.uuids) ||
                 (kind == "path" && options.paths) || (kind == "player" && options.players));
    }
    if (valid) FUZZ_CHECK(is_valid_utf8(result.text));
  }

  const std::vector<std::string> names = find_player_names(text);
  for (std::size_t i = 0; i < names.size(); ++i) {
    FUZZ_CHECK(names[i].size() >= 3 && names[i].size() <= 16);
    for (char c : names[i]) FUZZ_CHECK(is_name_char(c));
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(names[i] != names[j]);
    FUZZ_CHECK(text.find(names[i]) != std::string_view::npos);
  }
  return 0;
}
