// Plain-text patterns searched all at once: "does the text contain the pattern", both sides under full
// Unicode lower-casing (unicode_case.h), compared byte for byte. Each pattern carries a group number (for
// the findings: the index of its rule), and a search reports the distinct groups that occur.
//
// One Aho-Corasick automaton over the lower-cased patterns replaces one substring search per pattern: a
// search costs one pass over the text plus the matches it finds. Pure ASCII texts are folded inside that
// pass (upper-case letters share the byte class of their lower-case forms), so they are never copied;
// other texts are lower-cased through ICU first and then scanned. While the automaton is at its root,
// tables of the byte windows that patterns begin with let the scan test one window in every few bytes and
// pass over most bytes without a table step.
//
// A built set is immutable and may be searched from several threads at once, each with its own
// `PatternScratch`.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct GroupedPattern {
  std::string_view text;  // as written; lower-cased by the set
  std::uint32_t group = 0;
};

// Buffers reused by the searches of one thread.
struct PatternScratch {
  std::string lowered;
  std::vector<std::uint32_t> seen;  // per group: the generation of the search that last reported it
  std::uint32_t generation = 0;
};

class PatternSet {
 public:
  // Transition-table entries (4 bytes each) allowed before the set falls back to one substring search
  // per pattern: bounds memory for huge rule files; the default books need a few thousand.
  static constexpr std::size_t DEFAULT_TABLE_BUDGET = std::size_t{16} << 20;

  // Matches nothing.
  PatternSet();
  explicit PatternSet(std::span<const GroupedPattern> patterns, std::size_t table_budget = DEFAULT_TABLE_BUDGET);

  // The fallback's views point into the set's own texts: a copy would point into the original. A move
  // keeps the texts where they are.
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;
  PatternSet(PatternSet&&) noexcept = default;
  PatternSet& operator=(PatternSet&&) noexcept = default;

  // False when the patterns were too many for the table budget and each is searched on its own.
  bool is_automaton() const { return automaton_; }

  // One more than the largest group given (0 for an empty set).
  std::uint32_t group_count() const { return group_count_; }

  // Replaces `groups` with the distinct groups of the patterns that `text` contains, ascending. An empty
  // pattern is contained in every text.
  void find_groups(std::string_view text, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const;

 private:
  static constexpr std::uint32_t HAS_OUTPUT = 0x8000'0000u;
  static constexpr std::uint32_t NO_STATE = 0xFFFF'FFFFu;

  // Runs the automaton over `text`, folding ASCII capitals; reports the groups of every state with output.
  void scan(std::string_view text, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const;
  void report(std::uint32_t state, PatternScratch& scratch, std::vector<std::uint32_t>& groups) const;
  void begin_search(PatternScratch& scratch, std::vector<std::uint32_t>& groups) const;

  std::array<std::uint16_t, 256> byte_class_{};  // 0: a byte that occurs in no pattern
  std::uint32_t class_count_ = 1;
  // transitions_[state * class_count_ + class]: the next state, with HAS_OUTPUT set when that state
  // ends at least one pattern (itself or through its suffix links).
  std::vector<std::uint32_t> transitions_;
  std::vector<std::uint32_t> output_begin_;  // per state + 1: range of its own groups in output_groups_
  std::vector<std::uint32_t> output_groups_;
  std::vector<std::uint32_t> output_link_;  // nearest proper suffix state with own groups, or NO_STATE
  std::vector<std::uint32_t> always_groups_;  // groups of empty patterns
  // At the root the scan tests byte windows, read raw with each byte's 0x20 bit set: a text byte that
  // equals a pattern byte or is its ASCII capital gives the same key, so a key can only miss where no
  // pattern can match. The slot of a key of `window_` bytes (the shortest pattern's length, at most
  // MAX_WINDOW) is set in `any_windows_` when some pattern has that window at an offset below `stride_`.
  // A pattern is at least `window_ + stride_ - 1` bytes long, so a window at i + stride_ - 1 that is no
  // pattern's window at any such offset rules out a match starting at any of the `stride_` positions from
  // i: the scan tests one window per `stride_` bytes. Where one is found, each of those positions is
  // tested for the first `prefix_` bytes of a pattern (the shortest pattern's length, at most MAX_PREFIX)
  // in `prefixes_`. Shared slots only cost speed.
  static constexpr std::uint32_t MAX_WINDOW = 4;
  static constexpr std::uint32_t MAX_STRIDE = 8;
  static constexpr std::uint32_t MAX_PREFIX = 8;
  static constexpr unsigned SLOT_BITS = 16;
  using SlotBits = std::array<std::uint64_t, (std::size_t{1} << SLOT_BITS) / 64>;
  static std::uint32_t slot_of(std::uint32_t key) { return (key * 0x9E37'79B1u) >> (32 - SLOT_BITS); }
  static std::uint32_t slot_of(std::uint64_t key) {
    return static_cast<std::uint32_t>((key * 0x9E37'79B9'7F4A'7C15u) >> (64 - SLOT_BITS));
  }
  template <class Key>
  static bool has_key(const SlotBits& bits, Key key) {
    const std::uint32_t slot = slot_of(key);
    return bits[slot >> 6] >> (slot & 63) & 1;
  }
  template <class Key>
  static void add_key(SlotBits& bits, Key key) {
    const std::uint32_t slot = slot_of(key);
    bits[slot >> 6] |= std::uint64_t{1} << (slot & 63);
  }
  // The keys of the window and of the prefix at `p`. REQUIRES: at least `window_` (`prefix_`) bytes at
  // `p`, `left` of them readable.
  std::uint32_t window_key(const unsigned char* p, std::size_t left) const;
  std::uint64_t prefix_key(const unsigned char* p, std::size_t left) const;
  std::uint32_t window_ = MAX_WINDOW;
  std::uint32_t window_mask_ = 0xFFFF'FFFFu;  // the key bits of the first `window_` bytes
  std::uint32_t stride_ = 1;
  std::uint64_t prefix_mask_ = ~std::uint64_t{0};
  std::size_t shortest_ = MAX_WINDOW;  // no match fits in fewer bytes
  SlotBits any_windows_{};
  SlotBits prefixes_{};
  bool automaton_ = true;
  std::vector<GroupedPattern> plain_;         // the fallback: views into plain_texts_
  std::vector<std::string> plain_texts_;
  std::uint32_t group_count_ = 0;
};

}  // namespace nuvrel
