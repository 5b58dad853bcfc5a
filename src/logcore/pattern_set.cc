#include "logcore/pattern_set.h"

#include <algorithm>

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

  // The windows that may start a pattern: the classes of each pattern's first `window_` bytes, where
  // `window_` is the shortest pattern's length, at most 4. Lowered patterns hold no 'A'-'Z', so fewer than
  // 256 bytes have classes and each class fits one byte of the key.
  window_ = MAX_WINDOW;
  for (const std::string& p : lowered) {
    if (!p.empty()) window_ = std::min<std::uint32_t>(window_, static_cast<std::uint32_t>(p.size()));
  }
  window_mask_ = window_ == 4 ? 0xFFFF'FFFFu : (std::uint32_t{1} << (8 * window_)) - 1;
  for (const std::string& p : lowered) {
    if (p.empty()) continue;
    std::uint32_t key = 0;
    for (std::uint32_t k = 0; k < window_; ++k) key = key << 8 | byte_class_[static_cast<unsigned char>(p[k])];
    const std::uint32_t slot = window_slot(key);
    window_starts_[slot >> 6] |= std::uint64_t{1} << (slot & 63);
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

// Hot loop of the rule matching (bench/findings: BM_PatternSetPerEvent, BM_RunContext; bench/engine_bench:
// run context): no allocation.
//
// Away from the root: one dependent table load per byte. At the root: the classes of the next `window_`
// bytes, rolled into one key, are looked up in `window_starts_`, and while they start no pattern the byte
// is passed over without a table step; on typical log text nineteen bytes in twenty go this way, four
// positions to a test. Passing over byte i at the root is exact when no pattern starts with the window at
// i: every pattern is at least `window_` bytes long, so no match starts at i, and no state reached after i
// can depend on where a prefix starting at i would have led. With fewer than `window_` bytes left at the
// root, nothing more can match.
void PatternSet::scan(std::string_view text, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const {
  const std::uint32_t* table = transitions_.data();
  const std::uint32_t C = class_count_;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t window = window_;
  std::size_t i = 0;
  for (;;) {
    // At the root: find the next position i where a pattern may start.
    if (n - i < window) return;
    std::uint64_t key = 0;  // the classes of bytes i .. next-1, the last one lowest
    std::size_t next = i;   // the next byte to enter the key
    for (; next < i + window; ++next) key = key << 8 | byte_class_[bytes[next]];
    // Four positions at a time while four more bytes follow the window.
    while (n - next >= 4) {
      const std::uint64_t wide = key << 32 | std::uint64_t{byte_class_[bytes[next]]} << 24 |
                                 std::uint64_t{byte_class_[bytes[next + 1]]} << 16 |
                                 std::uint64_t{byte_class_[bytes[next + 2]]} << 8 | byte_class_[bytes[next + 3]];
      // The window at i + k ends at byte 3 - k of `wide`.
      const bool any = may_start(static_cast<std::uint32_t>(wide >> 32) & window_mask_) |
                       may_start(static_cast<std::uint32_t>(wide >> 24) & window_mask_) |
                       may_start(static_cast<std::uint32_t>(wide >> 16) & window_mask_) |
                       may_start(static_cast<std::uint32_t>(wide >> 8) & window_mask_);
      if (any) break;
      key = wide;
      next += 4;
      i += 4;
    }
    while (!may_start(static_cast<std::uint32_t>(key) & window_mask_)) {
      if (next == n) return;
      key = key << 8 | byte_class_[bytes[next++]];
      ++i;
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
