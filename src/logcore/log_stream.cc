#include "logcore/log_stream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "logcore/adapters.h"
#include "logcore/attribution.h"
#include "logcore/memory.h"
#include "logcore/text.h"

namespace nuvrel {
namespace {

// What decides the format, loader and version: the first non-blank line (a crash report?), the first
// 200 non-empty lines and the one after them (log4j?), the first 2000 lines (loader and version).
constexpr std::size_t HEAD_LINES = 2000;
constexpr std::size_t HEAD_NON_EMPTY_LINES = 201;

// The head of the text: every complete line until both counts are reached, each handed to the detectors
// as it completes, so that a caller who reads the text again later need not hold the head.
class HeadScan {
 public:
  // Detects with the complete lines of `text` not counted yet. True once the head is complete; `end()` is
  // then the end of its last line.
  bool advance(std::string_view text) {
    while (lines_ < HEAD_LINES || non_empty_ < HEAD_NON_EMPTY_LINES) {
      const std::size_t lf = text.find('\n', std::max(end_, searched_));
      if (lf == std::string_view::npos) {
        searched_ = text.size();  // a long line is searched once, not again with every piece
        return false;
      }
      std::string_view line = text.substr(end_, lf - end_);  // as `Lines` gives it: no CR before the LF
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!trim_start(line).empty()) ++non_empty_;
      ++lines_;
      detect(line);
      end_ = lf + 1;
    }
    return true;
  }
  // At the end of the text: detects with its last line when that lacks a line feed.
  void finish(std::string_view text) {
    std::size_t next = 0;
    if (end_ < text.size()) detect(line_at(text, end_, next));
    end_ = text.size();
  }
  std::size_t end() const { return end_; }
  // The text before `end()` is gone; later calls see the rest from its start.
  void forget_counted() {
    searched_ = std::max(searched_, end_) - end_;
    forgotten_ += end_;
    end_ = 0;
  }
  // The format is decided; the loader and version may wait for more lines (`detect_loader_in`).
  bool format_known() const { return crash_report_ == false && !format_.wants_more(); }
  // Goes on looking for the loader and version in the lines of `text`, which starts at byte `offset` of
  // the whole text at a line start, passing over the lines counted already.
  void detect_loader_in(std::string_view text, std::uint64_t offset) {
    const std::uint64_t counted = forgotten_ + end_;
    if (!loader_.wants_more() || offset + text.size() <= counted) return;
    if (offset < counted) text.remove_prefix(static_cast<std::size_t>(counted - offset));
    feed_lines(text, loader_);
  }

  // Known once a non-blank line is counted.
  std::optional<bool> crash_report() const { return crash_report_; }
  const LoaderAndVersion& loader_and_version() const { return loader_.result(); }
  LogFormat format() const { return format_.result(); }

 private:
  void detect(std::string_view line) {
    if (!crash_report_ && !trim(line).empty()) crash_report_ = is_crash_report_title(line);
    if (loader_.wants_more()) loader_.add(line);
    if (format_.wants_more()) format_.add(line);
  }

  std::size_t lines_ = 0;
  std::size_t non_empty_ = 0;
  std::size_t end_ = 0;
  std::size_t searched_ = 0;  // no line feed lies between `end_` and this
  std::uint64_t forgotten_ = 0;  // bytes of the text before `end_` that are gone
  std::optional<bool> crash_report_;
  LoaderDetector loader_;
  FormatDetector format_;
};

// Room beyond which a buffer holds an event far larger than a chunk (or a head of such lines). Its pages are
// first touched as it is read into, and a fault for each small page costs more than reading it: such room
// is backed by huge pages.
constexpr std::size_t LARGE_ROOM = std::size_t{8} << 20;

std::unexpected<std::string> held_too_large(const StreamSettings& settings) {
  return std::unexpected((settings.name.empty() ? "" : settings.name + ": ") +
                         "an event or the head of the log is larger than " +
                         std::to_string(settings.max_held >> 20) + " MiB");
}

// In a log4j log a line that is no header continues the event before it. Raw bytes are tested as their
// decoding reads, so a cut in raw text falls where it falls in the decoded text.
bool line_starts_event(std::string_view line_with_cr, bool log4j) {
  if (!log4j) return true;
  std::string_view line = line_with_cr;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line[0] != '[') return false;
  if (is_valid_utf8(line)) return parse_bracket_header(line).has_value();
  return parse_bracket_header(decode_utf8_lossy(line)).has_value();
}

