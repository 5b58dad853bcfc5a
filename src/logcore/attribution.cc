#include "logcore/attribution.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "logcore/patterns.h"
#include "logcore/text.h"

namespace nuvrel {

void index_namespace(NamespaceIndex& index, std::string_view key, std::string_view mod_id) {
  key = trim(key);
  while (!key.empty() && key.back() == '.') key.remove_suffix(1);
  mod_id = trim(mod_id);
  if (key.empty() || mod_id.empty()) return;
  index.insert_or_assign(ascii_lowercase(key), std::string(mod_id));
}

namespace {

// Fibonacci hashing: the top bits of the product, so every bit of the hash counts.
std::size_t home_slot(std::uint64_t hash, unsigned shift) {
  return static_cast<std::size_t>((hash * 0x9e37'79b9'7f4a'7c15ULL) >> shift);
}

// With IGNORE_CASE, `key` with its ASCII capitals lowered: keys hold no capital, so lowering the key's bytes
// one by one as they are compared compares the lowered key, without a lowered copy.
template <bool IGNORE_CASE>
bool same_key(std::string_view stored, std::string_view key) {
  if constexpr (!IGNORE_CASE) {
    return stored == key;
  } else {
    if (stored.size() != key.size()) return false;
    for (std::size_t k = 0; k < key.size(); ++k) {
      if (ascii_lower(key[k]) != stored[k]) return false;
    }
    return true;
  }
}

}  // namespace

template <bool IGNORE_CASE>
std::size_t NamespaceIndex::position(std::uint64_t hash, std::uint32_t parent, std::string_view name) const {
  if (slots_.empty()) return NONE;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home_slot(hash, shift_);; i = (i + 1) & mask) {
    const std::uint32_t slot = slots_[i];
    if (slot == 0) return NONE;
    const Entry& entry = entries_[slot - 1];
    if (entry.hash == hash && entry.parent == parent && same_key<IGNORE_CASE>(entry.name, name)) return slot - 1;
  }
}

void NamespaceIndex::place(std::size_t entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home_slot(entries_[entry].hash, shift_);
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<std::uint32_t>(entry + 1);
}

std::uint32_t NamespaceIndex::enter(std::uint64_t hash, std::uint32_t parent, std::string_view name) {
  if (const std::size_t at = position<false>(hash, parent, name); at != NONE) return static_cast<std::uint32_t>(at);
  if (2 * (entries_.size() + 1) > slots_.size()) {
    const std::size_t count = std::max<std::size_t>(64, 2 * slots_.size());
    slots_.assign(count, 0);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(count));
    for (std::size_t e = 0; e < entries_.size(); ++e) place(e);
  }
  entries_.push_back({hash, parent, std::string(name), {}});
  place(entries_.size() - 1);
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

void NamespaceIndex::insert_or_assign(std::string key, std::string id) {
  Fnv1a64 hash;
  std::uint32_t entry = ROOT;
  std::size_t depth = 0;  // parts before `start`
  std::size_t start = 0;  // of the text the next entry names
  for (std::size_t end = 0;; ++end) {
    if (end < key.size() && key[end] != '.') {
      hash.put(key[end]);
      continue;
    }
    // A part within the first PREFIX_PARTS gets an entry of its own; the rest of a deeper key one entry.
    if (depth < PREFIX_PARTS || end == key.size()) {
      entry = enter(hash.value(), entry, std::string_view(key).substr(start, end - start));
      if (depth < PREFIX_PARTS) {
        ++depth;
        start = end + 1;
      }
    }
    if (end == key.size()) break;
    hash.put('.');
  }
  std::string& stored = entries_[entry].id;
  if (stored.empty()) ++keys_;
  stored = std::move(id);
}

// One table search per prefix of `name` that ends before a '.', shortest first, each prefix's hash going
// on from the one before; within the first PREFIX_PARTS parts up to the first prefix that starts no key,
// past them to the end of the name. `visit(entry)` sees each entry found. Returns the entry of the whole
// name, or NONE.
template <bool IGNORE_CASE, class Visit>
std::size_t NamespaceIndex::walk(std::string_view name, Visit visit) const {
  Fnv1a64 hash;
  std::uint32_t parent = ROOT;
  std::size_t depth = 0;  // parts before `start`
  std::size_t start = 0;
  for (std::size_t end = 0;; ++end) {
    if (end < name.size() && name[end] != '.') {
      hash.put(IGNORE_CASE ? ascii_lower(name[end]) : name[end]);
      continue;
    }
    const std::size_t at = position<IGNORE_CASE>(hash.value(), parent, name.substr(start, end - start));
    if (at != NONE) {
      visit(at);
    } else if (depth < PREFIX_PARTS) {
      return NONE;
    }
    if (end == name.size()) return at;
    hash.put('.');
    if (depth < PREFIX_PARTS) {
      ++depth;
      parent = static_cast<std::uint32_t>(at);
      start = end + 1;
    }
  }
}

const std::string* NamespaceIndex::find(std::string_view key) const {
  const std::size_t at = walk<false>(key, [](std::size_t) {});
  return at == NONE || entries_[at].id.empty() ? nullptr : &entries_[at].id;
}

// Guarded by bench/engine_bench.
template <bool IGNORE_CASE>
const std::string* NamespaceIndex::longest(std::string_view name) const {
  const std::string* found = nullptr;
  walk<IGNORE_CASE>(name, [&](std::size_t at) {
    if (!entries_[at].id.empty()) found = &entries_[at].id;
  });
  return found;
}

const std::string* NamespaceIndex::find_longest(std::string_view name) const { return longest<false>(name); }

const std::string* NamespaceIndex::find_longest_ignoring_case(std::string_view name) const {
  return longest<true>(name);
}

std::optional<std::string_view> lookup_namespace(const NamespaceIndex& index, std::string_view name) {
  if (index.empty()) return std::nullopt;
  if (const std::string* id = index.find_longest_ignoring_case(trim(name))) return std::string_view(*id);
  return std::nullopt;
}

std::optional<std::string_view> lookup_frame(const NamespaceIndex& index, std::string_view frame) {
  const std::size_t paren = frame.find('(');
  const std::string_view qualified = trim(frame.substr(0, paren));
  const std::size_t dot = qualified.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return lookup_namespace(index, qualified.substr(0, dot));
}

// The logger first; then the first continuation line that is a resolvable "at " frame. The message, the
// thread and "Caused by:" lines are never consulted.
std::optional<std::string_view> attribute_event(const LogEvent& event, const NamespaceIndex& index) {
  if (index.empty()) return std::nullopt;
  if (event.logger) {
    if (auto id = lookup_namespace(index, *event.logger)) return id;
  }
  for (std::string_view line : event.continuation_lines) {
    const std::string_view t = trim(line);
    if (!t.starts_with("at ")) continue;
    if (auto id = lookup_frame(index, t.substr(3))) return id;
  }
  return std::nullopt;
}

std::optional<std::string> attribute_event_owned(const NamespaceIndex& index, const LogEvent& event) {
  if (auto id = attribute_event(event, index)) return std::string(*id);
  return std::nullopt;
}

namespace {

constexpr std::array<std::string_view, 27> IGNORED_NAMESPACES{
    "minecraft", "java", "javax", "sun",  "kotlin", "http", "https", "ftp",         "file",
    "neoforge",  "forge", "fabric", "quilt", "mixin", "modlauncher", "cpw", "org",  "com",
    "net",       "jar",  "zip",   "json", "tcp",   "ssl",   "url",   "uri",         "optifine"};

constexpr bool is_token_byte(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }
constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

bool is_namespace_candidate(std::string_view token) {
  if (token.size() < 3 || token.size() > 64) return false;
  if (std::none_of(token.begin(), token.end(), is_ascii_lower)) return false;
  return std::find(IGNORED_NAMESPACES.begin(), IGNORED_NAMESPACES.end(), token) == IGNORED_NAMESPACES.end();
}

// Distinct namespaces past which a repeat is found through a set instead of the list: most events name one
// or two, and a long line of distinct ones must not cost its length squared.
constexpr std::size_t LISTED_NAMESPACES = 16;

}  // namespace

// A candidate is a maximal run of token bytes with ":" and then a lower-case letter, "/" or "_" after it.
// Colons are rare beside token bytes, so they are found with `memchr` and each run is read backwards from
// its colon: one vectorised search plus the runs themselves, instead of a test of every byte.
std::vector<std::string_view> resource_namespaces(std::string_view text) {
  std::vector<std::string_view> found;
  std::unordered_set<std::string_view> seen;  // the found ones, once there are more than LISTED_NAMESPACES
  const auto is_new = [&](std::string_view token) {
    if (found.size() < LISTED_NAMESPACES) return std::find(found.begin(), found.end(), token) == found.end();
    if (seen.empty()) seen.insert(found.begin(), found.end());
    return seen.insert(token).second;
  };
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  // A colon in the last byte has nothing after it.
  for (const char* colon = begin; end - colon >= 2;) {
    colon = static_cast<const char*>(std::memchr(colon, ':', static_cast<std::size_t>(end - 1 - colon)));
    if (colon == nullptr) break;
    const char next = colon[1];
    if (is_ascii_lower(next) || next == '/' || next == '_') {
      const char* start = colon;
      while (start != begin && is_token_byte(start[-1])) --start;
      const std::string_view token(start, static_cast<std::size_t>(colon - start));
      if (is_namespace_candidate(token) && is_new(token)) {
        found.push_back(token);
      }
    }
    ++colon;
  }
  return found;
}

void NamespaceCounter::add_problem_text(std::string_view text) {
  for (std::string_view name : resource_namespaces(text)) {
    auto it = slot_of_.find(name);
    if (it == slot_of_.end()) {
      it = slot_of_.emplace(std::string(name), stats_.size()).first;
      stats_.push_back(NamespaceStat{std::string(name), 0, 0});
    }
    NamespaceStat& stat = stats_[it->second];
    ++stat.events;
    ++stat.problem_events;
  }
}

void NamespaceCounter::add(const NamespaceStat& stat) {
  auto it = slot_of_.find(stat.namespace_name);
  if (it == slot_of_.end()) {
    slot_of_.emplace(stat.namespace_name, stats_.size());
    stats_.push_back(stat);
    return;
  }
  stats_[it->second].events += stat.events;
  stats_[it->second].problem_events += stat.problem_events;
}

std::vector<NamespaceStat> NamespaceCounter::finish() && {
  // Problem events descending, then the namespace's bytes ascending (a prefix first).
  std::stable_sort(stats_.begin(), stats_.end(), [](const NamespaceStat& a, const NamespaceStat& b) {
    if (a.problem_events != b.problem_events) return a.problem_events > b.problem_events;
    return a.namespace_name < b.namespace_name;
  });
  return std::move(stats_);
}

std::vector<NamespaceStat> namespace_stats(std::span<const LogEvent> events) {
  NamespaceCounter counter;
  std::string buffer;
  for (const LogEvent& event : events) {
    if (!is_problem_level(event.level)) continue;
    counter.add_problem_text(event_text_view(event, buffer));
  }
  return std::move(counter).finish();
}

}  // namespace nuvrel
