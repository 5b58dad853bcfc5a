#include "logcore/report.h"

#include <algorithm>
#include <array>

namespace nuvrel {

namespace {

// Floor division: a time before 1970 still has its second of the day in 0..86399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, by 400-year eras.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // from 0000-03-01
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;                                // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                // [0, 11], March first
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

void append_padded(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

// The fixed line and whether the heading of the messages says "redacted" name only what was replaced.
std::string replaced_values_line(const RedactionOptions& options) {
  if (options.ips && options.uuids && options.paths && options.players) {
    return "- All sensitive values are replaced: <ip> <uuid> <path> <player>";
  }
  const std::array<std::pair<bool, std::string_view>, 4> kinds{{
      {options.ips, "<ip>"}, {options.uuids, "<uuid>"}, {options.paths, "<path>"}, {options.players, "<player>"}}};
  std::string line;
  for (const auto& [on, placeholder] : kinds) {
    if (!on) continue;
    line += line.empty() ? "- Replaced values: " : " ";
    line += placeholder;
  }
  return line.empty() ? "- No values are replaced" : line;
}

bool any_redaction(const RedactionOptions& options) {
  return options.ips || options.uuids || options.paths || options.players;
}

void append_line(std::string& out, std::string_view line) {
  out += line;
  out.push_back('\n');
}

// A text from the log, a file name or a mod id stays on its line: every CR LF, lone CR and LF becomes " | ".
void append_on_one_line(std::string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\r' || c == '\n') {
      out += " | ";
      if (c == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
    } else {
      out.push_back(c);
    }
  }
}

// A line of `head` and then an outside text kept to that line.
void append_line_with(std::string& out, std::string_view head, std::string_view text) {
  out += head;
  append_on_one_line(out, text);
  out.push_back('\n');
}

// The report's texts, redacted together so that a player name any of them reveals is hidden in all of them.
// Texts in the order the report shows them: the label, each finding's title, recommendation and sample
// lines, then every template's sample.
class ReportTexts {
 public:
  ReportTexts(const ReportRun& run, const RedactionOptions& options) {
    std::vector<std::string_view> texts;
    texts.push_back(run.label);
    for (const Finding& f : run.findings) {
      texts.push_back(f.title_en);
      if (f.recommendation_en) texts.push_back(*f.recommendation_en);
      for (const std::string& line : f.sample_lines) texts.push_back(line);
    }
    for (const ReportTemplate& t : run.templates) texts.push_back(t.sample);
    results_ = redact_texts(texts, options);
  }

  // The next text's redaction, in the order above.
  RedactionResult& next() { return results_[next_++]; }

 private:
  std::vector<RedactionResult> results_;
  std::size_t next_ = 0;
};

}  // namespace

std::string report_date_text(std::int64_t created_at) {
  // Remainder first: multiplying the day back could overflow at the ends of the 64-bit range.
  const std::int64_t rem = created_at % 86400;
  const std::int64_t second_of_day = rem < 0 ? rem + 86400 : rem;
  const std::int64_t days = created_at / 86400 - (rem < 0 ? 1 : 0);
  const CivilDate date = civil_from_days(days);
  std::string text;
  append_padded(text, date.year, 4);
  text.push_back('-');
  append_padded(text, date.month, 2);
  text.push_back('-');
  append_padded(text, date.day, 2);
  text.push_back(' ');
  append_padded(text, second_of_day / 3600, 2);
  text.push_back(':');
  append_padded(text, second_of_day / 60 % 60, 2);
  text.push_back(':');
  append_padded(text, second_of_day % 60, 2);
  text += " UTC";
  return text;
}

void merge_redaction_counts(RedactionCounts& counts, RedactionResult result) {
  for (auto& [kind, n] : result.counts) {
    auto row = std::find_if(counts.begin(), counts.end(), [&](const auto& r) { return r.first == kind; });
    if (row != counts.end()) {
      row->second += n;
    } else {
      counts.emplace_back(kind, n);
    }
  }
}

MarkdownReport write_markdown_report(const ReportRun& run, const RedactionOptions& options, std::size_t top) {
  MarkdownReport report;
  std::string& out = report.markdown;
  ReportTexts texts(run, options);

  append_line(out, "# NUVREL Log Analyzer report");
  append_line(out, "");
  // The label's replacements are shown, not counted.
  append_line_with(out, "- File: ", texts.next().text);
  append_line(out, "- Date: " + report_date_text(run.created_at));
  if (auto loader = loader_text(run.loader)) append_line(out, "- Loader: " + std::string(*loader));
  if (run.mc_version) append_line_with(out, "- Minecraft: ", *run.mc_version);
  if (run.format) {
    append_line(out, "- Format: " + std::string(format_text(*run.format)) +
                         (*run.format == LogFormat::generic ? " (degraded)" : ""));
  }
  append_line(out, replaced_values_line(options));
  append_line(out, "");

  append_line(out, "## Findings (" + std::to_string(run.findings.size()) + ")");
  append_line(out, "");
  if (run.findings.empty()) {
    append_line(out, "None.");
    append_line(out, "");
  }
  // The counts cover what the run holds, not what the text shows: the findings' texts (sample lines
  // included) and every template, listed or not. The final sort makes the order of merging immaterial.
  for (const Finding& f : run.findings) {
    RedactionResult& title = texts.next();
    out += "- **[" + std::string(finding_severity_text(f.severity)) + "] ";
    append_on_one_line(out, title.text);
    out += "** (x" + std::to_string(f.event_count) + ")\n";
    // A mod id comes from a jar's metadata, which may hold line breaks as well.
    if (f.attributed_mod) append_line_with(out, "  - Mod: ", *f.attributed_mod);
    RedactionResult* recommendation = f.recommendation_en ? &texts.next() : nullptr;
    if (recommendation) append_line_with(out, "  - Recommendation: ", recommendation->text);
    merge_redaction_counts(report.counts, std::move(title));
    if (recommendation) merge_redaction_counts(report.counts, std::move(*recommendation));
    for (std::size_t i = 0; i < f.sample_lines.size(); ++i) merge_redaction_counts(report.counts, texts.next());
  }

  const std::size_t n = std::min(top, run.templates.size());
  append_line(out, "");
  append_line(out, "## Most frequent messages (top " + std::to_string(n) +
                       (any_redaction(options) ? ", redacted)" : ")"));
  append_line(out, "");
  for (std::size_t i = 0; i < run.templates.size(); ++i) {
    const ReportTemplate& t = run.templates[i];
    RedactionResult& sample = texts.next();
    if (i < n) {
      const std::string head = "- [x" + std::to_string(t.count) + "][" +
                               std::string(level_text(t.level).value_or("info")) + "] ";
      append_line_with(out, head, sample.text);
    }
    merge_redaction_counts(report.counts, std::move(sample));
  }

  std::stable_sort(report.counts.begin(), report.counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return report;
}

}  // namespace nuvrel