// Finds the first line start at or after `from` (for `from` > 0: the first after text[from - 1]) whose line
// starts an event, in a text that grows between calls; each byte is searched once. Only line starts
// before `limit` are looked at: a range lying inside one long event learns so from its own bytes.
class EventStartSearch {
 public:
  EventStartSearch(std::size_t from, bool log4j, std::size_t limit)
      : log4j_(log4j), limit_(limit), line_(from == 0 ? std::optional<std::size_t>(0) : std::nullopt),
        scan_(from == 0 ? 0 : from - 1) {}

  // The start found; `limit` when none lies before it, the text's size when none lies before its end.
  // Nothing while more text is needed to tell.
  std::optional<std::size_t> find(std::string_view text, bool at_end) {
    while (true) {
      if (!line_) {
        const std::size_t lf = text.find('\n', scan_);
        if (lf == std::string_view::npos) {
          scan_ = text.size();
          if (text.size() >= limit_) return limit_;  // a later line feed starts no line before it
          return at_end ? std::optional(text.size()) : std::nullopt;
        }
        line_ = lf + 1;
        scan_ = lf + 1;
      }
      const std::size_t start = *line_;
      if (start >= limit_) return limit_;
      if (!log4j_) return start;  // any line starts an event; at the end the text's size is the same place
      if (start == text.size() && at_end) return start;
      const std::size_t lf = text.find('\n', std::max(start, scan_));
      if (lf == std::string_view::npos) {
        scan_ = text.size();
        if (!at_end) return std::nullopt;
        return line_starts_event(text.substr(start), true) ? start : text.size();
      }
      if (line_starts_event(text.substr(start, lf - start), true)) return start;
      line_ = lf + 1;
      scan_ = lf + 1;
    }
  }

 private:
  bool log4j_;
  std::size_t limit_;
  std::optional<std::size_t> line_;  // the line start being tested
  std::size_t scan_;                 // where the search for the next line feed goes on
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
          line_starts_event(text.substr(start, lf - start), log4j_)) {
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

  bool log4j_;
  const StreamSettings& settings_;
  std::size_t scanned_ = 0;
  std::size_t searched_ = 0;  // no line feed lies between `scanned_` and this
  std::size_t lines_ = 0;
};

struct ChunkResult {
  std::vector<Template> templates;  // in order of first appearance
  RunContext context;
};

// `chunk`: the chunk's place in the log, for `claims`.
ChunkResult analyze_chunk(std::string_view text, std::size_t line_feeds, LogFormat format, std::uint32_t first_line,
                          const RuleMatcher& matcher, const NamespaceIndex& index, SampleClaims& claims,
                          std::size_t chunk) {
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
  result.templates = fold_templates(events, attribute, &claims, static_cast<std::uint32_t>(chunk));
  return result;
}

