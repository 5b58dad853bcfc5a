#include "logcore/log_stream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "logcore/adapters.h"
#include "logcore/attribution.h"
#include "logcore/text.h"

namespace nuvrel {
namespace {

// What decides the format, loader and version: the first non-blank line (a crash report?), the first
// 200 non-empty lines and the one after them (log4j?), the first 2000 lines (loader and version).
constexpr std::size_t HEAD_LINES = 2000;
constexpr std::size_t HEAD_NON_EMPTY_LINES = 201;

// The head of the text: every complete line until both counts are reached.
class HeadScan {
 public:
  // Counts the complete lines of `text` not counted yet. True once the head is complete; `end()` is then
  // the end of its last line.
  bool advance(std::string_view text) {
    while (lines_ < HEAD_LINES || non_empty_ < HEAD_NON_EMPTY_LINES) {
      const std::size_t lf = text.find('\n', std::max(end_, searched_));
      if (lf == std::string_view::npos) {
        searched_ = text.size();  // a long line is searched once, not again with every piece
        return false;
      }
      if (!trim_start(text.substr(end_, lf - end_)).empty()) ++non_empty_;
      ++lines_;
      end_ = lf + 1;
    }
    return true;
  }
  std::size_t end() const { return end_; }

 private:
  std::size_t lines_ = 0;
  std::size_t non_empty_ = 0;
  std::size_t end_ = 0;
  std::size_t searched_ = 0;  // no line feed lies between `end_` and this
};

// Where the next chunk of `text` ends: after the line before the first event start at which the chunk
// has reached either bound. The walk carries over calls as `text` grows and restarts after a cut. 0 when
// no such line start is in `text` yet.
class ChunkCutter {
 public:
  ChunkCutter(bool log4j, const StreamSettings& settings) : log4j_(log4j), settings_(settings) {}

  std::size_t cut(std::string_view text) {
    skip_lines(text);
    while (true) {
      const std::size_t lf = text.find('\n', std::max(scanned_, searched_));
      if (lf == std::string_view::npos) {
        searched_ = text.size();  // a long line is searched once, not again with every piece
        return 0;
      }
      const std::size_t start = scanned_;
      if (start > 0 && (start >= settings_.chunk_bytes || lines_ >= settings_.chunk_lines) &&
          starts_event(text.substr(start, lf - start))) {
        return start;
      }
      ++lines_;
      scanned_ = lf + 1;
    }
  }
  // The line feeds before the last cut (at the end of the text: all of them), and a fresh walk for the
  // text after it.
  std::size_t take_lines() {
    const std::size_t lines = lines_;
    lines_ = 0;
    scanned_ = 0;
    searched_ = 0;
    return lines;
  }

 private:
  // Far from both bounds no line can end the chunk, so whole blocks of lines are only counted, not
  // walked line by line.
  void skip_lines(std::string_view text) {
    constexpr std::size_t BLOCK = 64 * 1024;
    while (scanned_ < text.size()) {
      const std::size_t end = std::min(text.size(), scanned_ + BLOCK);
      const std::size_t last_lf = text.substr(0, end).rfind('\n');
      if (last_lf == std::string_view::npos || last_lf < scanned_) return;
      const std::string_view block = text.substr(scanned_, last_lf + 1 - scanned_);
      // The line after the block starts at last_lf + 1; no line start before it may reach a bound.
      if (last_lf + 1 >= settings_.chunk_bytes) return;
      const std::size_t lines = count_line_feeds(block);
      if (lines_ + lines >= settings_.chunk_lines) return;
      lines_ += lines;
      scanned_ = last_lf + 1;
    }
  }

  // In a log4j log a line that is no header continues the event before it.
  bool starts_event(std::string_view line_with_cr) const {
    if (!log4j_) return true;
    std::string_view line = line_with_cr;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return !line.empty() && line[0] == '[' && parse_bracket_header(line).has_value();
  }

