#include "logcore/fingerprint.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>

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

  // The slot of `hash`, or null; valid until the next insert.
  std::uint32_t* find(std::uint64_t hash) {
    for (std::size_t i = home(hash); entries_[i].slot != EMPTY; i = (i + 1) & mask_)
      if (entries_[i].hash == hash) return &entries_[i].slot;
    return nullptr;
  }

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

// Several fingerprints at once. One text's FNV-1a is a chain of one multiply per byte, each waiting for the
// last; LANES texts stepped side by side keep the multiplier busy. `ends[k]` is where text k of `texts`
// ends (text 0 starts at 0). Once no text is left to start, a free lane repeats the steps of a busy one
// (its hash unused), so the last texts too are stepped side by side.
void fnv1a64_side_by_side(const char* texts, std::span<const std::size_t> ends, std::span<std::uint64_t> hashes) {
  constexpr std::size_t LANES = 4;
  constexpr std::size_t FREE = SIZE_MAX;
  const auto* bytes = reinterpret_cast<const unsigned char*>(texts);
  std::size_t pos[LANES];
  std::size_t end[LANES];
  std::size_t text_of[LANES];  // FREE while a lane only repeats another
  std::uint64_t h[LANES] = {};  // a lane that never starts a text still steps, its hash unused
  std::size_t next = 0;
  // Starts the next text in `lane`; false when none is left.
  const auto start = [&](std::size_t lane) {
    if (next == ends.size()) return false;
    text_of[lane] = next;
    pos[lane] = next == 0 ? 0 : ends[next - 1];
    end[lane] = ends[next];
    h[lane] = Fnv1a64::OFFSET_BASIS;
    ++next;
    return true;
  };
  for (std::size_t lane = 0; lane < LANES; ++lane) {
    if (!start(lane)) text_of[lane] = FREE;
  }
  for (;;) {
    // Free lanes take the place of a busy one.
    std::size_t busy = LANES;
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      if (text_of[lane] != FREE) busy = lane;
    }
    if (busy == LANES) return;
    std::size_t steps = SIZE_MAX;
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      if (text_of[lane] == FREE) {
        pos[lane] = pos[busy];
        end[lane] = end[busy];
      }
      steps = std::min(steps, end[lane] - pos[lane]);
    }
    for (std::size_t i = 0; i < steps; ++i) {
      for (std::size_t lane = 0; lane < LANES; ++lane) h[lane] = (h[lane] ^ bytes[pos[lane] + i]) * Fnv1a64::PRIME;
    }
    for (std::size_t lane = 0; lane < LANES; ++lane) {
      pos[lane] += steps;
      if (pos[lane] != end[lane] || text_of[lane] == FREE) continue;
      hashes[text_of[lane]] = h[lane];
      if (!start(lane)) text_of[lane] = FREE;
    }
  }
}

// The fingerprints of events, a batch at a time: their fingerprint texts are written one after another
// into one reused buffer, then hashed side by side.
class FingerprintBatch {
 public:
  static constexpr std::size_t MAX_EVENTS = 256;
  static constexpr std::size_t TARGET_BYTES = 64 * 1024;  // stays in the second-level caches

  // An event longer than this is hashed as it is normalised, alone: its normalised text, up to five times
  // its size, is never held.
  static constexpr std::size_t STREAMED_BYTES = 1 << 20;

  // Fingerprints the first events of `events` (at least one), as many as fit; returns how many.
  std::size_t fill(std::span<const LogEvent> events) {
    std::size_t used = 0;
    std::size_t count = 0;
    while (count < events.size() && count < MAX_EVENTS && (count == 0 || used < TARGET_BYTES)) {
      // No token runs over a line feed and the normaliser keeps it, so the normalised text of the event's
      // lines joined is its normalised lines joined: one call, whose blocks run on across line ends. A
      // long event is hashed line by line instead, so its text is never joined when the log ends its lines
      // with carriage returns.
      const LogEvent& event = events[count];
      const ContinuationLines& lines = event.continuation_lines;
      if (event.message.size() + (lines.empty() ? 0 : 1 + lines.block().size()) > STREAMED_BYTES) {
        if (count > 0) break;  // it starts the next batch
        hashes_[0] = fingerprint_event(event);
        return 1;
      }
      const std::string_view text = event_text_view(event, joined_);
      const std::size_t most = NORMALIZED_MAX_GROWTH * text.size();
      if (capacity_ < used + most) grow(used, std::max(used + most, 2 * capacity_));
      used += normalize_message_to(text, buffer_.get() + used);
      ends_[count++] = used;
    }
    fnv1a64_side_by_side(buffer_.get(), std::span(ends_).first(count), std::span(hashes_).first(count));
    return count;
  }
  std::uint64_t hash(std::size_t k) const { return hashes_[k]; }