// The bytes of a range as its job reads them, in one block that grows by `realloc`: a block of many
// megabytes is then moved by remapping its pages rather than copied, so a range that reads on through an
// event of a gigabyte does not hold its bytes twice while the block grows, as a string's growth would. Such a
// range can move its bytes once into address space reserved for all it may hold (`reserve_in_place`), where
// the block grows without moving at all, in huge pages.
class RangeBytes {
 public:
  RangeBytes() = default;
  RangeBytes(RangeBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        reserved_(std::exchange(other.reserved_, false)) {}
  RangeBytes& operator=(RangeBytes&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(reserved_, other.reserved_);
    return *this;
  }
  ~RangeBytes() { let_go(data_, capacity_, reserved_); }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  void erase_front(std::size_t count) {
    std::memmove(data_, data_ + count, size_ - count);
    size_ -= count;
  }
  // Room for `count` more bytes after the end, to be written and then taken in with `added`.
  char* room_for(std::size_t count) {
    if (capacity_ - size_ < count) {
      const std::size_t capacity = std::max(size_ + count, 2 * capacity_);
      // Reserved space is never remapped: past all it was reserved for, the bytes move on by copying.
      void* grown = reserved_ ? std::malloc(capacity) : std::realloc(data_, capacity);
      if (grown == nullptr) throw std::bad_alloc();
      if (reserved_) {
        move_to(static_cast<char*>(grown), capacity, false);
      } else {
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
      }
    }
    return data_ + size_;
  }
  void added(std::size_t count) { size_ += count; }
  // Moves the bytes into address space for `most` bytes, when the platform gives it and the block is
  // smaller.
  void reserve_in_place(std::size_t most) {
    if (reserved_ || capacity_ >= most) return;
    if (void* block = reserve_large_block(most)) move_to(static_cast<char*>(block), most, true);
  }

 private:
  // Copies the bytes into `block` and lets the old block go.
  void move_to(char* block, std::size_t capacity, bool reserved) {
    if (size_ > 0) std::memcpy(block, data_, size_);
    let_go(data_, capacity_, reserved_);
    data_ = block;
    capacity_ = capacity;
    reserved_ = reserved;
  }
  static void let_go(char* data, std::size_t capacity, bool reserved) {
    if (reserved) {
      release_large_block(data, capacity);
    } else {
      std::free(data);
    }
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool reserved_ = false;  // `data_` is reserved address space, not from malloc
};

// What one job gives back: the results of its chunk (a range may make several, in log order) and its
// buffer, emptied, for a later chunk: the text of a chunk, or the bytes of a range.
struct ChunkDone {
  std::vector<ChunkResult> parts;
  std::string buffer;
  RangeBytes bytes;
};

// Hands out the chunks of a text and merges their results in log order, with at most `in_flight` chunks
// handed out and not merged. A chunk's results are merged by the threads that complete chunks, so the
// thread that reads and cuts the text does no merging while workers are at hand. The chunks' buffers come
// back once analysed and are used again, so a long log keeps reusing the same memory instead of faulting
// in fresh pages for each chunk.
//
// A chunk is either text the handing-out thread read and cut (`add_chunk`), or a range of the raw text
// that its job reads and cuts itself (`add_range`); a stream uses one kind only.
class ChunkPipeline {
  // Room of a new buffer: a chunk and the piece that completes it.
  static constexpr std::size_t MAX_ROOM = std::size_t{32} << 20;

  // A chunk's results are merged in lanes, each in log order on its own: one for the contexts and one per
  // shard of the templates, split by fingerprint, so that several threads merge at once (a log of many
  // distinct templates would otherwise wait on one merging thread).
  static constexpr std::size_t TEMPLATE_SHARDS = 8;
  static std::size_t shard_of(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 61); }
  static_assert(TEMPLATE_SHARDS == std::size_t{1} << 3);
  template <typename Work>
  struct Lane {
    std::map<std::size_t, Work> done;  // analysed, not merged yet
    std::size_t merged = 0;            // every chunk before it is merged in this lane
    bool merging = false;              // a thread is merging in this lane
  };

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
    hand_out(chunk, [owned, line_feeds, first_line, chunk, this] {
      ChunkDone done;
      done.parts.push_back(analyze_chunk(*owned, line_feeds, format_, first_line, matcher_, index_, claims_, chunk));
      done.buffer = std::move(*owned);
      complete(chunk, std::move(done));
      return true;
    });
  }

  // The text from byte `from` of the raw text (`settings.raw`) up to the first event start at or after
  // byte `to`, or to the end of the text when `to` is none. The first range starts at the text's start,
  // each later one where the one before it ended.
  void add_range(std::uint64_t from, std::optional<std::uint64_t> to) {
    const std::size_t chunk = handed_out_++;
    hand_out(chunk, [from, to, chunk, this] {
      ChunkDone done;
      done.bytes = take_spare(spare_bytes_);
      done.bytes.room_for(room_);
      if (auto read = analyze_range(chunk, from, to, done); !read) fail(chunk, std::move(read.error()));
      publish_line_feeds(chunk, 0);  // unless done already: a failed range must not hold up the next ones
      complete(chunk, std::move(done));
      return true;
    });
  }

