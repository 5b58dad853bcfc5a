// A log text through the whole engine road: parse, templates with attribution, findings with the default
// rule book. Checks that the events partition the lines, that the templates account for every event with
// valid, bounded samples, and that the findings come in their order with distinct ids; then that the
// streamed analysis, in chunks and pieces of sizes taken from the input, gives the same results.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/fuzz_check.h"
#include "logcore/attribution.h"
#include "logcore/findings.h"
#include "logcore/fingerprint.h"
#include "logcore/log_stream.h"
#include "logcore/rules.h"
#include "logcore/run.h"
#include "logcore/text.h"

namespace {

using namespace nuvrel;

const RuleBook& default_book() {
  static const RuleBook book = [] {
    auto parsed = parse_rule_book(default_rule_book_text());
    if (!parsed) fuzz::fail(__FILE__, __LINE__, "default rule book parses");
    return *parsed;
  }();
  return book;
}

const NamespaceIndex& small_index() {
  static const NamespaceIndex index = [] {
    NamespaceIndex i;
    index_namespace(i, "net.minecraft", "minecraft");
    index_namespace(i, "com.example", "examplemod");
    index_namespace(i, "com.example.util", "exampleutil");
    index_namespace(i, "a", "alpha");
    return i;
  }();
  return index;
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Every line opens or continues exactly one event, in order, and each event's views are its own lines.
void check_events_partition_lines(const ParsedRun& run) {
  const std::string_view text = *run.text;
  std::size_t e = 0;
  std::uint32_t n = 0;
  std::vector<std::string_view> continuation;
  for (std::string_view line : Lines(text)) {
    ++n;
    FUZZ_CHECK(e < run.events.size());
    const LogEvent& event = run.events[e];
    FUZZ_CHECK(event.line_start <= n && n <= event.line_end);
    if (n == event.line_start) {
      FUZZ_CHECK(inside(event.message, line));
      continuation = event.continuation_lines.to_vector();
      FUZZ_CHECK(continuation.size() == event.line_end - event.line_start);
    } else {
      const std::string_view expected = continuation[n - event.line_start - 1];
      FUZZ_CHECK(expected.data() == line.data() && expected.size() == line.size());
    }
    if (n == event.line_end) ++e;
  }
  FUZZ_CHECK(e == run.events.size());

  // The borrowed form of each event's text is the built one.
  std::string buffer;
  for (const LogEvent& event : run.events) FUZZ_CHECK(event_text_view(event, buffer) == event_text(event));
}

void check_templates(const ParsedRun& run, const std::vector<Template>& templates) {
  std::uint64_t total = 0;
  std::set<std::uint64_t> hashes;
  for (const Template& t : templates) {
    FUZZ_CHECK(t.count >= 1);
    total += t.count;
    FUZZ_CHECK(hashes.insert(t.hash).second);
    FUZZ_CHECK(t.sample.size() <= TEMPLATE_SAMPLE_MAX);
    FUZZ_CHECK(is_valid_utf8(t.sample));
    FUZZ_CHECK(t.first_seen >= 1 && t.first_seen <= t.last_seen);
  }
  FUZZ_CHECK(total == run.events.size());
  FUZZ_CHECK(std::is_sorted(templates.begin(), templates.end(), [](const Template& a, const Template& b) {
    return a.count != b.count ? a.count > b.count : a.hash < b.hash;
  }));
}

// The text in chunks of 1 to 64 bytes or lines, handed over in pieces of 1 to 16 bytes, on the calling
// thread: every boundary the pipeline has, at sizes the input picks.
void check_streamed(const std::string& text, std::uint8_t sizes, const ParsedRun& run,
                    const std::vector<Template>& templates) {
  static const RuleMatcher matcher(default_book());
  StreamSettings settings;
  settings.chunk_bytes = 1 + (sizes & 0x3F);
  settings.chunk_lines = 1 + (sizes >> 2);
  const std::size_t piece = 1 + (sizes >> 4);
  std::size_t pos = 0;
  const TextSource source = [&](std::string& out) -> std::expected<bool, std::string> {
    const std::size_t take = std::min(piece, text.size() - pos);
    out.append(text, pos, take);
    pos += take;
    return pos < text.size();
  };
  const std::expected<LogAnalysis, std::string> streamed = analyze_log_stream(source, matcher, small_index(), settings);
  FUZZ_CHECK(streamed.has_value());
  FUZZ_CHECK(streamed->format == run.format && streamed->loader == run.loader && streamed->mc_version == run.mc_version);
  FUZZ_CHECK(streamed->templates == templates);
  FUZZ_CHECK(streamed->context == build_run_context(run, default_book(), small_index()));
}

void check_findings(const std::vector<Finding>& findings) {
  std::set<std::string_view> ids;
  for (const Finding& f : findings) {
    FUZZ_CHECK(ids.insert(f.id).second);
    FUZZ_CHECK(f.first_line <= f.last_line);
  }
  FUZZ_CHECK(std::is_sorted(findings.begin(), findings.end(), findings_order));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The engine receives logs decoded to UTF-8, invalid sequences replaced.
  const std::string text = decode_utf8_lossy(fuzz::as_text(data, size));
  const ParsedRun run = parse_log(text);

  FUZZ_CHECK((run.format == LogFormat::crash_report) == run.crash.has_value());
  if (run.crash) {
    FUZZ_CHECK(run.events.empty());
  } else {
    check_events_partition_lines(run);
  }

  const NamespaceIndex& index = small_index();
  const std::vector<Template> templates = aggregate_templates(
      run.events, [&index](const LogEvent& event) { return attribute_event_owned(index, event); });
  check_templates(run, templates);

  check_findings(build_findings(run, default_book(), index));
  check_streamed(text, size > 0 ? data[0] : 0, run, templates);
  return 0;
}
