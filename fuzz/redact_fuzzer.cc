// Redaction under all sixteen switch combinations, and the player-name finder it relies on. Checks that
// with every switch off the text comes back unchanged with no counts, that every count is positive and of
// a kind whose switch is on, and that valid UTF-8 stays valid. Without a '<' in the input, every placeholder
// in the output was written by the redaction: each kind's placeholders must then stand whole, exactly as
// many times as its count says (one "<path>" per path, however many words it spans). The input split at
// NUL bytes is also redacted as the texts of one document (with players on only under all switches), which
// changes nothing without the player switch.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "logcore/redact.h"
#include "logcore/text.h"

namespace {

using namespace nuvrel;

bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

std::uint64_t occurrences(std::string_view text, std::string_view piece) {
  std::uint64_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

std::uint64_t count_of(const RedactionResult& result, std::string_view kind) {
  auto it = result.counts.find(kind);
  return it == result.counts.end() ? 0 : it->second;
}

// Every placeholder in `result` was written by the redaction that produced it.
void check_placeholders(const RedactionResult& result) {
  for (std::string_view kind : {"ip", "uuid", "path", "player"}) {
    FUZZ_CHECK(occurrences(result.text, "<" + std::string(kind) + ">") == count_of(result, kind));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const bool valid = is_valid_utf8(text);
  const bool no_placeholders = text.find('<') == std::string_view::npos;
  const std::vector<std::string_view> parts = fuzz::split_nul(text);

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
    if (no_placeholders) check_placeholders(result);

    // The player pass costs names times bytes; one combination with players on keeps the run fast.
    if (options.players && bits != 15) continue;
    const std::vector<RedactionResult> together = redact_texts(parts, options);
    FUZZ_CHECK(together.size() == parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (no_placeholders) check_placeholders(together[i]);
      if (!options.players) {
        const RedactionResult alone = redact_text(parts[i], options);
        FUZZ_CHECK(together[i].text == alone.text && together[i].counts == alone.counts);
      }
    }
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
