// The parse of one log text: its events, format, loader, Minecraft version and crash report; and the small
// level vocabulary of the engine (level names, level tokens, levels guessed from words).
//
// Memory: a `ParsedRun` owns its text once. Events borrow from it (messages, header fields, continuation
// lines are views), so a parse allocates the event records and nothing per line. The text lives behind a
// shared pointer, so moving a `ParsedRun` keeps every view valid.
//
// All functions are pure and callable from any thread; none fails.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logcore/adapters.h"
#include "logcore/crash.h"

namespace nuvrel {

// Most severe first; fatal, error and warn are the problem levels. `none` has no text.
enum class LogLevel : std::uint8_t { fatal, error, warn, info, debug, trace, none };

// "log4j-modern", "log4j-timestamped", "crash-report", "generic"; a generic run is called degraded.
enum class LogFormat : std::uint8_t { log4j_modern, log4j_timestamped, crash_report, generic };

// "fatal" ... "trace"; absent for `none`.
std::optional<std::string_view> level_text(LogLevel level);
std::string_view format_text(LogFormat format);
constexpr bool is_problem_level(LogLevel level) { return level <= LogLevel::warn; }

// A borrowed text that may be absent, in 16 bytes: absent is a null pointer. A present text may be empty.
class OptionalView {
 public:
  constexpr OptionalView() = default;
  constexpr OptionalView(std::nullopt_t) {}
  constexpr OptionalView(std::string_view text) : data_(text.data() ? text.data() : ""), size_(text.size()) {}

  constexpr bool has_value() const { return data_ != nullptr; }
  constexpr explicit operator bool() const { return has_value(); }
  // REQUIRES: has_value()
  constexpr std::string_view operator*() const { return {data_, size_}; }
  constexpr std::string_view value() const { return {data_, size_}; }
  std::optional<std::string_view> as_optional() const {
    return has_value() ? std::optional<std::string_view>(value()) : std::nullopt;
  }
  friend bool operator==(const OptionalView& a, const std::optional<std::string_view>& b) {
    return a.as_optional() == b;
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The continuation lines of an event: consecutive lines of the text, each unchanged (not trimmed), held as
// one view of the text from the start of the first line to the end of the last line's content.
class ContinuationLines {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    iterator(std::string_view block, std::uint32_t remaining) : block_(block), remaining_(remaining) { load(); }
    std::string_view operator*() const { return line_; }
    iterator& operator++() {
      --remaining_;
      load();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const { return remaining_ == other.remaining_; }

   private:
    void load();
    std::string_view block_;
    std::uint32_t remaining_ = 0;
    std::size_t pos_ = 0;
    std::string_view line_;
  };

  constexpr ContinuationLines() = default;
  // `block`: the lines joined as they stand in the text (line ends "\n" or "\r\n" between them, none after
  // the last); `count`: how many lines it holds (an empty block may hold one empty line).
  constexpr ContinuationLines(std::string_view block, std::uint32_t count) : block_(block), count_(count) {}

  std::uint32_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  iterator begin() const { return iterator(block_, count_); }
  iterator end() const { return iterator(block_, 0); }
  std::string_view block() const { return block_; }
  std::vector<std::string_view> to_vector() const { return {begin(), end()}; }

 private:
  std::string_view block_;
  std::uint32_t count_ = 0;
};

struct LogEvent {
  std::string_view message;  // the header's message for a header line, otherwise the whole line
  ContinuationLines continuation_lines;
  OptionalView timestamp;  // absent for events that do not come from a header line
  OptionalView thread;
  OptionalView logger;
  std::uint32_t line_start = 0;  // 1-based
  std::uint32_t line_end = 0;    // the last continuation line, else line_start
  LogLevel level = LogLevel::none;
};

struct ParsedRun {
  std::shared_ptr<const std::string> text;  // the text the events borrow from
  std::vector<LogEvent> events;             // in line order; empty for a crash report
  std::optional<std::string> mc_version;
  LogFormat format = LogFormat::generic;
  Loader loader = Loader::none;
  std::optional<CrashReport> crash;  // present exactly when format is crash_report
};

// Parses the whole text of one log (UTF-8). Never fails.
ParsedRun parse_log(std::string text);

// The format of a text that is not a crash report: a log4j format when at least a quarter of its first
// 200 non-empty lines (of its 201 first, when it has more) are headers, else generic. Reads no further
// than the 201st non-empty line.
LogFormat detect_log_format(std::string_view text);

// The same detection fed one line at a time (the lines of `Lines`), so the lines need not be held together.
class FormatDetector {
 public:
  // False once the lines added decide the result.
  bool wants_more() const { return examined_ <= MAX_EXAMINED_LINES; }
  void add(std::string_view line);
  LogFormat result() const;

 private:
  static constexpr std::uint32_t MAX_EXAMINED_LINES = 200;
  std::uint32_t examined_ = 0;
  std::uint32_t dated_ = 0;
  std::uint32_t time_only_ = 0;
};

// The events of consecutive whole lines of a log whose format is known (not a crash report), the first
// line numbered `first_line`: what `parse_log` gives for them when `text` starts the log or, in a log4j
// log, starts at a header line. Views into `text`.
std::vector<LogEvent> build_log_events(std::string_view text, LogFormat format, std::uint32_t first_line);
// The same, for a caller that has counted the line feeds of `text` already.
std::vector<LogEvent> build_log_events(std::string_view text, LogFormat format, std::uint32_t first_line,
                                       std::size_t line_feeds);

// One bracketed header line, e.g. "[12:34:56] [Server thread/INFO]: Done". Views into the parsed line.
struct LineHeader {
  std::string_view message;
  OptionalView timestamp;  // always present in a parsed header
  OptionalView thread;
  OptionalView logger;
  LogLevel level = LogLevel::none;
};

// The only place where the header grammar is decided. `line` is one line without its line end; absent
// when it is not a header. No allocation.
std::optional<LineHeader> parse_bracket_header(std::string_view line);

// A level token from a log line ("INFO", "warning", ...), compared after ASCII upper-casing; none otherwise.
LogLevel parse_level_token(std::string_view token);

// A stored level text: exactly one of the six names, case-sensitive; none otherwise.
LogLevel parse_level_name(std::string_view name);

// The level guessed from the words of a text: "fatal", "error", "exception", "warn" searched in this order,
// anywhere, ignoring ASCII case. fatal, error, warn or none.
LogLevel severity_from_text(std::string_view text);

// The message, then for each continuation line a line feed and the line.
std::string event_text(const LogEvent& event);
// Same, appended to `out`.
void append_event_text(const LogEvent& event, std::string& out);
// Same text as a view: of the log itself when the event's lines stand there joined by line feeds alone
// (no copy), else of `buffer`, which then holds it. Valid while both live and `buffer` is not changed.
std::string_view event_text_view(const LogEvent& event, std::string& buffer);
// The event's lines as they stand in the log, each line end as written ("\r\n" or "\n"), when its message
// and continuation lines lie there one after another (as they do in a parsed log); else nothing. Differs
// from the text only by the carriage returns before line feeds.
std::optional<std::string_view> event_bytes_in_log(const LogEvent& event);
// Its first `at_least` bytes or more (all of it when shorter), built no further when it has to be built:
// a sample needs only the start of an event of millions of lines.
std::string_view event_text_view(const LogEvent& event, std::string& buffer, std::size_t at_least);

}  // namespace nuvrel
