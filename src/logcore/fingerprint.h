// Fingerprints of events and their folding into counted message templates.
// Pure apart from the attribution callback; callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "logcore/run.h"

namespace nuvrel {

// Largest sample kept per template, in bytes; cut at a character boundary.
inline constexpr std::size_t TEMPLATE_SAMPLE_MAX = 4000;

struct Template {
  std::uint64_t hash = 0;                     // fingerprint shared by all its events
  std::string sample;                         // full text of the first event, at most 4000 bytes
  std::optional<std::string> attributed_mod;  // mod of the first event that resolves to one
  std::uint32_t count = 0;                    // at least 1
  std::uint32_t first_seen = 0;               // line_start of the first event
  std::uint32_t last_seen = 0;                // line_end of the last event
  LogLevel level = LogLevel::none;            // most severe level among its events
  bool operator==(const Template&) const = default;
};

// Returns the mod id of one event, or nothing; must be free of shared state.
using AttributionCallback = std::function<std::optional<std::string>(const LogEvent&)>;

// FNV-1a 64 of the event's fingerprint text: the normalised message, then for each continuation line a
// line feed and that line normalised.
std::uint64_t fingerprint_event(const LogEvent& event);

// The 16 lower-case hexadecimal digits of a fingerprint.
std::string fingerprint_hex(std::uint64_t hash);

// Folds the events (in line order) into templates, ordered by count descending, then hash ascending.
// `attribute` may be empty: no template is then attributed.
std::vector<Template> aggregate_templates(std::span<const LogEvent> events, const AttributionCallback& attribute);

class SampleClaims;

// The same templates in order of first appearance, unsorted: what `TemplateMerger` joins. With `claims`,
// the events are stretch `stretch` of a run whose stretches are folded side by side, and a template whose
// fingerprint an earlier stretch has claimed gets no sample: the merge keeps the earlier one's.
std::vector<Template> fold_templates(std::span<const LogEvent> events, const AttributionCallback& attribute,
                                     SampleClaims* claims = nullptr, std::uint32_t stretch = 0);

class SlotTable;  // fingerprint to position, as `fold_templates` keeps it

// The earliest stretch of a run known to have folded each fingerprint, shared by the threads that fold the
// stretches. Most templates of a long log recur in stretch after stretch; only the earliest one's sample is
// kept, so the others need not copy theirs.
class SampleClaims {
 public:
  SampleClaims();
  ~SampleClaims();
  SampleClaims(const SampleClaims&) = delete;
  SampleClaims& operator=(const SampleClaims&) = delete;

  // For each of `hashes` (distinct), taking each shard's lock once: `claimed[k]` false when a stretch
  // before `stretch` has claimed `hashes[k]`, or `stretch` itself has (the stretch's earlier events, folded
  // before by the same thread); otherwise claims it for `stretch` and sets true.
  // REQUIRES: claimed.size() == hashes.size().
  void claim_all(std::span<const std::uint64_t> hashes, std::uint32_t stretch, std::span<bool> claimed);

 private:
  struct Shard;
  std::unique_ptr<Shard[]> shards_;
};

// Joins lists of templates with no fingerprint in common into one list in `aggregate_templates` order.
std::vector<Template> sort_templates(std::vector<std::vector<Template>>&& lists);

// Joins the templates of consecutive stretches of one run, each folded on its own and given in log order,
// into the templates of all of them, in order of first appearance.
class TemplateMerger {
 public:
  TemplateMerger();
  TemplateMerger(TemplateMerger&&) noexcept;
  TemplateMerger& operator=(TemplateMerger&&) noexcept;
  ~TemplateMerger();

  void add(std::vector<Template>&& stretch);
  std::vector<Template> finish() &&;

 private:
  // What a later stretch changes of a template, kept apart from the templates themselves: a merge then
  // touches 12 bytes of each template it meets again instead of its whole record.
  struct Tally {
    std::uint32_t count;
    std::uint32_t last_seen;
    LogLevel level;
    bool attributed;
  };
  std::vector<Template> templates_;  // in order of first appearance; count, last line and level in `tallies_`
  std::vector<Tally> tallies_;
  std::unique_ptr<SlotTable> slot_of_;
};

}  // namespace nuvrel
