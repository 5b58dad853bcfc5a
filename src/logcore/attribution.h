// Attribution of events to mods through the Java packages of the scanned jars, and the resource namespaces
// named in problem events. The index is read only after the scan, so lookups may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "logcore/run.h"

namespace nuvrel {

// Lower-case dotted name (a Java package) to mod id; neither is ever empty. Lookups take views and
// allocate nothing.
class NamespaceIndex {
 public:
  bool empty() const { return keys_ == 0; }
  std::size_t size() const { return keys_; }
  // Exact lookup of a normalised key.
  const std::string* find(std::string_view key) const;
  // The id of the longest key that equals `name` or a prefix of it ending before a '.'. Walks those
  // prefixes shortest first and stops at the first of the leading parts that neither is a key nor starts
  // one, so a name outside every mod's packages (a vanilla or JDK frame) costs one or two searches whatever
  // its depth.
  const std::string* find_longest(std::string_view name) const;
  // The same for `name` with its ASCII capitals lowered, without a lowered copy.
  const std::string* find_longest_ignoring_case(std::string_view name) const;
  // Enters a normalised key; the last entry of a key wins. Use `index_namespace` to normalise.
  void insert_or_assign(std::string key, std::string id);

 private:
  // Every key, and every prefix of a key of at most PREFIX_PARTS parts, the latter with an empty id unless
  // it is a key too. An entry holds only the text after its parent's (one part; the whole rest of a key
  // deeper than PREFIX_PARTS) and the entry of that parent, so a key costs its length plus a few entries,
  // however many parts it has and however little it shares with other keys (a jar's folder names are up
  // to 64 KiB each, and a jar may hold millions). Entries are found by the FNV-1a hash of their whole text
  // (open addressing, linear probing), so the prefixes of a name are hashed in one pass from its start,
  // each going on from the one before.
  struct Entry {
    std::uint64_t hash;
    std::uint32_t parent;  // the entry of the prefix before the last '.', or ROOT
    std::string name;      // the text after that '.'
    std::string id;
  };
  // Deep enough for the packages of real code; the leading parts are where names leave the index.
  static constexpr std::size_t PREFIX_PARTS = 4;
  static constexpr std::size_t NONE = SIZE_MAX;
  static constexpr std::uint32_t ROOT = UINT32_MAX;
  // In `entries_`, or NONE; with IGNORE_CASE, that of `name` with its ASCII capitals lowered.
  template <bool IGNORE_CASE>
  std::size_t position(std::uint64_t hash, std::uint32_t parent, std::string_view name) const;
  template <bool IGNORE_CASE, class Visit>
  std::size_t walk(std::string_view name, Visit visit) const;
  template <bool IGNORE_CASE>
  const std::string* longest(std::string_view name) const;
  std::uint32_t enter(std::uint64_t hash, std::uint32_t parent, std::string_view name);  // found or added
  void place(std::size_t entry);
  std::vector<Entry> entries_;         // read only after the index is built, so ids stay where they are
  std::vector<std::uint32_t> slots_;   // an entry's position + 1, 0 when free; a power of two, at most half full
  unsigned shift_ = 64;                // 64 - log2 of the slot count
  std::size_t keys_ = 0;
};

struct NamespaceStat {
  std::string namespace_name;  // as written in the log
  std::uint32_t events = 0;
  std::uint32_t problem_events = 0;  // always equal to events: only problem events are examined
  bool operator==(const NamespaceStat&) const = default;
};

// Trims both, drops trailing dots of the key and lower-cases its ASCII letters; ignores empty results.
void index_namespace(NamespaceIndex& index, std::string_view key, std::string_view mod_id);

// The id of the longest key that equals the trimmed, lower-cased name or a prefix of it ending before a '.'.
std::optional<std::string_view> lookup_namespace(const NamespaceIndex& index, std::string_view name);

// The id for a stack frame's text after "at " (class name without the method).
std::optional<std::string_view> lookup_frame(const NamespaceIndex& index, std::string_view frame);

// By the event's logger, else by its first resolvable "at " continuation line. A view of the stored id.
std::optional<std::string_view> attribute_event(const LogEvent& event, const NamespaceIndex& index);

// `attribute_event` as an owned copy: the callback that template aggregation receives.
std::optional<std::string> attribute_event_owned(const NamespaceIndex& index, const LogEvent& event);

// The distinct resource namespaces ("examplemod" in "examplemod:block/ore") in order of first occurrence.
std::vector<std::string_view> resource_namespaces(std::string_view text);

// Namespace counts over the problem events, by problem_events descending, then namespace ascending.
std::vector<NamespaceStat> namespace_stats(std::span<const LogEvent> events);

// The counting of `namespace_stats`, fed with the full texts of problem events that a caller has already
// built (so a pass that needs those texts anyway does not build them twice).
class NamespaceCounter {
 public:
  // `text`: the full text of one problem event; each distinct namespace in it counts once.
  void add_problem_text(std::string_view text);
  // Adds the counts of one namespace, as counted over other events of the same run.
  void add(const NamespaceStat& stat);
  // The statistics in the order of `namespace_stats`.
  std::vector<NamespaceStat> finish() &&;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> slot_of_;
  std::vector<NamespaceStat> stats_;  // in order of first sight
};

}  // namespace nuvrel
