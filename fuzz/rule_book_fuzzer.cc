// The rule-book reader (and under it the YAML reader) over arbitrary text. Checks that a refusal is one
// line, and what a valid book promises: the schema, non-empty and distinct ids, at least one pattern per
// rule and no empty pattern; and that merging it over the default book keeps the ids distinct and ascending.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "logcore/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  auto book = parse_rule_book(fuzz::as_text(data, size));
  if (!book) {
    const std::string& error = book.error();
    FUZZ_CHECK(!error.empty());
    for (std::string_view line_break : {"\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
      FUZZ_CHECK(error.find(line_break) == std::string::npos);
    return 0;
  }
  FUZZ_CHECK(book->schema == RULES_SCHEMA);
  std::set<std::string_view> ids;
  for (const Rule& rule : book->rules) {
    FUZZ_CHECK(!rule.id.empty());
    FUZZ_CHECK(ids.insert(rule.id).second);
    FUZZ_CHECK(!rule.match_any.empty());
    for (const std::string& pattern : rule.match_any) FUZZ_CHECK(!pattern.empty());
  }

  static const RuleBook defaults = *parse_rule_book(default_rule_book_text());
  const RuleBook books[] = {defaults, *book};
  const RuleBook merged = merge_rule_books(books);
  FUZZ_CHECK(std::adjacent_find(merged.rules.begin(), merged.rules.end(), [](const Rule& a, const Rule& b) {
               return !(a.id < b.id);
             }) == merged.rules.end());
  for (const Rule& rule : book->rules) {
    FUZZ_CHECK(std::any_of(merged.rules.begin(), merged.rules.end(), [&](const Rule& r) { return r == rule; }));
  }
  return 0;
}
