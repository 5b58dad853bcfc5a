#include "logcore/pattern_set.h"

#include <algorithm>
#include <cstring>

#include "logcore/unicode_case.h"

namespace nuvrel {

PatternSet::PatternSet() : PatternSet(std::span<const GroupedPattern>{}) {}

PatternSet::PatternSet(std::span<const GroupedPattern> patterns, std::size_t table_budget) {
  std::vector<std::string> lowered;
  lowered.reserve(patterns.size());
  std::array<bool, 256> used{};
  for (const GroupedPattern& p : patterns) {
    group_count_ = std::max(group_count_, p.group + 1);
    lowered.push_back(unicode_lowercase(p.text));
    for (char c : lowered.back()) used[static_cast<unsigned char>(c)] = true;
  }

  // Only bytes that occur in some pattern get a class of their own; all others lead back towards the root.
  for (int b = 0; b < 256; ++b) {
    if (used[b]) byte_class_[b] = static_cast<std::uint16_t>(class_count_++);
  }
  // Lower-cased patterns hold no upper-case ASCII letter, so mapping each one to its lower-case letter's
  // class is exactly the lower-casing of an ASCII text.
  for (int b = 'A'; b <= 'Z'; ++b) byte_class_[b] = byte_class_[b + 32];

  std::size_t pattern_bytes = 0;
  for (const std::string& p : lowered) pattern_bytes += p.size();
  // The trie has at most one state per pattern byte, plus the root.
  if ((pattern_bytes + 1) * class_count_ > std::min<std::size_t>(table_budget, HAS_OUTPUT / 2)) {
    automaton_ = false;
    plain_texts_ = std::move(lowered);
    for (std::size_t i = 0; i < patterns.size(); ++i) plain_.push_back({plain_texts_[i], patterns[i].group});
    return;
  }

  const std::uint32_t C = class_count_;
  // The trie: transitions_ holds child states (NO_STATE where none) until the automaton is completed below.
  transitions_.assign(C, NO_STATE);
  std::vector<std::vector<std::uint32_t>> own(1);
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i].empty()) {
      always_groups_.push_back(patterns[i].group);
      continue;
    }
    std::uint32_t state = 0;
    for (char c : lowered[i]) {
      std::uint32_t& child = transitions_[state * C + byte_class_[static_cast<unsigned char>(c)]];
      if (child == NO_STATE) {
        child = static_cast<std::uint32_t>(own.size());
        own.emplace_back();
        transitions_.resize(transitions_.size() + C, NO_STATE);
      }
      state = transitions_[state * C + byte_class_[static_cast<unsigned char>(c)]];
    }
    own[state].push_back(patterns[i].group);
  }
  const std::uint32_t states = static_cast<std::uint32_t>(own.size());

  // The windows: `window_` is the shortest pattern's length, at most 4; `stride_` as many positions as
  // that length leaves room for beyond one window, at most 8, and fewer when so many windows would fill
  // the slots.
  std::size_t shortest = 0;
  std::size_t nonempty = 0;
  for (const std::string& p : lowered) {
    if (p.empty()) continue;
    shortest = nonempty++ == 0 ? p.size() : std::min(shortest, p.size());
  }
  std::size_t prefix = MAX_PREFIX;
  if (nonempty > 0) {
    window_ = static_cast<std::uint32_t>(std::min<std::size_t>(shortest, MAX_WINDOW));
    prefix = std::min<std::size_t>(shortest, MAX_PREFIX);
    shortest_ = shortest;
    stride_ = static_cast<std::uint32_t>(std::min<std::size_t>(shortest - window_ + 1, MAX_STRIDE));
    constexpr std::size_t MOST_WINDOWS = std::size_t{1} << (SLOT_BITS - 4);
    while (stride_ > 1 && nonempty * stride_ > MOST_WINDOWS) --stride_;
  }
  unsigned char mask_bytes[MAX_PREFIX] = {};
  std::memset(mask_bytes, 0xFF, window_);
  std::memcpy(&window_mask_, mask_bytes, sizeof window_mask_);
  std::memset(mask_bytes, 0xFF, prefix);
  std::memcpy(&prefix_mask_, mask_bytes, sizeof prefix_mask_);
  for (const std::string& p : lowered) {
    if (p.empty()) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(p.data());
    add_key(prefixes_, prefix_key(bytes, p.size()));
    for (std::uint32_t offset = 0; offset < stride_; ++offset) {
      add_key(any_windows_, window_key(bytes + offset, p.size() - offset));
    }
  }

  // Breadth first: a state's failure state is shallower, so its transitions are complete when needed.
  std::vector<std::uint32_t> fail(states, 0);
  output_link_.assign(states, NO_STATE);
  std::vector<std::uint32_t> order;
  order.reserve(states);
  for (std::uint32_t c = 0; c < C; ++c) {
    std::uint32_t& t = transitions_[c];
    if (t == NO_STATE) {
      t = 0;
    } else {
      order.push_back(t);
    }
  }
  for (std::size_t head = 0; head < order.size(); ++head) {
    const std::uint32_t s = order[head];
    for (std::uint32_t c = 0; c < C; ++c) {
      std::uint32_t& t = transitions_[s * C + c];
      const std::uint32_t via_fail = transitions_[fail[s] * C + c];
      if (t == NO_STATE) {
        t = via_fail;
        continue;
      }
      fail[t] = via_fail;
      output_link_[t] = own[via_fail].empty() ? output_link_[via_fail] : via_fail;
      order.push_back(t);
    }
  }

  output_begin_.assign(states + 1, 0);
  for (std::uint32_t s = 0; s < states; ++s) {
    std::vector<std::uint32_t>& groups = own[s];
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    output_begin_[s] = static_cast<std::uint32_t>(output_groups_.size());
    output_groups_.insert(output_groups_.end(), groups.begin(), groups.end());
  }
  output_begin_[states] = static_cast<std::uint32_t>(output_groups_.size());

  // Store each target as its row offset (no multiply in the scan) and flag the targets that report.
  for (std::uint32_t& t : transitions_) {
    const bool reports = !own[t].empty() || output_link_[t] != NO_STATE;
    t = t * C | (reports ? HAS_OUTPUT : 0);
  }
}

