#include "logcore/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstdint>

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

// Fingerprint to template slot: open addressing with linear probing, at most half full, so a lookup is one
// multiply and, almost always, one cache line; no node per template, no division.
class SlotTable {
 public:
  SlotTable() { resize(1024); }

  // The slot of `hash`; when absent, enters `new_slot` for it and sets `inserted`.
  std::uint32_t find_or_insert(std::uint64_t hash, std::uint32_t new_slot, bool& inserted) {
    std::size_t i = home(hash);
    while (entries_[i].slot != EMPTY) {
      if (entries_[i].hash == hash) {
        inserted = false;
        return entries_[i].slot;
      }
      i = (i + 1) & mask_;
    }
    entries_[i] = {hash, new_slot};
    inserted = true;
    if (++size_ * 2 > entries_.size()) resize(entries_.size() * 2);
    return new_slot;
  }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  struct Entry {
    std::uint64_t hash = 0;
    std::uint32_t slot = EMPTY;
  };

  // Fibonacci hashing: the top bits of the product, so every bit of the fingerprint counts.
  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> shift_);
  }

  void resize(std::size_t capacity) {
    std::vector<Entry> old = std::move(entries_);
    entries_.assign(capacity, Entry{});
    mask_ = capacity - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    for (const Entry& e : old) {
      if (e.slot == EMPTY) continue;
      std::size_t i = home(e.hash);
      while (entries_[i].slot != EMPTY) i = (i + 1) & mask_;
      entries_[i] = e;
    }
  }

  std::vector<Entry> entries_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t size_ = 0;
};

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

// One pass, one map lookup per event. The full text of an event is read (borrowed from the log, or built
// into one reused buffer) only when it opens a template; the sample is then the longest prefix of at most
// TEMPLATE_SAMPLE_MAX bytes that ends on a character boundary. Guarded by bench/engine_bench.
std::vector<Template> fold_templates(std::span<const LogEvent> events, const AttributionCallback& attribute) {
  std::vector<Template> templates;  // in order of first appearance
  SlotTable slot_of;
  std::string buffer;
  for (const LogEvent& event : events) {
    const std::uint64_t hash = fingerprint_event(event);
    bool is_new = false;
    const std::uint32_t slot =
        slot_of.find_or_insert(hash, static_cast<std::uint32_t>(templates.size()), is_new);
    if (is_new) {
      Template& t = templates.emplace_back();
      t.hash = hash;
      t.count = 1;
      t.first_seen = event.line_start;
      t.last_seen = event.line_end;
      t.level = event.level;
      const std::string_view text = event_text_view(event, buffer);
      t.sample.assign(text.substr(0, floor_char_boundary(text, TEMPLATE_SAMPLE_MAX)));
      if (attribute) t.attributed_mod = attribute(event);
      continue;
    }
    Template& t = templates[slot];
    ++t.count;
    t.last_seen = event.line_end;
    t.level = merge_level(t.level, event.level);
    // The first event that resolves names the mod; later events never replace it.
    if (!t.attributed_mod && attribute) t.attributed_mod = attribute(event);
  }
  return templates;
}

std::vector<Template> aggregate_templates(std::span<const LogEvent> events, const AttributionCallback& attribute) {
  std::vector<Template> templates = fold_templates(events, attribute);
  std::stable_sort(templates.begin(), templates.end(), template_before);
  return templates;
}

TemplateMerger::TemplateMerger() : slot_of_(std::make_unique<SlotTable>()) {}
TemplateMerger::TemplateMerger(TemplateMerger&&) noexcept = default;
TemplateMerger& TemplateMerger::operator=(TemplateMerger&&) noexcept = default;
TemplateMerger::~TemplateMerger() = default;

void TemplateMerger::add(std::vector<Template>&& stretch) {
  for (Template& t : stretch) {
    bool added = false;
    const std::uint32_t slot =
        slot_of_->find_or_insert(t.hash, static_cast<std::uint32_t>(templates_.size()), added);
    if (added) {
      templates_.push_back(std::move(t));
      continue;
    }
    // The earlier stretch keeps the first event's line, sample and, once it has one, its mod.
    Template& into = templates_[slot];
    into.count += t.count;
    into.last_seen = t.last_seen;
    into.level = merge_level(into.level, t.level);
    if (!into.attributed_mod) into.attributed_mod = std::move(t.attributed_mod);
  }
}

std::vector<Template> TemplateMerger::finish() && {
  std::stable_sort(templates_.begin(), templates_.end(), template_before);
  return std::move(templates_);
}

}  // namespace nuvrel