  // An empty buffer for the text of a chunk: one that an analysed chunk gave back, or a new one.
  std::string take_buffer() {
    std::string buffer = take_spare(spare_);
    buffer.reserve(room_);
    return buffer;
  }

  // One that an analysed chunk gave back, or a new one.
  template <typename Buffer>
  Buffer take_spare(std::vector<Buffer>& spares) {
    std::lock_guard lock(mutex_);
    if (spares.empty()) return {};
    Buffer buffer = std::move(spares.back());
    spares.pop_back();
    return buffer;
  }

  // True once a range failed: nothing more needs to be handed out.
  bool failed() {
    std::lock_guard lock(mutex_);
    return error_.has_value();
  }

  // Error: that of the first range, in log order, that failed.
  std::expected<void, std::string> finish(LogAnalysis& out) {
    wait_until_merged(handed_out_);
    if (error_) return std::unexpected(std::move(error_->second));
    // No chunk at all (an empty text) still gives a context with one tally per rule.
    if (handed_out_ == 0) add_chunk({}, 0, 1);
    wait_until_merged(handed_out_);
    std::vector<std::vector<Template>> shards;
    shards.reserve(TEMPLATE_SHARDS);
    for (TemplateMerger& merger : templates_) shards.push_back(std::move(merger).finish());
    out.templates = sort_templates(std::move(shards));
    out.context = std::move(contexts_).finish();
    return {};
  }

 private:
  template <typename Job>
  void hand_out(std::size_t chunk, Job job) {
    if (!settings_.executor) {
      job();
      return;
    }
    const std::size_t in_flight = std::max<std::size_t>(settings_.in_flight, 1);
    if (chunk >= in_flight) wait_until_merged(chunk + 1 - in_flight);
    jobs_.push_back(run_beside(*settings_.executor, std::move(job)));
  }

