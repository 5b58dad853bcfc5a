#include "logcore/log_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/log_generator.h"
#include "logcore/attribution.h"
#include "logcore/findings.h"
#include "logcore/memory.h"
#include "logcore/rules.h"
#include "logcore/text.h"
#include "support/peak_memory.h"
#include "support/raw_text.h"
#include "platform/memory.h"

namespace nuvrel {
namespace {

namespace fs = std::filesystem;

const RuleBook& default_book() {
  static const RuleBook book = *parse_rule_book(default_rule_book_text());
  return book;
}

const NamespaceIndex& generated_index() {
  static const NamespaceIndex index = [] {
    NamespaceIndex i;
    bench::index_generated_mods(i);
    index_namespace(i, "com.example", "examplemod");
    return i;
  }();
  return index;
}

// A source that hands out the text `piece` bytes at a time, so pieces end inside characters and between
// a carriage return and its line feed.
TextSource pieces_of(const std::string& text, std::size_t piece) {
  auto pos = std::make_shared<std::size_t>(0);
  return [&text, piece, pos](std::string& out) -> std::expected<bool, std::string> {
    const std::size_t take = std::min(piece, text.size() - *pos);
    out.append(text, *pos, take);
    *pos += take;
    return *pos < text.size();
  };
}

void expect_same(const LogAnalysis& got, const LogAnalysis& want, const std::string& label) {
  EXPECT_EQ(got.format, want.format) << label;
  EXPECT_EQ(got.loader, want.loader) << label;
  EXPECT_EQ(got.mc_version, want.mc_version) << label;
  EXPECT_EQ(got.crash.has_value(), want.crash.has_value()) << label;
  if (got.crash && want.crash) {
    EXPECT_EQ(got.crash->description, want.crash->description) << label;
    EXPECT_EQ(got.crash->frames, want.crash->frames) << label;
  }
  EXPECT_TRUE(got.templates == want.templates) << label;
  EXPECT_TRUE(got.context == want.context) << label;
}

// The whole-text road of the engine: one parse, one fold, one context over every event.
void expect_whole_text_road(const std::string& text, const LogAnalysis& got, const std::string& label) {
  const ParsedRun run = parse_log(text);
  const NamespaceIndex& index = generated_index();
  EXPECT_EQ(got.format, run.format) << label;
  EXPECT_EQ(got.mc_version, run.mc_version) << label;
  EXPECT_TRUE(got.templates == aggregate_templates(run.events, [&index](const LogEvent& event) {
                return attribute_event_owned(index, event);
              })) << label;
  EXPECT_TRUE(got.context == build_run_context(run, default_book(), index)) << label;
  EXPECT_EQ(build_findings(default_book(), index, got.context, got.crash), build_findings(run, default_book(), index))
      << label;
}

struct Sample {
  std::string label;
  std::string text;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  for (bench::LogShape shape : bench::ALL_LOG_SHAPES) {
    out.push_back({std::string("generated ") + std::string(bench::shape_name(shape)),
                   bench::generate_log({.bytes = 96 << 10, .seed = 7, .shape = shape})});
  }
  // Boundaries of every kind: CR LF, characters of two to four bytes, continuation lines, blank lines,
  // invalid-looking bytes already replaced, lines before the first header, a last line without its end.
  out.push_back({"edges",
                 "Starting game\r\n  before any header\r\n"
                 "[12:00:00] [main/INFO]: Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 done\r\n"
                 "[12:00:01] [main/ERROR] [com.example.Boot/]: Mixin apply failed for examplemod\r\n"
                 "java.lang.IllegalStateException: examplemod:textures/a.png\r\n"
                 "\tat com.example.Foo.bar(Foo.java:1)\r\n\r\n"
                 "  transforming net.minecraft.Level\n"
                 "[12:00:02] [main/WARN]: \xEF\xBF\xBD examplemod:models/b\r"});
  // One message, first from a logger of no mod, later from a mod's: the template takes the later event's
  // mod, whichever chunks the two fall in.
  out.push_back({"late attribution",
                 "[12:00:00] [main/ERROR] [net.minecraft.server.Main/]: Config could not be saved\n" +
                     [] {
                       std::string between;
                       for (int i = 0; i < 40; ++i) between += "[12:00:00] [main/INFO]: Waiting\n";
                       return between;
                     }() +
                     "[12:00:01] [main/ERROR] [xaero.minimap.client.Config/]: Config could not be saved\n"
                     "[12:00:02] [main/ERROR] [com.example.Boot/]: Config could not be saved\n"});
  for (const auto& entry : fs::directory_iterator(NUVREL_LOG_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out.push_back({"corpus " + entry.path().filename().string(), decode_utf8_lossy(bytes.str())});
  }
  return out;
}

TEST(LogStream, EveryChunkSizeWorkerCountAndPieceSizeGivesTheWholeTextResult) {
  const RuleMatcher matcher(default_book());
  const NamespaceIndex& index = generated_index();
  for (const Sample& sample : samples()) {
    const LogAnalysis whole = analyze_log_text(sample.text, matcher, index);
    expect_whole_text_road(sample.text, whole, sample.label);

    struct Split {
      std::size_t chunk_bytes, chunk_lines, piece, workers;
    };
    const Split splits[] = {
        {1, 1 << 15, 1, 0},  {3, 1 << 15, 2, 1},   {7, 2, 5, 3},        {64, 1 << 15, 3, 4},
        {1000, 7, 4096, 2},  {4096, 1 << 15, 13, 8}, {1 << 20, 1 << 15, 1 << 16, 8},
        // Whole blocks of lines far from both bounds are counted, not walked: bounds inside such blocks.
        {1 << 20, 100, 1 << 17, 3}, {50000, 1000, 1 << 17, 2}, {70000, 1 << 15, 1 << 17, 1},
    };
    for (const Split& s : splits) {
      WorkerPool pool(std::max<std::size_t>(s.workers, 1));
      StreamSettings settings;
      settings.executor = s.workers == 0 ? nullptr : &pool;
      settings.chunk_bytes = s.chunk_bytes;
      settings.chunk_lines = s.chunk_lines;
      settings.in_flight = 2 * std::max<std::size_t>(s.workers, 1);
      std::expected<LogAnalysis, std::string> streamed =
          analyze_log_stream(pieces_of(sample.text, s.piece), matcher, index, settings);
      ASSERT_TRUE(streamed.has_value()) << streamed.error();
      expect_same(*streamed, whole,
                  sample.label + " chunk " + std::to_string(s.chunk_bytes) + "/" + std::to_string(s.chunk_lines) +
                      " piece " + std::to_string(s.piece) + " workers " + std::to_string(s.workers));
    }
  }
}

// Raw bytes as a file holds them: invalid sequences, a byte-order mark, no line end at the end.
std::vector<Sample> raw_samples() {
  std::vector<Sample> out = samples();
  for (const auto& entry : fs::directory_iterator(NUVREL_LOG_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out.push_back({"raw corpus " + entry.path().filename().string(), bytes.str()});
  }
  // Lines let go before the first non-blank one decides between the crash report's parser and the workers.
  out.push_back({"blank lines before a crash report", std::string(300, '\n') + " \r\n\t\n" +
                                                          "---- Minecraft Crash Report ----\nDescription: boom\n"
                                                          "\tat a.b.C.d(C.java:1)\n"});
  out.push_back({"blank lines before a log", std::string(300, '\n') + "[12:00:00] [main/INFO]: Fabric Loader\n"});
  out.push_back({"byte-order mark and invalid bytes",
                 "\xEF\xBB\xBF[12:00:00] [ma\xFFin/INFO]: caf\xC3\n"
                 "[12:00:01] [\xE2\x82/WARN]: \xF0\x9F\x98 cut\r\n\tat com.example.A.b(A.java:1) \xC0\xAF\r\n"
                 "[12:00:02] [main/ERROR]: examplemod failed\r\n\xFF\xFE continued\n\n"
                 "[12:00:03] [main/INFO]: last \xE6\x97"});
  return out;
}

TEST(LogStream, RangesReadByTheWorkersGiveTheWholeTextResult) {
  const RuleMatcher matcher(default_book());
  const NamespaceIndex& index = generated_index();
  for (const Sample& sample : raw_samples()) {
    for (const bool long_enough : {true, false}) {
      // Long enough for a head to be decided well before the end: then the workers read the text themselves.
      // A shorter one is read by them when its head's lines are let go as they are counted.
      std::string bytes = sample.text;
      if (long_enough) {
        for (int copies = 1; copies < 4 && count_line_feeds(bytes) < 3000; ++copies) bytes += sample.text;
        for (int i = 0; i < 3000; ++i) bytes += "x\n";
      }
      // The text a file reader gives: decoded, a leading byte-order mark dropped.
      std::string text = decode_utf8_lossy(bytes);
      const std::uint64_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
      text.erase(0, start);
      const test_raw::MemoryRawText raw(bytes, start);
      const LogAnalysis whole = analyze_log_text(text, matcher, index);

      struct Split {
        std::size_t chunk_bytes, chunk_lines, workers;
      };
      const Split splits[] = {
          {5, 3, 3}, {64, 1 << 15, 8}, {1000, 7, 1}, {4096, 1 << 15, 8}, {1 << 20, 100, 3},
      };
      for (const Split& s : splits) {
        WorkerPool pool(s.workers);
        const std::size_t reads_before = raw.reads();
        StreamSettings settings;
        settings.executor = &pool;
        settings.raw = &raw;
        settings.chunk_bytes = s.chunk_bytes;
        settings.chunk_lines = s.chunk_lines;
        settings.in_flight = 2 * s.workers;
        std::expected<LogAnalysis, std::string> streamed =
            analyze_log_stream(pieces_of(text, 512), matcher, index, settings);
        ASSERT_TRUE(streamed.has_value()) << streamed.error();
        // A crash report is read through the source alone.
        if (long_enough) {
          ASSERT_EQ(raw.reads() > reads_before, whole.format != LogFormat::crash_report) << sample.label;
        }
        expect_same(*streamed, whole,
                    sample.label + (long_enough ? "" : " (short)") + " range " + std::to_string(s.chunk_bytes) + "/" +
                        std::to_string(s.chunk_lines) + " workers " + std::to_string(s.workers));
      }
    }
  }
}

TEST(LogStream, TextHeldBeyondTheBoundEndsTheAnalysis) {
  std::string head;
  for (int i = 0; i < 2100; ++i) head += "[12:00:00] [main/INFO]: short\n";
  const std::string line(3 << 20, 'z');
  const std::string long_event = head + "[12:00:01] [main/INFO]: " + line + "\n" + head;
  struct Case {
    const char* label;
    std::string text;
    bool raw;
  };
  const Case cases[] = {
      {"a head of one long line", line + "\n" + head, false},
      {"a long event after the head", long_event, false},
      {"a long event read by the workers", long_event, true},
      {"a long line of a crash report", "---- Minecraft Crash Report ----\n" + line + "\n", false},
  };
  const RuleMatcher matcher(default_book());
  WorkerPool pool(2);
  for (const Case& c : cases) {
    const test_raw::MemoryRawText raw(c.text, 0);
    StreamSettings settings;
    settings.executor = &pool;
    settings.raw = c.raw ? &raw : nullptr;
    settings.name = "x.log";
    settings.max_held = 1 << 20;
    EXPECT_EQ(analyze_log_stream(pieces_of(c.text, 64 << 10), matcher, generated_index(), settings),
              std::unexpected(std::string("x.log: an event or the head of the log is larger than 1 MiB")))
        << c.label;
    settings.max_held = 8 << 20;
    EXPECT_TRUE(analyze_log_stream(pieces_of(c.text, 64 << 10), matcher, generated_index(), settings).has_value())
        << c.label;
  }
}

TEST(LogStream, TheHeadDecidesAsTheWholeTextWould) {
  // The format needs the 201st non-empty line, the loader up to line 2000; each case puts the deciding
  // line just inside or just past those bounds.
  auto lines = [](std::size_t n, const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += line;
    return out;
  };
  const std::string header = "[12:00:00] [main/INFO]: x\n";
  const Sample cases[] = {
      {"51 headers among 201 non-empty lines", lines(51, header) + lines(150, "plain\n") + lines(100, header)},
      {"50 headers among 201 non-empty lines", lines(50, header) + lines(151, "plain\n") + lines(100, header)},
      {"blank lines do not count", lines(5000, "\n") + lines(60, header) + lines(300, "plain\n")},
      {"loader on line 2000", lines(1999, "x\n") + "Fabric Loader 0.15 for Minecraft 1.20.1\n"},
      {"loader on line 2001", lines(2000, "x\n") + "Fabric Loader 0.15 for Minecraft 1.20.1\n"},
      {"crash report after blank lines", lines(300, " \n") + "---- Minecraft Crash Report ----\n" +
                                             "Description: boom\n" + lines(10, "\tat a.b.C.d(C.java:1)\n")},
      {"empty", ""},
  };
  const RuleMatcher matcher(default_book());
  for (const Sample& c : cases) {
    StreamSettings settings;
    settings.chunk_bytes = 16;
    std::expected<LogAnalysis, std::string> streamed =
        analyze_log_stream(pieces_of(c.text, 5), matcher, generated_index(), settings);
    ASSERT_TRUE(streamed.has_value()) << c.label;
    expect_whole_text_road(c.text, *streamed, c.label);
  }
}

TEST(LogStream, AStreamedCrashReportKeepsTheFramesItsFindingShows) {
  const std::string report = "---- Minecraft Crash Report ----\nDescription: Ticking entity\n"
                             "\tat a.b.C.one(C.java:1)\n\tat a.b.C.two(C.java:2)\n"
                             "\tat a.b.C.three(C.java:3)\n\tat a.b.C.four(C.java:4)\n";
  const LogAnalysis analysis = analyze_log_text(report, RuleMatcher(default_book()), generated_index());
  ASSERT_TRUE(analysis.crash.has_value());
  EXPECT_EQ(analysis.crash->frames,
            (std::vector<std::string>{"a.b.C.one(C.java:1)", "a.b.C.two(C.java:2)", "a.b.C.three(C.java:3)"}));
  EXPECT_TRUE(analysis.templates.empty());
}

TEST(LogStream, ASourceErrorEndsTheAnalysisWithItsText) {
  int calls = 0;
  const TextSource failing = [&calls](std::string& out) -> std::expected<bool, std::string> {
    if (++calls == 3) return std::unexpected(std::string("x.log: Input/output error"));
    out += "[12:00:00] [main/INFO]: line\n";
    return true;
  };
  WorkerPool pool(2);
  StreamSettings settings;
  settings.executor = &pool;
  settings.chunk_bytes = 1;
  EXPECT_EQ(analyze_log_stream(failing, RuleMatcher(default_book()), generated_index(), settings),
            std::unexpected(std::string("x.log: Input/output error")));
}

// Address space for the test: counted, from malloc.
std::atomic<int> reserved_blocks = 0;
std::atomic<int> reservations = 0;
void* counted_reserve(std::size_t bytes) noexcept {
  ++reservations;
  ++reserved_blocks;
  return std::malloc(bytes);
}
void counted_release(void* data, std::size_t) noexcept {
  --reserved_blocks;
  std::free(data);
}

TEST(LogStream, AnEventReadOnIntoReservedSpaceGivesTheWholeTextResult) {
  std::string head;
  for (int i = 0; i < 2100; ++i) head += "[12:00:00] [main/INFO]: short " + std::to_string(i % 7) + "\n";
  std::string event = "[12:00:01] [main/ERROR]: Mixin apply failed ";
  while (event.size() < (12 << 20)) event += "word 1234 net.minecraft.Foo ";
  event += "\n\tat com.example.Thing.run(Thing.java:1)\n";
  const std::string text = head + event + head + event.substr(0, 9 << 20);
  const test_raw::MemoryRawText raw(text, 0);
  const RuleMatcher matcher(default_book());
  const LogAnalysis whole = analyze_log_text(text, matcher, generated_index());
  install_large_block(counted_reserve, counted_release);
  WorkerPool pool(3);
  StreamSettings settings;
  settings.executor = &pool;
  settings.raw = &raw;
  std::expected<LogAnalysis, std::string> streamed =
      analyze_log_stream(pieces_of(text, 64 << 10), matcher, generated_index(), settings);
  install_large_block(nullptr, nullptr);
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  expect_same(*streamed, whole, "reserved");
  EXPECT_GT(reservations, 0);
  EXPECT_EQ(reserved_blocks, 0);  // each given back
}

// ---- Memory: the hostile shapes in a child process, its peak resident memory from getrusage ----

using test_memory::peak_mib_of;
using test_memory::UNDER_SANITIZER;

// `total` bytes made of `block` again and again, handed out as they are needed: the text never exists whole.
// After `head` and before `tail`, when given (`total` counts them too). As a file reader does, it tells the
// end only when a call finds nothing more.
TextSource repeating(const std::string& block, std::size_t total, const std::string& head = {},
                     const std::string& tail = {}) {
  auto given = std::make_shared<std::size_t>(0);
  return [&block, total, &head, &tail, given](std::string& out) -> std::expected<bool, std::string> {
    if (*given == total) return false;
    const std::size_t tail_at = total - tail.size();
    const std::string& next = *given == 0 && !head.empty() ? head : *given >= tail_at ? tail : block;
    const std::size_t from = &next == &tail ? *given - tail_at : 0;
    const std::size_t take = std::min(next.size() - from, (&next == &tail ? total : tail_at) - *given);
    out.append(next, from, take);
    *given += take;
    return true;
  };
}

// The same bytes for the workers to read at offsets.
class RepeatingRawText final : public RawText {
 public:
  RepeatingRawText(const std::string& block, std::size_t total, const std::string& head, const std::string& tail)
      : block_(block), total_(total), head_(head), tail_(tail) {}
  std::uint64_t start() const override { return 0; }
  std::uint64_t size() const override { return total_; }
  std::expected<std::size_t, std::string> read_at(std::uint64_t offset, std::span<char> out) const override {
    std::size_t n = 0;
    const std::uint64_t tail_at = total_ - tail_.size();
    for (; n < out.size() && offset + n < total_; ++n) {
      const std::uint64_t at = offset + n;
      out[n] = at < head_.size() ? head_[at]
               : at >= tail_at   ? tail_[at - tail_at]
                                 : block_[(at - head_.size()) % block_.size()];
    }
    bytes_read_ += n;
    return n;
  }
  std::size_t bytes_read() const { return bytes_read_; }

 private:
  const std::string& block_;
  std::size_t total_;
  const std::string& head_;
  const std::string& tail_;
  mutable std::atomic<std::size_t> bytes_read_ = 0;
};

constexpr long MEMORY_BOUND_MIB = 256;
const std::string NO_TEXT;
const std::string LINE_FEED = "\n";

TEST(LogStreamMemory, HostileShapesStayWithinTheBound) {
  if (UNDER_SANITIZER) GTEST_SKIP() << "the sanitizer's own memory would hide the analysis's";
  const std::string log4j = bench::generate_log({.bytes = 4 << 20, .seed = 3});
  const std::string blank(1 << 20, '\n');
  std::string a_lines;
  while (a_lines.size() < (1 << 20)) a_lines += "a\n";
  std::string one_line = "[12:00:00] [main/INFO]: ";  // repeated without a line feed: one event
  while (one_line.size() < (1 << 20)) one_line += "word 1234 ";
  std::string long_line = "[12:00:00] [main/INFO]: ";  // a head of 2,000 of them is 320 MiB
  while (long_line.size() < (160 << 10)) long_line += "word 1234 ";
  long_line += '\n';
  const std::string crash_title = "---- Minecraft Crash Report ----\n";
  std::string short_lines;  // a head that is decided before the long line, so the workers read it
  for (int i = 0; i < 2100; ++i) short_lines += "[12:00:00] [main/INFO]: short\n";
  RuleBook broad{std::string(RULES_SCHEMA), {}};
  for (int r = 0; r < 2000; ++r) {
    Rule rule;
    rule.id = "broad" + std::to_string(r);
    rule.match_any = {""};  // contained in every text: every event matches every rule
    rule.diagnosis.en = "d";
    broad.rules.push_back(std::move(rule));
  }
  struct Case {
    const char* label;
    const std::string& block;
    std::size_t total;
    const RuleBook& book;
    bool raw = false;  // read by the workers at offsets
    const std::string& head = NO_TEXT;  // before the blocks
    bool platform_memory = false;  // the platform's huge pages and reserved space, as the application has them
    const std::string& tail = NO_TEXT;  // after the blocks, within `total`
  };
  const Case cases[] = {
      {"288 MiB of log4j events", log4j, std::size_t{288} << 20, default_book()},
      {"64 MiB of blank lines", blank, std::size_t{64} << 20, default_book()},
      {"16 MiB of \"a\" lines", a_lines, std::size_t{16} << 20, default_book()},
      {"one line of 64 MiB", one_line, std::size_t{64} << 20, default_book()},
      {"288 MiB of log4j events read by the workers", log4j, std::size_t{288} << 20, default_book(), true},
      {"one line of 64 MiB read by the workers", one_line, std::size_t{64} << 20, default_book(), true, short_lines},
      // Just past a power of two: a block that grows by copying would hold the line twice at its last step.
      {"one line of 130 MiB read by the workers", one_line, std::size_t{130} << 20, default_book(), true, short_lines},
      {"one line of 130 MiB read by the workers into reserved space", one_line, std::size_t{130} << 20,
       default_book(), true, short_lines, true},
      {"a head of one line of 130 MiB in huge pages", one_line, std::size_t{130} << 20, default_book(), false, NO_TEXT,
       true},
      // The head's lines are let go once counted, and the workers read the text again from its start.
      {"a first line of 130 MiB, then 2,100 short lines read by the workers", one_line,
       (std::size_t{130} << 20) + short_lines.size(), default_book(), true, NO_TEXT, true, short_lines},
      {"one line of 130 MiB, its line feed last, read by the workers", one_line, (std::size_t{130} << 20) + 1,
       default_book(), true, NO_TEXT, true, LINE_FEED},
      {"320 MiB of blank lines read by the workers", blank, std::size_t{320} << 20, default_book(), true},
      {"2,100 lines of 160 KiB", long_line, 2100 * long_line.size(), default_book()},
      {"a head of 2,100 lines of 160 KiB read by the workers", long_line, 2100 * long_line.size(), default_book(),
       true},
      {"a crash report of 2,100 lines of 160 KiB", long_line, 2100 * long_line.size(), default_book(), false,
       crash_title},
      {"2,000 rules that match every event", log4j, std::size_t{8} << 20, broad},
  };
  for (const Case& c : cases) {
    const long peak = peak_mib_of([&c] {
      if (c.platform_memory) {
        install_large_buffer_hint(platform::advise_huge_pages);
        install_large_block(platform::reserve_large_block, platform::release_large_block);
      }
      const RuleMatcher matcher(c.book);
      WorkerPool pool(4);
      const RepeatingRawText raw(c.block, c.total, c.head, c.tail);
      StreamSettings settings;
      settings.executor = &pool;
      if (c.raw) settings.raw = &raw;
      if (!analyze_log_stream(repeating(c.block, c.total, c.head, c.tail), matcher, generated_index(), settings)) {
        return false;
      }
      // A range inside one long event reads its own bytes only, not on to the event's end.
      return raw.bytes_read() <= 3 * c.total;
    });
    EXPECT_GT(peak, 0) << c.label;
    EXPECT_LE(peak, MEMORY_BOUND_MIB) << c.label;
  }
}

}  // namespace
}  // namespace nuvrel