  bool log4j_;
  const StreamSettings& settings_;
  std::size_t scanned_ = 0;
  std::size_t searched_ = 0;  // no line feed lies between `scanned_` and this
  std::size_t lines_ = 0;
};

struct ChunkResult {
  std::vector<Template> templates;  // in order of first appearance
  RunContext context;
  std::string text;  // the chunk's buffer, emptied, for a later chunk
};

ChunkResult analyze_chunk(std::string_view text, std::size_t line_feeds, LogFormat format, std::uint32_t first_line,
                          const RuleMatcher& matcher, const NamespaceIndex& index) {
  const std::vector<LogEvent> events = build_log_events(text, format, first_line, line_feeds);
  // Each event is attributed once, for the context and the templates both.
  const std::vector<std::optional<std::string_view>> mods = attribute_events(events, index);
  ChunkResult result;
  result.context = build_run_context(events, mods, matcher);
  AttributionCallback attribute;
  if (!mods.empty()) {
    // `fold_templates` hands back the events of `events` themselves, so the position gives the mod.
    attribute = [&](const LogEvent& event) -> std::optional<std::string> {
      const std::optional<std::string_view> mod = mods[static_cast<std::size_t>(&event - events.data())];
      if (!mod) return std::nullopt;
      return std::string(*mod);
    };
  }
  result.templates = fold_templates(events, attribute);
  return result;
}

// Hands out the chunks of a text and merges their results in log order, with at most `in_flight` chunks
// handed out and not merged. A chunk's results are merged by the thread that completes the run of chunks
// it ends, so the thread that reads and cuts the text does no merging while workers are at hand. The
// chunks' buffers come back with their results and are used again, so a long log keeps reusing the same
// memory instead of faulting in fresh pages for each chunk.
class ChunkPipeline {
  // Room of a new buffer: a chunk and the piece that completes it.
  static constexpr std::size_t MAX_ROOM = std::size_t{32} << 20;

 public:
  ChunkPipeline(LogFormat format, const RuleMatcher& matcher, const NamespaceIndex& index,
                const StreamSettings& settings)
      : format_(format),
        matcher_(matcher),
        index_(index),
        settings_(settings),
        room_(std::min(settings.chunk_bytes, MAX_ROOM / 2) * 2) {}

  // `line_feeds`: the number of line feeds in `text`.
  void add_chunk(std::string&& text, std::size_t line_feeds, std::uint32_t first_line) {
    const std::size_t chunk = handed_out_++;
    auto owned = std::make_shared<std::string>(std::move(text));
    auto job = [owned, line_feeds, first_line, chunk, this] {
      ChunkResult result = analyze_chunk(*owned, line_feeds, format_, first_line, matcher_, index_);
      result.text = std::move(*owned);
      result.text.clear();
      complete(chunk, std::move(result));
      return true;
    };
    if (!settings_.executor) {
      job();
      return;
    }
    const std::size_t in_flight = std::max<std::size_t>(settings_.in_flight, 1);
    if (chunk >= in_flight) wait_until_merged(chunk + 1 - in_flight);
    jobs_.push_back(run_beside(*settings_.executor, std::move(job)));
  }

  // An empty buffer for the text of a chunk: one that an analysed chunk gave back, or a new one.
  std::string take_buffer() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::string buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
      }
    }
    std::string buffer;
    buffer.reserve(room_);
    return buffer;
  }

  void finish(LogAnalysis& out) {
    wait_until_merged(handed_out_);
    // No chunk at all (an empty text) still gives a context with one tally per rule.
    if (handed_out_ == 0) add_chunk({}, 0, 1);
    wait_until_merged(handed_out_);
    out.templates = std::move(templates_).finish();
    out.context = std::move(contexts_).finish();
  }

 private:
  // Files the result of chunk `chunk` and, unless another thread is merging, merges every result whose
  // chunks before it are all merged.
  void complete(std::size_t chunk, ChunkResult&& result) {
    std::unique_lock lock(mutex_);
    done_.emplace(chunk, std::move(result));
    if (merging_) return;  // the merging thread finds it when it is done with the one at hand
    merging_ = true;
    for (auto it = done_.find(merged_); it != done_.end(); it = done_.find(merged_)) {
      ChunkResult next = std::move(it->second);
      done_.erase(it);
      lock.unlock();
      templates_.add(std::move(next.templates));
      contexts_.add(std::move(next.context));
      std::string text = std::move(next.text);
      next = {};  // what the merge left is freed outside the lock
      // A buffer that grew for one very long event is let go rather than kept.
      const bool keep = text.capacity() > 0 && text.capacity() <= 2 * room_;
      if (!keep) text = {};
      lock.lock();
      if (keep && spare_.size() < settings_.in_flight) spare_.push_back(std::move(text));
      ++merged_;
      merged_changed_.notify_all();
    }
    merging_ = false;
  }

  // Returns once the first `count` chunks are merged. Meanwhile it collects the oldest job, and so runs it
  // here when no worker has taken it up yet: the wait never depends on a free worker.
  void wait_until_merged(std::size_t count) {
    while (true) {
      {
        std::unique_lock lock(mutex_);
        if (merged_ >= count) return;
        if (jobs_.empty()) {
          // Every job has run: the thread merging the last results finishes the rest.
          merged_changed_.wait(lock, [&] { return merged_ >= count; });
          return;
        }
      }
      jobs_.front().get();
      jobs_.pop_front();
    }
  }

  LogFormat format_;
  const RuleMatcher& matcher_;
  const NamespaceIndex& index_;
  const StreamSettings settings_;
  const std::size_t room_;
  std::size_t handed_out_ = 0;  // chunks handed out so far; only the handing-out thread uses it

  std::mutex mutex_;  // guards what follows, up to the merged results
  std::condition_variable merged_changed_;
  std::map<std::size_t, ChunkResult> done_;  // analysed, not merged yet
  std::size_t merged_ = 0;                   // chunks merged, all of those before `merged_`
  bool merging_ = false;
  std::vector<std::string> spare_;
  // Used by one merging thread at a time, and by the handing-out thread once all are merged.
  TemplateMerger templates_;
  RunContextMerger contexts_;

  // Last, so that a job still running when the pipeline is left early finishes before the rest is gone.
  std::deque<BesideJob<bool>> jobs_;
};

}  // namespace