  // Reads the range into `done.bytes`, finds where its text starts and ends, tells the next range how
  // many lines it holds, and analyses it in chunks within the settings' bounds once its first line is known.
  std::expected<void, std::string> analyze_range(std::size_t chunk, std::uint64_t from,
                                                 std::optional<std::uint64_t> to, ChunkDone& done) {
    const RawText& raw = *settings_.raw;
    const bool log4j = format_ != LogFormat::generic;
    RangeBytes& buffer = done.bytes;
    // A later range looks for its first event start after the byte before `from`.
    std::uint64_t base = chunk == 0 ? from : from - 1;  // the offset of the buffer's first byte
    bool at_end = false;
    const auto read = [&](std::size_t bytes) -> std::expected<void, std::string> {
      // Past a chunk by far, the range reads on through one long event: up to all the text it may hold.
      if (buffer.size() + bytes > LARGE_ROOM) buffer.reserve_in_place(settings_.max_held + LARGE_ROOM);
      std::expected<std::size_t, std::string> got =
          raw.read_at(base + buffer.size(), std::span(buffer.room_for(bytes), bytes));
      if (!got) return std::unexpected(std::move(got.error()));
      buffer.added(*got);
      at_end = *got < bytes;
      if (buffer.size() > settings_.max_held) return held_too_large(settings_);
      return {};
    };
    const std::size_t more = std::clamp<std::size_t>(settings_.chunk_bytes, 4 << 10, 128 << 10);
    const auto event_start = [&](std::size_t at, std::size_t limit) -> std::expected<std::size_t, std::string> {
      EventStartSearch search(at, log4j, limit);
      while (true) {
        if (auto found = search.find(buffer.view(), at_end)) return *found;
        if (auto r = read(more); !r) return std::unexpected(std::move(r.error()));
      }
    };

    if (auto r = read(to ? static_cast<std::size_t>(*to - base) : more); !r) return r;
    const std::size_t to_index = to ? static_cast<std::size_t>(*to - base) : std::string_view::npos;
    std::size_t start = 0;
    if (chunk > 0) {
      auto found = event_start(1, to_index);
      if (!found) return std::unexpected(std::move(found.error()));
      start = *found;
    }
    std::optional<std::size_t> end;  // unknown for the last range until its end is read
    std::size_t line_feeds = 0;      // of the range's text, once its end is known
    if (to) {
      if (start >= to_index) return {};  // an event that began before the range runs through it
      auto found = event_start(to_index, std::string_view::npos);
      if (!found) return std::unexpected(std::move(found.error()));
      end = *found;
      line_feeds = count_line_feeds(buffer.view().substr(start, *end - start));
      publish_line_feeds(chunk, line_feeds);
    }

    std::uint32_t first_line = first_line_of(chunk);
    const auto analyze_part = [&](std::string_view part, std::size_t lines) {
      std::string decoded;
      if (!is_valid_utf8(part)) part = decoded = decode_utf8_lossy(part);
      done.parts.push_back(analyze_chunk(part, lines, format_, first_line, matcher_, index_, claims_, chunk));
      first_line += static_cast<std::uint32_t>(lines);
    };
    // A range is a chunk's bytes and whatever completes its last event: within the line bound it is
    // analysed whole, its lines counted already, without walking them again for a cut.
    if (end && line_feeds < settings_.chunk_lines) {
      analyze_part(buffer.view().substr(start, *end - start), line_feeds);
      return {};
    }
    ChunkCutter cutter(log4j, settings_);
    std::size_t pos = start;
    const auto rest_from = [&] { return buffer.view().substr(pos, end.value_or(buffer.size()) - pos); };
    while (true) {
      const std::string_view rest = rest_from();
      if (const std::size_t cut = cutter.cut(rest)) {
        analyze_part(rest.substr(0, cut), cutter.take_lines());
        pos += cut;
        continue;
      }
      if (end || at_end) break;
      // The last range reads on to the end of the text, keeping only what is not analysed yet.
      buffer.erase_front(pos);
      base += pos;
      pos = 0;
      if (auto r = read(more); !r) return r;
    }
    if (const std::string_view rest = rest_from(); !rest.empty()) analyze_part(rest, cutter.take_lines());
    return {};
  }

  // Range `chunk` holds `line_feeds` line feeds: the first line of the next range is known once those of
  // every range before it are. A second call for a range changes nothing.
  void publish_line_feeds(std::size_t chunk, std::size_t line_feeds) {
    std::lock_guard lock(mutex_);
    if (range_line_feeds_.size() <= chunk) range_line_feeds_.resize(chunk + 1);
    if (range_line_feeds_[chunk]) return;
    range_line_feeds_[chunk] = line_feeds;
    // first_lines_[j] is known for each j < first_lines_.size(); range j's line feeds give the next one.
    for (std::size_t j = first_lines_.size() - 1; j < range_line_feeds_.size() && range_line_feeds_[j]; ++j)
      first_lines_.push_back(first_lines_[j] + static_cast<std::uint32_t>(*range_line_feeds_[j]));
    lines_changed_.notify_all();
  }

  // Waits for the ranges before `chunk` to tell their line feeds. They are never waiting for a later one:
  // a range's job starts only after the jobs of all earlier ranges did.
  std::uint32_t first_line_of(std::size_t chunk) {
    std::unique_lock lock(mutex_);
    lines_changed_.wait(lock, [&] { return first_lines_.size() > chunk; });
    return first_lines_[chunk];
  }

  void fail(std::size_t chunk, std::string error) {
    std::lock_guard lock(mutex_);
    if (!error_ || error_->first > chunk) error_.emplace(chunk, std::move(error));
  }

