/*
 * Tests the comparison of two runs at two levels. compare_templates works on plain row lists and
 * is held against expected text as well as against compare_by_scan, a slow reference that searches
 * the lists directly. compare_runs is tested through a real HistoryStore, which saves the runs
 * first and then compares them by id. In both, a template is matched by its hash, and it is added,
 * removed or changed according to which side has a count and whether the counts differ.
 */
#include "logcore/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "history_fixture.h"

namespace nuvrel {
namespace {

using namespace testing_support;

TemplateRow row(std::string hash, std::uint32_t count, LogLevel level = LogLevel::info,
                std::optional<std::string> mod = std::nullopt) {
  return TemplateRow{hash, "sample " + hash, count, level, std::move(mod), 1, 1};
}

// The plain form of the comparison: one row list (target templates, each with the first base template of
// the same hash, then the base templates no target template has), split by counts, sorted stably.
TemplateDeltas compare_by_scan(const std::vector<TemplateRow>& base, const std::vector<TemplateRow>& target) {
  // These lists stay uncut, unlike those of compare_templates, so the two agree in full only up to
  // COMPARISON_ROW_CUT rows per list.
  std::vector<TemplateDeltaRow> rows;
  for (const TemplateRow& t : target) {
    // Empty means that the base has no such hash. A stored count of 0 is still a value, so 0->3 is
    // a change and not an addition.
    std::optional<std::uint32_t> base_count;
    for (const TemplateRow& b : base) {
      if (b.template_hash == t.template_hash) {
        base_count = b.count;
        break;
      }
    }
    rows.push_back({t.template_hash, t.sample, base_count, t.count, t.level, t.attributed_mod});
  }
  for (const TemplateRow& b : base) {
    const bool in_target = std::any_of(target.begin(), target.end(),
                                       [&](const TemplateRow& t) { return t.template_hash == b.template_hash; });
    if (!in_target) rows.push_back({b.template_hash, b.sample, b.count, std::nullopt, b.level, b.attributed_mod});
  }
  TemplateDeltas d;
  // At most one of the three conditions holds for a row, and a row with equal counts meets none
  // and disappears.
  for (const TemplateDeltaRow& r : rows) {
    if (!r.base_count && r.target_count) d.added.push_back(r);
    if (r.base_count && !r.target_count) d.removed.push_back(r);
    if (r.base_count && r.target_count && *r.base_count != *r.target_count) d.changed.push_back(r);
  }
  // Rows that delta_before ranks as equal keep the order they had in the input, so
  // compare_templates must keep it too to pass the element-by-element checks.
  for (auto* list : {&d.added, &d.removed, &d.changed}) std::stable_sort(list->begin(), list->end(), delta_before);
  return d;
}

// "hash base->target" for each row of a list.
std::vector<std::string> brief(const std::vector<TemplateDeltaRow>& rows) {
  std::vector<std::string> out;
  for (const TemplateDeltaRow& r : rows) {
    // A missing count prints as "-", so an added row with count 7 reads "y -->7": a dash, then the
    // arrow.
    out.push_back(r.template_hash + " " + (r.base_count ? std::to_string(*r.base_count) : "-") + "->" +
                  (r.target_count ? std::to_string(*r.target_count) : "-"));
  }
  return out;
}

TEST(CompareTemplates, ListsAddedRemovedAndChangedInTheirOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* label;
    std::vector<TemplateRow> base, target;
    V added, removed, changed;
  };
  // The size of the difference decides, not its direction: 1->4 differs by 3 and comes before 5->3
  // with 2. In the duplicate target case, base count 2 is paired with 3, 2 and 4; the equal pair
  // drops out and 2->4 leads.
  const Case cases[] = {
      {"larger difference first", {row("a", 5), row("b", 1)}, {row("b", 4), row("a", 3)}, {}, {},
       {"b 1->4", "a 5->3"}},
      {"equal differences by hash", {row("d", 1), row("c", 3)}, {row("d", 3), row("c", 1)}, {}, {},
       {"c 3->1", "d 1->3"}},
      {"added by count", {}, {row("x", 2), row("y", 7)}, {"y -->7", "x -->2"}, {}, {}},
      {"removed by count, then hash", {row("q", 2), row("p", 2), row("r", 9)}, {}, {}, {"r 9->-", "p 2->-", "q 2->-"},
       {}},
      {"equal count is in no list", {row("s", 4, LogLevel::warn, "a")}, {row("s", 4, LogLevel::error, "b")}, {}, {},
       {}},
      {"prefix hash first", {row("ab", 1), row("a", 1)}, {row("ab", 2), row("a", 2)}, {}, {}, {"a 1->2", "ab 1->2"}},
      {"counts at the 32-bit ends", {row("m", 0xFFFFFFFF)}, {row("m", 0)}, {}, {}, {"m 4294967295->0"}},
      {"both empty", {}, {}, {}, {}, {}},
      {"duplicate hash in the base: the first matches", {row("h", 1), row("h", 5)}, {row("h", 5)}, {}, {},
       {"h 1->5"}},
      {"duplicate hash in the target: each matches", {row("h", 2)}, {row("h", 3), row("h", 2), row("h", 4)}, {}, {},
       {"h 2->4", "h 2->3"}},
      {"mixed", {row("a", 1), row("b", 2), row("c", 3)}, {row("c", 3), row("b", 5), row("d", 1)}, {"d -->1"},
       {"a 1->-"}, {"b 2->5"}},
  };
  for (const Case& c : cases) {
    const TemplateDeltas fast = compare_templates(c.base, c.target);
    EXPECT_EQ(brief(fast.added), c.added) << c.label;
    EXPECT_EQ(brief(fast.removed), c.removed) << c.label;
    EXPECT_EQ(brief(fast.changed), c.changed) << c.label;
    // The brief text omits sample, level and mod, so whole rows are compared with the scan as
    // well.
    EXPECT_EQ(fast, compare_by_scan(c.base, c.target)) << c.label;
  }
}

TEST(CompareTemplates, ChangedRowCarriesTheTargetsLevelAndMod) {
  // The target row has no mod, and the result must say so instead of falling back to the base's
  // "old".
  const TemplateDeltas d =
      compare_templates(std::vector{row("a", 1, LogLevel::info, "old")}, std::vector{row("a", 2, LogLevel::fatal)});
  ASSERT_EQ(d.changed.size(), 1u);
  EXPECT_EQ(d.changed[0],
            (TemplateDeltaRow{"a", "sample a", 1, 2, LogLevel::fatal, std::nullopt}));
}

// The hash map must give exactly what the plain scan gives, duplicates and ties included.
TEST(CompareTemplates, MapMatchesTheScanOnRandomRuns) {
  std::mt19937 rng(20240611);
  auto random_run = [&] {
    std::vector<TemplateRow> run(rng() % 12);
    for (TemplateRow& t : run) {
      // One or two copies of a letter from a to d give just 8 possible hashes, and counts stay
      // within 0 to 3, so runs of up to 11 rows often contain duplicates and ties.
      t = row(std::string(1 + rng() % 2, static_cast<char>('a' + rng() % 4)), rng() % 4,
              static_cast<LogLevel>(rng() % 7));
    }
    return run;
  };
  for (int i = 0; i < 2000; ++i) {
    const auto base = random_run(), target = random_run();
    ASSERT_EQ(compare_templates(base, target), compare_by_scan(base, target)) << "seed step " << i;
  }
}

TEST(CompareTemplates, EachListIsCutToItsFirst500Rows) {
  // 700 templates only in the base, 700 only in the target, 700 in both with different counts; count i
  // for the i-th, so the largest differences come from the highest i.
  std::vector<TemplateRow> base, target;
  for (std::uint32_t i = 1; i <= 700; ++i) {
    // Adding 100000 keeps the numbers at six digits, and the letter in front keeps the three
    // groups from matching each other.
    const std::string n = std::to_string(100000 + i);
    base.push_back(row("r" + n, i));
    target.push_back(row("a" + n, i));
    base.push_back(row("c" + n, 1));
    // The base count is 1, so the difference is exactly i, as in the other two groups.
    target.push_back(row("c" + n, i + 1));
  }
  const TemplateDeltas cut = compare_templates(base, target);
  const TemplateDeltas full = compare_by_scan(base, target);
  for (auto [list, whole] : {std::pair{&cut.added, &full.added}, std::pair{&cut.removed, &full.removed},
                             std::pair{&cut.changed, &full.changed}}) {
    ASSERT_EQ(whole->size(), 700u);
    ASSERT_EQ(list->size(), COMPARISON_ROW_CUT);
    EXPECT_TRUE(std::equal(list->begin(), list->end(), whole->begin()));
    // Sorted from 700 downwards, the 500th row is number 201.
    EXPECT_EQ(list->back().template_hash.substr(1), std::to_string(100000 + 201)) << "the 500 largest differences";
  }
}

TEST(CompareRuns, ReadsBothRunsFromTheHistory) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  // Number 1 is in both runs with different sample, count, level and mod; number 2 is only in the
  // base and number 3 only in the target, so each list gets one row.
  const std::vector<Template> base_templates = {make_template(1, "one", 5, LogLevel::warn),
                                                make_template(2, "two", 1, LogLevel::info)};
  const std::vector<Template> target_templates = {make_template(1, "one again", 3, LogLevel::error, "mod"),
                                                  make_template(3, "three", 2, LogLevel::info)};
  const Finding f = make_finding("rule:a", FindingSeverity::fatal, 1);
  const auto base = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "base.log", base_templates, {&f, 1});
  const auto target = store.save_run(make_run(LogFormat::log4j_modern, Loader::forge, "1.20.1"), "target.log",
                                     target_templates, {});
  const auto empty = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "empty.log", {}, {});
  ASSERT_TRUE(base && target && empty);

  auto cmp = store.compare_runs(*base, *target);
  ASSERT_TRUE(cmp.has_value()) << cmp.error();
  EXPECT_EQ(cmp->base.label, "base.log");
  EXPECT_EQ(cmp->target.label, "target.log");
  EXPECT_EQ(cmp->target.loader, Loader::forge);
  EXPECT_EQ(cmp->added, (std::vector<TemplateDeltaRow>{{"0000000000000003", "three", std::nullopt, 2,
                                                        LogLevel::info, std::nullopt}}));
  EXPECT_EQ(cmp->removed, (std::vector<TemplateDeltaRow>{{"0000000000000002", "two", 1, std::nullopt,
                                                          LogLevel::info, std::nullopt}}));
  // The shared row keeps the first sample; level and mod are the target's.
  EXPECT_EQ(cmp->changed,
            (std::vector<TemplateDeltaRow>{{"0000000000000001", "one", 5, 3, LogLevel::error, "mod"}}));

  struct Case {
    const char* label;
    std::int64_t base, target;
    std::size_t added, removed, changed;
  };
  // The base and target runs hold two templates each, so against the empty run both are added or
  // both removed.
  const Case cases[] = {
      {"a run with itself", *base, *base, 0, 0, 0},
      {"two runs without templates", *empty, *empty, 0, 0, 0},
      {"from an empty run", *empty, *target, 2, 0, 0},
      {"to an empty run", *base, *empty, 0, 2, 0},
  };
  for (const Case& c : cases) {
    auto r = store.compare_runs(c.base, c.target);
    ASSERT_TRUE(r.has_value()) << c.label;
    EXPECT_EQ(r->added.size(), c.added) << c.label;
    EXPECT_EQ(r->removed.size(), c.removed) << c.label;
    EXPECT_EQ(r->changed.size(), c.changed) << c.label;
  }
}

TEST(CompareRuns, MissingOrUnreadableRunsAreErrors) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  const auto good = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "good", {}, {});
  const Template t = make_template(1, "x", 1, LogLevel::info);
  const auto bad = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "bad", {&t, 1}, {});
  ASSERT_TRUE(good && bad);
  // Puts text in the count of a saved event, bypassing the store. The comparison must then report
  // the bad column and not return partial lists.
  query(dir.db(), "UPDATE events SET count = 'x' WHERE run_id = " + std::to_string(*bad));
  const std::string unreadable = "column 2 (count): stored text where an integer is expected";

  struct Case {
    const char* label;
    std::int64_t base, target;
    std::string error;
  };
  // When both runs are missing, the error for the base hides the one for the target. Read errors
  // are passed on without saying which run they came from.
  const Case cases[] = {
      {"both missing: the base is named", 41, 42, "base run 41 not found"},
      {"negative base id", -7, *good, "base run -7 not found"},
      {"missing target", *good, 42, "target run 42 not found"},
      {"unreadable base", *bad, 42, unreadable},
      {"unreadable target", *good, *bad, unreadable},
  };
  for (const Case& c : cases) {
    auto r = store.compare_runs(c.base, c.target);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
}

}  // namespace
}  // namespace nuvrel