 private:
  // The room is not zeroed: the normaliser writes every byte that is hashed, and most of the room a very
  // long event needs by the bound is never touched, so it never becomes resident.
  void grow(std::size_t used, std::size_t capacity) {
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::copy_n(buffer_.get(), used, bigger.get());
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::string joined_;  // an event's text when its lines do not stand joined in the log
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::array<std::size_t, MAX_EVENTS> ends_{};
  std::array<std::uint64_t, MAX_EVENTS> hashes_{};
};

}  // namespace

namespace {

// The sample: the longest prefix of the event's text of at most TEMPLATE_SAMPLE_MAX bytes that ends on a
// character boundary.
void take_sample(Template& t, const LogEvent& event, std::string& buffer) {
  // One byte past the limit tells whether the limit cuts a character.
  const std::string_view text = event_text_view(event, buffer, TEMPLATE_SAMPLE_MAX + 1);
  t.sample.assign(text.substr(0, floor_char_boundary(text, TEMPLATE_SAMPLE_MAX)));
}

}  // namespace

// One pass, one map lookup per event, the fingerprints taken a batch ahead. The full text of an event is
// read (borrowed from the log, or built into one reused buffer) only when it opens a template; the sample is
// then the longest prefix of at most TEMPLATE_SAMPLE_MAX bytes that ends on a character boundary. Guarded by
// bench/engine_bench.
std::vector<Template> fold_templates(std::span<const LogEvent> events, const AttributionCallback& attribute,
                                     SampleClaims* claims, std::uint32_t stretch) {
  std::vector<Template> templates;  // in order of first appearance
  SlotTable slot_of;
  std::string buffer;
  FingerprintBatch batch;
  std::size_t batch_start = 0;  // the events [batch_start, batch_end) have their fingerprints in `batch`
  std::size_t batch_end = 0;
  // With claims, the templates opened in the current batch (from `claims_from`) are claimed together at its
  // end, one lock per shard instead of one per template, while the batch's texts are still in the cache.
  std::size_t claims_from = 0;
  std::array<std::uint32_t, FingerprintBatch::MAX_EVENTS> first_event;  // of each template claimed together
  std::array<std::uint64_t, FingerprintBatch::MAX_EVENTS> claim_hashes;
  std::array<bool, FingerprintBatch::MAX_EVENTS> claimed;
  const auto claim_batch = [&] {
    const std::size_t count = templates.size() - claims_from;
    if (count == 0) return;
    for (std::size_t k = 0; k < count; ++k) claim_hashes[k] = templates[claims_from + k].hash;
    claims->claim_all(std::span(claim_hashes).first(count), stretch, std::span(claimed).first(count));
    for (std::size_t k = 0; k < count; ++k) {
      if (claimed[k]) take_sample(templates[claims_from + k], events[first_event[k]], buffer);
    }
    claims_from = templates.size();
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i == batch_end) {
      if (claims) claim_batch();
      batch_start = i;
      batch_end = i + batch.fill(events.subspan(i));
    }
    const LogEvent& event = events[i];
    const std::uint64_t hash = batch.hash(i - batch_start);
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
      if (claims) {
        first_event[templates.size() - 1 - claims_from] = static_cast<std::uint32_t>(i);
      } else {
        take_sample(t, event, buffer);
      }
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
  if (claims) claim_batch();
  return templates;
}

struct SampleClaims::Shard {
  std::mutex mutex;
  SlotTable stretch_of;  // fingerprint to the earliest stretch that claimed it
};

// Threads claim at once in different shards, chosen by the fingerprint's top bits.
constexpr std::size_t CLAIM_SHARDS = 16;