  // Files the results of chunk `chunk` in every lane and merges in each lane that no other thread is
  // merging every result whose chunks before it are merged there. The text's buffer is no longer needed
  // (templates and contexts own what they keep) and goes back at once.
  void complete(std::size_t chunk, ChunkDone&& result) {
    std::array<std::vector<Template>, TEMPLATE_SHARDS> shards;
    std::vector<RunContext> contexts;
    contexts.reserve(result.parts.size());
    for (ChunkResult& part : result.parts) {
      for (Template& t : part.templates) shards[shard_of(t.hash)].push_back(std::move(t));
      contexts.push_back(std::move(part.context));
    }
    std::string buffer = std::move(result.buffer);
    RangeBytes bytes = std::move(result.bytes);
    buffer.clear();
    bytes.clear();
    // A buffer that grew for one very long event is let go rather than kept; a job fills one kind only.
    if (buffer.capacity() > 2 * room_) std::string().swap(buffer);  // assigning {} would keep the block
    if (bytes.capacity() > 2 * room_) bytes = {};
    result = {};  // freed outside the lock

    std::unique_lock lock(mutex_);
    if (buffer.capacity() > 0 && spare_.size() < settings_.in_flight) spare_.push_back(std::move(buffer));
    if (bytes.capacity() > 0 && spare_bytes_.size() < settings_.in_flight) spare_bytes_.push_back(std::move(bytes));
    context_lane_.done.emplace(chunk, std::move(contexts));
    for (std::size_t s = 0; s < TEMPLATE_SHARDS; ++s) template_lanes_[s].done.emplace(chunk, std::move(shards[s]));
    // Threads completing chunks together start in different lanes.
    for (std::size_t k = 0; k <= TEMPLATE_SHARDS; ++k) {
      const std::size_t s = (chunk + k) % (TEMPLATE_SHARDS + 1);
      if (s == TEMPLATE_SHARDS) {
        run_lane(context_lane_, lock, [this](std::vector<RunContext>& next) {
          for (RunContext& context : next) contexts_.add(std::move(context));
        });
      } else {
        run_lane(template_lanes_[s], lock,
                 [this, s](std::vector<Template>& next) { templates_[s].add(std::move(next)); });
      }
    }
  }

  // Merges, in log order, every result of the lane whose chunks before it are merged there, unless another
  // thread is merging the lane: that thread takes up what is filed meanwhile before it lets go.
  template <typename Work, typename Merge>
  void run_lane(Lane<Work>& lane, std::unique_lock<std::mutex>& lock, Merge merge) {
    if (lane.merging) return;
    lane.merging = true;
    for (auto it = lane.done.find(lane.merged); it != lane.done.end(); it = lane.done.find(lane.merged)) {
      Work next = std::move(it->second);
      lane.done.erase(it);
      lock.unlock();
      merge(next);
      next = {};  // what the merge left is freed outside the lock
      lock.lock();
      ++lane.merged;
      std::size_t merged = context_lane_.merged;
      for (const Lane<std::vector<Template>>& other : template_lanes_) merged = std::min(merged, other.merged);
      if (merged != merged_) {
        merged_ = merged;
        merged_changed_.notify_all();
      }
    }
    lane.merging = false;
  }

