#include "logcore/fingerprint.h"

#include <algorithm>
#include <unordered_map>

#include "logcore/patterns.h"
#include "logcore/text.h"

namespace nuvrel {

// Streams the normalised pieces straight into the hash: the fingerprint text is never built.
std::uint64_t fingerprint_event(const LogEvent& event) {
  Fnv1a64 hash;
  normalize_message_into(event.message, hash);
  for (std::string_view line : event.continuation_lines) {
    hash.put('\n');
    normalize_message_into(line, hash);
  }
  return hash.value();
}

std::string fingerprint_hex(std::uint64_t hash) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = DIGITS[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

namespace {

// `none` sorts after every level, so the more severe of two levels, with none giving way to any level, is
// simply the smaller one.
static_assert(LogLevel::trace < LogLevel::none);
LogLevel merge_level(LogLevel a, LogLevel b) { return std::min(a, b); }

// Count descending, then hash ascending as unsigned numbers; hashes are distinct, so this is a total order.
bool template_before(const Template& a, const Template& b) {
  if (a.count != b.count) return a.count > b.count;
  return a.hash < b.hash;
}

}  // namespace

// One pass, one map lookup per event. The full text of an event is built (into one reused buffer) only
// when it opens a template; the sample is then the longest prefix of at most TEMPLATE_SAMPLE_MAX bytes that
// ends on a character boundary.
std::vector<Template> aggregate_templates(std::span<const LogEvent> events, const AttributionCallback& attribute) {
  std::vector<Template> templates;  // in order of first appearance
  std::unordered_map<std::uint64_t, std::uint32_t> slot_of;
  std::string full_text;
  for (const LogEvent& event : events) {
    const std::uint64_t hash = fingerprint_event(event);
    auto [it, is_new] = slot_of.try_emplace(hash, static_cast<std::uint32_t>(templates.size()));
    if (is_new) {
      Template& t = templates.emplace_back();
      t.hash = hash;
      t.count = 1;
      t.first_seen = event.line_start;
      t.last_seen = event.line_end;
      t.level = event.level;
      full_text.clear();
      append_event_text(event, full_text);
      t.sample.assign(full_text, 0, floor_char_boundary(full_text, TEMPLATE_SAMPLE_MAX));
      if (attribute) t.attributed_mod = attribute(event);
      continue;
    }
    Template& t = templates[it->second];
    ++t.count;
    t.last_seen = event.line_end;
    t.level = merge_level(t.level, event.level);
    // The first event that resolves names the mod; later events never replace it.
    if (!t.attributed_mod && attribute) t.attributed_mod = attribute(event);
  }
  std::stable_sort(templates.begin(), templates.end(), template_before);
  return templates;
}

}  // namespace nuvrel