std::expected<LogAnalysis, std::string> analyze_log_stream(const TextSource& source, const RuleMatcher& matcher,
                                                           const NamespaceIndex& index,
                                                           const StreamSettings& settings) {
  std::string pending;
  bool more = true;
  auto pull = [&]() -> std::expected<void, std::string> {
    std::expected<bool, std::string> got = source(pending);
    if (!got) return std::unexpected(std::move(got.error()));
    more = *got;
    return {};
  };

  // The head decides the kind of text; it is complete lines only, so each detection sees what it would
  // see in the whole text.
  HeadScan head;
  while (!head.advance(pending) && more) {
    if (auto pulled = pull(); !pulled) return std::unexpected(std::move(pulled.error()));
  }
  const std::string_view head_text = more ? std::string_view(pending).substr(0, head.end()) : pending;

  LogAnalysis out;
  LoaderAndVersion detected = detect_loader_and_version(head_text);
  out.loader = detected.loader;
  out.mc_version = std::move(detected.mc_version);

  if (is_crash_report(head_text)) {
    out.format = LogFormat::crash_report;
    CrashReportParser parser(CRASH_SAMPLE_FRAMES);
    std::size_t searched = 0;  // what is left of a line after a cut holds no line feed
    while (true) {
      // Whole lines only, until the end, where the last line may lack its line feed.
      std::size_t end = pending.size();
      if (more) {
        const std::size_t lf = std::string_view(pending).substr(searched).rfind('\n');
        end = lf == std::string_view::npos ? 0 : searched + lf + 1;
      }
      parser.add(std::string_view(pending).substr(0, end));
      pending.erase(0, end);
      searched = pending.size();
      if (!more) break;
      if (auto pulled = pull(); !pulled) return std::unexpected(std::move(pulled.error()));
    }
    out.crash = std::move(parser).finish();
    ChunkPipeline pipeline(out.format, matcher, index, StreamSettings{});
    pipeline.finish(out);
    return out;
  }

  out.format = detect_log_format(head_text);
  ChunkPipeline pipeline(out.format, matcher, index, settings);
  ChunkCutter cutter(out.format != LogFormat::generic, settings);
  std::uint32_t first_line = 1;
  std::size_t start = 0;  // of the text not yet in a chunk; the text before it is dropped before each pull
  while (true) {
    const std::string_view rest = std::string_view(pending).substr(start);
    if (const std::size_t cut = cutter.cut(rest)) {
      const std::size_t lines = cutter.take_lines();
      std::string chunk = pipeline.take_buffer();
      if (start == 0 && rest.size() - cut < cut) {
        // Less follows the chunk than it holds: the chunk keeps the buffer and what follows is copied.
        chunk.assign(rest.substr(cut));
        pending.resize(cut);
        std::swap(chunk, pending);
      } else {
        chunk.assign(rest.substr(0, cut));
        start += cut;
      }
      pipeline.add_chunk(std::move(chunk), lines, first_line);
      first_line += static_cast<std::uint32_t>(lines);
      continue;
    }
    if (!more) break;
    pending.erase(0, start);
    start = 0;
    if (auto pulled = pull(); !pulled) return std::unexpected(std::move(pulled.error()));
  }
  pending.erase(0, start);
  if (!pending.empty()) pipeline.add_chunk(std::move(pending), cutter.take_lines(), first_line);
  pipeline.finish(out);
  return out;
}

LogAnalysis analyze_log_text(std::string text, const RuleMatcher& matcher, const NamespaceIndex& index) {
  bool given = false;
  const TextSource whole = [&](std::string& out) -> std::expected<bool, std::string> {
    if (!given) out.append(text);
    given = true;
    return false;
  };
  StreamSettings one_chunk;
  one_chunk.chunk_bytes = std::numeric_limits<std::size_t>::max();
  one_chunk.chunk_lines = std::numeric_limits<std::size_t>::max();
  return *analyze_log_stream(whole, matcher, index, one_chunk);
}

ParsedRun run_record(const LogAnalysis& analysis) {
  ParsedRun run;
  run.format = analysis.format;
  run.loader = analysis.loader;
  run.mc_version = analysis.mc_version;
  run.crash = analysis.crash;
  return run;
}

}  // namespace nuvrel