  // Returns once the first `count` chunks are merged. Meanwhile it runs here the jobs no worker has taken
  // up yet, oldest first: the wait never depends on a free worker, and the thread handing out chunks works
  // while it waits.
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
      take_oldest(jobs_);
    }
  }

  LogFormat format_;
  const RuleMatcher& matcher_;
  const NamespaceIndex& index_;
  const StreamSettings settings_;
  const std::size_t room_;
  std::size_t handed_out_ = 0;  // chunks handed out so far; only the handing-out thread uses it
  SampleClaims claims_;         // the chunks' parts claim in log order within a chunk: one job folds them

  std::mutex mutex_;  // guards what follows, up to the merged results
  std::condition_variable merged_changed_;
  Lane<std::vector<RunContext>> context_lane_;
  std::array<Lane<std::vector<Template>>, TEMPLATE_SHARDS> template_lanes_;
  std::size_t merged_ = 0;  // chunks merged in every lane, all of those before `merged_`
  std::vector<std::string> spare_;
  std::vector<RangeBytes> spare_bytes_;
  std::optional<std::pair<std::size_t, std::string>> error_;  // the first failed range and its error
  std::condition_variable lines_changed_;
  std::vector<std::optional<std::size_t>> range_line_feeds_;  // as the ranges tell them
  std::vector<std::uint32_t> first_lines_{1};                 // of the ranges, as far as known
  // Each used by its lane's merging thread, and by the handing-out thread once all are merged.
  std::array<TemplateMerger, TEMPLATE_SHARDS> templates_;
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
    // What is held before a pull is one unfinished event, line or head.
    if (pending.size() > settings.max_held) return held_too_large(settings);
    if (pending.size() >= LARGE_ROOM / 2 && pending.capacity() - pending.size() < pending.size() / 2) {
      // The doubling the source's appends would make, made here so that the new block can be hinted
      // before the text is copied into it.
      std::string grown;
      grown.reserve(2 * pending.capacity());
      hint_large_buffer(grown.data(), grown.capacity());
      grown.append(pending);
      pending.swap(grown);
    }
    std::expected<bool, std::string> got = source(pending);
    if (!got) return std::unexpected(std::move(got.error()));
    more = *got;
    return {};
  };

  // The head decides the kind of text; it is complete lines only, so each detection sees what it would
  // see in the whole text. Its lines are not held once counted when nothing needs them again: the lines
  // of a crash report go to its parser, and the workers read any other text again from its start (blank
  // lines before the first other line are nothing to a crash report's parser). Text cut into chunks here
  // needs only the format: the loader is then looked for in the chunks' lines.
  const bool read_again = settings.raw && settings.executor;
  CrashReportParser parser(CRASH_SAMPLE_FRAMES);
  bool forgot = false;  // lines of the head were let go
  HeadScan head;
  while (!head.advance(pending) && more) {
    if (!read_again && head.format_known()) break;
    const bool crash_report = head.crash_report().value_or(false);
    if ((crash_report || read_again) && head.end() >= settings.chunk_bytes) {
      if (crash_report) parser.add(std::string_view(pending).substr(0, head.end()));
      pending.erase(0, head.end());
      head.forget_counted();
      forgot = true;
    }
    if (auto pulled = pull(); !pulled) return std::unexpected(std::move(pulled.error()));
  }
  if (!more) head.finish(pending);

  LogAnalysis out;
  out.loader = head.loader_and_version().loader;
  out.mc_version = head.loader_and_version().mc_version;

  if (head.crash_report().value_or(false)) {
    out.format = LogFormat::crash_report;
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
    if (auto finished = pipeline.finish(out); !finished) return std::unexpected(std::move(finished.error()));
    return out;
  }

  out.format = head.format();
  ChunkPipeline pipeline(out.format, matcher, index, settings);
  if (read_again && (more || forgot)) {
    // The workers read the rest themselves, the head again with it: the text is cut into ranges of
    // raw bytes, each analysed from its first event start on.
    std::string().swap(pending);
    const std::uint64_t size = settings.raw->size();
    const std::uint64_t step = std::max<std::size_t>(settings.chunk_bytes, 1);
    for (std::uint64_t from = settings.raw->start(); !pipeline.failed(); from += step) {
      if (from >= size || size - from <= step) {
        pipeline.add_range(from, std::nullopt);
        break;
      }
      pipeline.add_range(from, from + step);
    }
    if (auto finished = pipeline.finish(out); !finished) return std::unexpected(std::move(finished.error()));
    return out;
  }
  ChunkCutter cutter(out.format != LogFormat::generic, settings);
  std::uint64_t taken = 0;  // bytes of the text in chunks
  std::uint32_t first_line = 1;
  std::size_t start = 0;  // of the text not yet in a chunk; the text before it is dropped before each pull
  while (true) {
    const std::string_view rest = std::string_view(pending).substr(start);
    if (const std::size_t cut = cutter.cut(rest)) {
      const std::size_t lines = cutter.take_lines();
      std::string chunk = pipeline.take_buffer();
      head.detect_loader_in(rest.substr(0, cut), taken);
      taken += cut;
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
  head.detect_loader_in(pending, taken);
  out.loader = head.loader_and_version().loader;
  out.mc_version = head.loader_and_version().mc_version;
  if (!pending.empty()) pipeline.add_chunk(std::move(pending), cutter.take_lines(), first_line);
  if (auto finished = pipeline.finish(out); !finished) return std::unexpected(std::move(finished.error()));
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