void PatternSet::begin_search(PatternScratch& scratch, std::vector<std::uint32_t>& groups) const {
  groups.clear();
  if (scratch.seen.size() < group_count_) scratch.seen.resize(group_count_, 0);
  if (++scratch.generation == 0) {
    std::fill(scratch.seen.begin(), scratch.seen.end(), 0);
    scratch.generation = 1;
  }
  for (std::uint32_t g : always_groups_) {
    if (scratch.seen[g] != scratch.generation) {
      scratch.seen[g] = scratch.generation;
      groups.push_back(g);
    }
  }
}

void PatternSet::report(std::uint32_t state, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const {
  for (std::uint32_t s = state; s != NO_STATE; s = output_link_[s]) {
    for (std::uint32_t i = output_begin_[s]; i < output_begin_[s + 1]; ++i) {
      const std::uint32_t g = output_groups_[i];
      if (scratch.seen[g] != scratch.generation) {
        scratch.seen[g] = scratch.generation;
        groups.push_back(g);
      }
    }
  }
}

namespace {

// `Key`'s width of bytes from `p` (fewer when fewer are `left`, the rest zero), each with its 0x20 bit set.
template <class Key>
Key folded_bytes(const unsigned char* p, std::size_t left) {
  Key raw = 0;
  if (left >= sizeof raw) {
    std::memcpy(&raw, p, sizeof raw);
  } else {
    std::memcpy(&raw, p, left);  // only near the text's end
  }
  return raw | static_cast<Key>(0x2020'2020'2020'2020u);
}

}  // namespace

std::uint32_t PatternSet::window_key(const unsigned char* p, std::size_t left) const {
  return folded_bytes<std::uint32_t>(p, left) & window_mask_;
}

std::uint64_t PatternSet::prefix_key(const unsigned char* p, std::size_t left) const {
  return folded_bytes<std::uint64_t>(p, left) & prefix_mask_;
}

// Hot loop of the rule matching (bench/findings: BM_PatternSetPerEvent, BM_RunContext; bench/engine_bench:
// run context): no allocation.
//
// Away from the root: one dependent table load per byte. At the root: one window in every `stride_`
// bytes is looked up in `any_windows_`; only where it is found are the windows of the positions it
// covers looked up in `prefixes_`, and the automaton starts at the first that may start a pattern.
// Passing over byte i at the root is exact when no pattern starts at i: a state reached later from a
// prefix starting at i could only lead to a match starting at i, so no match is lost. With fewer bytes
// left than the shortest pattern, nothing more can match.
void PatternSet::scan(std::string_view text, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const {
  const std::uint32_t* table = transitions_.data();
  const std::uint32_t C = class_count_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  if (n < shortest_) return;
  const std::size_t last_start = n - shortest_;  // no match starts after it
  const std::size_t stride = stride_;
  std::size_t i = 0;
  for (;;) {
    // At the root: find the next position i where a pattern may start.
    for (;;) {
      if (i > last_start) return;
      const std::size_t probe = i + stride - 1;  // its window ends within the shortest pattern from i
      if (has_key(any_windows_, window_key(bytes + probe, n - probe))) {
        // Past `last_start` no match fits.
        const std::size_t covered = std::min(stride, last_start - i + 1);
        std::size_t k = 0;
        while (k < covered && !has_key(prefixes_, prefix_key(bytes + i + k, n - i - k))) ++k;
        i += k;
        if (k < covered) break;
      } else {
        i += stride;
      }
    }
    // A pattern may start at i: the plain automaton, until it is back at the root.
    std::uint32_t row = 0;
    do {
      const std::uint32_t t = table[row + byte_class_[bytes[i++]]];
      row = t & ~HAS_OUTPUT;
      if (t & HAS_OUTPUT) report(row / C, scratch, groups);
    } while (row != 0 && i < n);
    if (row != 0) return;  // every byte stepped
  }
}

void PatternSet::find_groups(std::string_view text, PatternScratch& scratch,
                             std::vector<std::uint32_t>& groups) const {
  begin_search(scratch, groups);
  if (!automaton_) {
    unicode_lowercase_into(text, scratch.lowered);
    for (const GroupedPattern& p : plain_) {
      if (scratch.seen[p.group] != scratch.generation && scratch.lowered.find(p.text) != std::string::npos) {
        scratch.seen[p.group] = scratch.generation;
        groups.push_back(p.group);
      }
    }
  } else if (is_ascii(text)) {
    scan(text, scratch, groups);
  } else {
    // The in-scan folding is only the ASCII one, so other texts are scanned in their ICU lower-case form.
    unicode_lowercase_into(text, scratch.lowered);
    scan(scratch.lowered, scratch, groups);
  }
  std::sort(groups.begin(), groups.end());
}

}  // namespace nuvrel