SampleClaims::SampleClaims() : shards_(std::make_unique<Shard[]>(CLAIM_SHARDS)) {}
SampleClaims::~SampleClaims() = default;

namespace {

std::size_t claim_shard(std::uint64_t hash) { return hash >> (64 - std::countr_zero(CLAIM_SHARDS)); }

// REQUIRES: the shard's lock held.
bool claim_in(SlotTable& stretch_of, std::uint64_t hash, std::uint32_t stretch) {
  bool inserted = false;
  const std::uint32_t earliest = stretch_of.find_or_insert(hash, stretch, inserted);
  if (inserted) return true;
  if (earliest <= stretch) return false;
  // A later stretch claimed it first (rare): the earlier one takes the claim over.
  *stretch_of.find(hash) = stretch;
  return true;
}

}  // namespace

void SampleClaims::claim_all(std::span<const std::uint64_t> hashes, std::uint32_t stretch, std::span<bool> claimed) {
  // The positions of the hashes grouped by shard, each group in the order given.
  std::array<std::uint32_t, CLAIM_SHARDS + 1> begin{};
  for (std::uint64_t hash : hashes) ++begin[claim_shard(hash) + 1];
  for (std::size_t s = 0; s < CLAIM_SHARDS; ++s) begin[s + 1] += begin[s];
  std::vector<std::uint32_t> order(hashes.size());
  std::array<std::uint32_t, CLAIM_SHARDS> next{};
  std::copy_n(begin.begin(), CLAIM_SHARDS, next.begin());
  for (std::size_t k = 0; k < hashes.size(); ++k) order[next[claim_shard(hashes[k])]++] = static_cast<std::uint32_t>(k);
  for (std::size_t s = 0; s < CLAIM_SHARDS; ++s) {
    if (begin[s] == begin[s + 1]) continue;
    Shard& shard = shards_[s];
    std::lock_guard lock(shard.mutex);
    for (std::uint32_t i = begin[s]; i < begin[s + 1]; ++i) {
      claimed[order[i]] = claim_in(shard.stretch_of, hashes[order[i]], stretch);
    }
  }
}

std::vector<Template> aggregate_templates(std::span<const LogEvent> events, const AttributionCallback& attribute) {
  std::vector<std::vector<Template>> lists;
  lists.push_back(fold_templates(events, attribute));
  return sort_templates(std::move(lists));
}

std::vector<Template> sort_templates(std::vector<std::vector<Template>>&& lists) {
  // Sorting small keys and moving each template once beats sorting the templates themselves.
  struct Key {
    std::uint32_t count;
    std::uint32_t list;
    std::uint64_t hash;
    std::size_t index;
  };
  std::vector<Key> keys;
  std::size_t total = 0;
  for (const std::vector<Template>& list : lists) total += list.size();
  keys.reserve(total);
  for (std::size_t l = 0; l < lists.size(); ++l)
    for (std::size_t i = 0; i < lists[l].size(); ++i)
      keys.push_back({lists[l][i].count, static_cast<std::uint32_t>(l), lists[l][i].hash, i});
  // Count descending, then hash ascending as unsigned numbers; hashes are distinct, so the order is total
  // and needs no stable sort.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.hash < b.hash;
  });
  std::vector<Template> sorted;
  sorted.reserve(keys.size());
  for (const Key& key : keys) sorted.push_back(std::move(lists[key.list][key.index]));
  return sorted;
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
      tallies_.push_back({t.count, t.last_seen, t.level, t.attributed_mod.has_value()});
      templates_.push_back(std::move(t));
      continue;
    }
    // The earlier stretch keeps the first event's line, sample and, once it has one, its mod.
    Tally& into = tallies_[slot];
    into.count += t.count;
    into.last_seen = t.last_seen;
    into.level = merge_level(into.level, t.level);
    if (!into.attributed && t.attributed_mod) {
      templates_[slot].attributed_mod = std::move(t.attributed_mod);
      into.attributed = true;
    }
  }
}

std::vector<Template> TemplateMerger::finish() && {
  for (std::size_t i = 0; i < templates_.size(); ++i) {
    templates_[i].count = tallies_[i].count;
    templates_[i].last_seen = tallies_[i].last_seen;
    templates_[i].level = tallies_[i].level;
  }
  return std::move(templates_);
}

}  // namespace nuvrel
