// The Markdown report of a stored run: its file, date, loader, version and format, its findings and its most
// frequent messages, with sensitive values replaced by placeholders as the user's switches say; beside the
// text, how many values of each kind were replaced.
//
// Pure: the input is borrowed and only read, the text and the counts are new values owned by the caller.
// Callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logcore/adapters.h"
#include "logcore/finding.h"
#include "logcore/redact.h"
#include "logcore/run.h"

namespace nuvrel {

// Template lines in a report built for the user.
inline constexpr std::size_t REPORT_TOP_TEMPLATES = 25;

struct ReportTemplate {
  std::string_view sample;  // may hold line feeds
  std::uint32_t count = 0;
  LogLevel level = LogLevel::none;
};

// Borrows from the loaded run; the caller keeps that alive while the report is written.
struct ReportRun {
  std::string_view label;
  std::int64_t created_at = 0;  // whole seconds since 1970-01-01 UTC
  Loader loader = Loader::none;
  std::optional<LogFormat> format;
  std::optional<std::string_view> mc_version;
  std::span<const Finding> findings;     // in the order the history returns them
  std::vector<ReportTemplate> templates;  // count descending, then hash ascending
};

// (kind, number of replaced values): kinds "ip", "uuid", "path", "player", each at most once and only with
// at least one replacement.
using RedactionCounts = std::vector<std::pair<std::string, std::uint64_t>>;

struct MarkdownReport {
  std::string markdown;
  RedactionCounts counts;  // larger count first, then kind ascending
};

// Writes the report with at most `top` template lines. Every log-derived text except the Minecraft version
// and mod ids is redacted with `options`, all of them together (`redact_texts`): a player name found in any
// of them is replaced in each. In the label, titles, recommendations and samples every CR LF, CR and LF
// becomes " | ", so none of them can start a line. The counts cover all templates (not only the listed ones)
// and the findings' texts, not the label. The report names only the placeholders whose switch is on.
// Never fails.
MarkdownReport write_markdown_report(const ReportRun& run, const RedactionOptions& options, std::size_t top);

// Adds each (kind, n) of `result` (in ascending order of kind) to the row of `counts` with that kind, or
// appends the row when there is none.
void merge_redaction_counts(RedactionCounts& counts, RedactionResult result);

// "YYYY-MM-DD hh:mm:ss UTC" in the proleptic Gregorian calendar; the year has at least four digits.
std::string report_date_text(std::int64_t created_at);

}  // namespace nuvrel
