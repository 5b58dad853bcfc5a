#include "logcore/run.h"

#include <array>
#include <cstring>

#include "logcore/byte_block.h"
#include "logcore/memory.h"
#include "logcore/text.h"

namespace nuvrel {

std::optional<std::string_view> level_text(LogLevel level) {
  switch (level) {
    case LogLevel::fatal: return "fatal";
    case LogLevel::error: return "error";
    case LogLevel::warn: return "warn";
    case LogLevel::info: return "info";
    case LogLevel::debug: return "debug";
    case LogLevel::trace: return "trace";
    case LogLevel::none: break;
  }
  return std::nullopt;
}

std::string_view format_text(LogFormat format) {
  switch (format) {
    case LogFormat::log4j_modern: return "log4j-modern";
    case LogFormat::log4j_timestamped: return "log4j-timestamped";
    case LogFormat::crash_report: return "crash-report";
    case LogFormat::generic: break;
  }
  return "generic";
}

void ContinuationLines::iterator::load() {
  if (remaining_ == 0) return;
  const std::size_t lf = block_.find('\n', pos_);
  if (lf == std::string_view::npos) {
    line_ = block_.substr(pos_);
    pos_ = block_.size();
    return;
  }
  std::size_t len = lf - pos_;
  if (len > 0 && block_[lf - 1] == '\r') --len;
  line_ = block_.substr(pos_, len);
  pos_ = lf + 1;
}

LogLevel parse_level_token(std::string_view token) {
  struct Entry {
    std::string_view token;
    LogLevel level;
  };
  static constexpr std::array<Entry, 14> TABLE{{
      {"FATAL", LogLevel::fatal}, {"CRITICAL", LogLevel::fatal}, {"ERROR", LogLevel::error},
      {"SEVERE", LogLevel::error}, {"WARN", LogLevel::warn}, {"WARNING", LogLevel::warn},
      {"INFO", LogLevel::info}, {"INFORMATION", LogLevel::info}, {"DEBUG", LogLevel::debug},
      {"FINE", LogLevel::debug}, {"FINER", LogLevel::debug}, {"FINEST", LogLevel::debug},
      {"TRACE", LogLevel::trace},
  }};
  constexpr std::size_t LONGEST = 11;  // "INFORMATION"
  if (token.empty() || token.size() > LONGEST) return LogLevel::none;
  char upper[LONGEST];
  for (std::size_t i = 0; i < token.size(); ++i) upper[i] = ascii_upper(token[i]);
  const std::string_view folded(upper, token.size());
  for (const Entry& e : TABLE) {
    if (e.token == folded) return e.level;
  }
  return LogLevel::none;
}

LogLevel parse_level_name(std::string_view name) {
  for (LogLevel level : {LogLevel::fatal, LogLevel::error, LogLevel::warn, LogLevel::info, LogLevel::debug,
                         LogLevel::trace}) {
    if (level_text(level) == name) return level;
  }
  return LogLevel::none;
}

namespace {

// `lower` is an ASCII lower-case word of letters only, so `c | 0x20` compares a byte to it ignoring case.
bool word_at(std::string_view text, std::size_t i, std::string_view lower) {
  if (text.size() - i < lower.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k) {
    if ((text[i + k] | 0x20) != lower[k]) return false;
  }
  return true;
}

}  // namespace

// One pass over the text: "fatal" ends it at once; the other words are only noted, since a later "fatal"
// still outranks them. Sixteen positions at a time are tested for the first three letters of a word
// ("fat", "err", "exc", "war", ignoring case; a bare 'e' is too common to filter on), and only the
// positions that pass are compared whole; the last few positions go byte by byte.
LogLevel severity_from_text(std::string_view text) {
  bool error = false;
  bool warn = false;
  // Whether the word at `i` settles the level.
  const auto word_here = [&](std::size_t i) {
    const char c = text[i] | 0x20;
    if (c == 'f') return word_at(text, i, "fatal");
    if (c == 'e') {
      error = error || word_at(text, i, "error") || word_at(text, i, "exception");
    } else if (c == 'w') {
      warn = warn || word_at(text, i, "warn");
    }
    return false;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (; n - i >= BYTE_BLOCK + 2; i += BYTE_BLOCK) {
    const ByteBlock a = load_block(text.data() + i) | 0x20;
    const ByteBlock b = load_block(text.data() + i + 1) | 0x20;
    const ByteBlock c = load_block(text.data() + i + 2) | 0x20;
    const ByteMask starts = ((a == 'f') & (b == 'a') & (c == 't')) | ((a == 'w') & (b == 'a') & (c == 'r')) |
                            ((a == 'e') & (((b == 'r') & (c == 'r')) | ((b == 'x') & (c == 'c'))));
    if (visit_lanes(starts, [&](std::size_t lane) { return word_here(i + lane); })) return LogLevel::fatal;
  }
  for (; i < n; ++i) {
    if (word_here(i)) return LogLevel::fatal;
  }
  if (error) return LogLevel::error;
  if (warn) return LogLevel::warn;
  return LogLevel::none;
}

namespace {

// The first '[' or ']' from `from`, sixteen bytes at a time (a header's fields are short, so this is
// mostly one block, with no call); npos when there is none.
std::size_t find_bracket(std::string_view line, std::size_t from) {
  std::size_t i = from;
  for (; i + BYTE_BLOCK <= line.size(); i += BYTE_BLOCK) {
    const ByteBlock block = load_block(line.data() + i);
    const std::size_t lane = first_lane((block == '[') | (block == ']'));
    if (lane != BYTE_BLOCK) return i + lane;
  }
  for (; i < line.size(); ++i) {
    if (line[i] == '[' || line[i] == ']') return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<LineHeader> parse_bracket_header(std::string_view line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  LineHeader header;
  std::size_t open = 0;
  bool first = true;
  while (true) {
    // A '[' before the closing ']' (or no ']' at all) is no field.
    const std::size_t close = find_bracket(line, open + 1);
    if (close == std::string_view::npos || line[close] == '[') return std::nullopt;
    const std::string_view content = line.substr(open + 1, close - open - 1);

    if (first) {
      bool has_digit = false;
      bool has_colon = false;
      for (char c : content) {
        has_digit |= is_ascii_digit(c);
        has_colon |= c == ':';
      }
      if (!has_digit || !has_colon) return std::nullopt;
      header.timestamp = content;
      first = false;
    } else if (const std::size_t slash = content.rfind('/'); slash != std::string_view::npos) {
      const std::string_view before = content.substr(0, slash);
      const LogLevel level = parse_level_token(content.substr(slash + 1));
      if (level != LogLevel::none && !header.thread) {
        header.thread = before;
        header.level = level;
      } else if (!header.logger) {
        header.logger = before;
      }
    } else if (LogLevel level = parse_level_token(content); level != LogLevel::none && !header.thread) {
      header.level = level;
    } else if (!header.logger) {
      header.logger = content;
    }

    const std::size_t after = close + 1;
    if (after + 1 < line.size() && line[after] == ' ' && line[after + 1] == '[') {
      open = after + 1;
      continue;
    }
    const std::string_view rest = line.substr(after);
    if (rest.size() < 2 || rest[0] != ':' || rest[1] != ' ') return std::nullopt;
    header.message = rest.substr(2);
    return header;
  }
}

void append_event_text(const LogEvent& event, std::string& out) {
  out.append(event.message);
  const ContinuationLines& lines = event.continuation_lines;
  if (lines.empty()) return;
  // Without carriage returns the block already is the lines joined by line feeds.
  if (lines.block().find('\r') == std::string_view::npos) {
    out.push_back('\n');
    out.append(lines.block());
    return;
  }
  for (std::string_view line : lines) {
    out.push_back('\n');
    out.append(line);
  }
}

std::optional<std::string_view> event_bytes_in_log(const LogEvent& event) {
  const std::string_view message = event.message;
  const ContinuationLines& lines = event.continuation_lines;
  if (lines.empty()) return message;
  // The message runs to its line's end, so a block right after its line end makes the bytes contiguous.
  const char* at = message.data() + message.size();
  const std::string_view block = lines.block();
  const bool next_line =
      (block.data() == at + 1 && at[0] == '\n') || (block.data() == at + 2 && at[0] == '\r' && at[1] == '\n');
  if (!next_line) return std::nullopt;
  return std::string_view(message.data(), static_cast<std::size_t>(block.data() + block.size() - message.data()));
}

namespace {

// The event's text in the log itself: its bytes there, when no carriage return ends a line of them.
std::optional<std::string_view> text_in_log(const LogEvent& event) {
  const std::optional<std::string_view> bytes = event_bytes_in_log(event);
  if (!bytes || bytes->find('\r', event.message.size()) != std::string_view::npos) return std::nullopt;
  return bytes;
}

}  // namespace

std::string_view event_text_view(const LogEvent& event, std::string& buffer) {
  if (const std::optional<std::string_view> text = text_in_log(event)) return *text;
  buffer.clear();
  append_event_text(event, buffer);
  return buffer;
}

std::string_view event_text_view(const LogEvent& event, std::string& buffer, std::size_t at_least) {
  if (const std::optional<std::string_view> text = text_in_log(event)) return *text;
  buffer.assign(event.message);
  for (std::string_view line : event.continuation_lines) {
    if (buffer.size() >= at_least) break;
    buffer.push_back('\n');
    buffer.append(line);
  }
  return buffer;
}

std::string event_text(const LogEvent& event) {
  std::string out;
  append_event_text(event, out);
  return out;
}

// Looks at no more than the first 200 non-empty lines: a log4j log when at least a quarter of them are
// headers; "timestamped" when most header timestamps hold a letter.
void FormatDetector::add(std::string_view line) {
  if (trim_start(line).empty()) return;
  if (examined_ == MAX_EXAMINED_LINES) {
    examined_ = MAX_EXAMINED_LINES + 1;
    return;
  }
  if (auto header = parse_bracket_header(line)) {
    if (contains_alphabetic(*header->timestamp)) {
      ++dated_;
    } else {
      ++time_only_;
    }
  }
  ++examined_;
}

LogFormat FormatDetector::result() const {
  const std::uint32_t headers = dated_ + time_only_;
  if (headers == 0 || 4 * headers < examined_) return LogFormat::generic;
  return dated_ > time_only_ ? LogFormat::log4j_timestamped : LogFormat::log4j_modern;
}

LogFormat detect_log_format(std::string_view text) {
  FormatDetector detector;
  feed_lines(text, detector);
  return detector.result();
}

namespace {

LogEvent plain_event(std::string_view line, std::uint32_t n) {
  LogEvent event;
  event.message = line;
  event.line_start = event.line_end = n;
  event.level = severity_from_text(line);
  return event;
}

// The event pass: one `memchr` and at most one header parse per line; no allocation beyond the events.
void build_events(std::string_view text, bool log4j, std::uint32_t first_line, std::size_t line_feeds,
                  std::vector<LogEvent>& events) {
  // Every line opens at most one event, so one reservation for the line count means the vector never
  // grows by copying. Pages past the last event are never touched and so never become resident.
  events.reserve(line_feeds + 1);
  hint_large_buffer(events.data(), events.capacity() * sizeof(LogEvent));
  std::size_t pos = 0;
  std::uint32_t n = first_line - 1;
  while (pos < text.size()) {
    std::size_t next;
    const std::string_view line = line_at(text, pos, next);
    ++n;
    pos = next;
    if (!log4j) {
      events.push_back(plain_event(line, n));
      continue;
    }
    if (std::optional<LineHeader> header = parse_bracket_header(line)) {
      // Built whole and copied in once: value-initialising the slot in place first costs a second pass of
      // stores over memory that is not yet in the cache.
      LogEvent event;
      event.message = header->message;
      event.timestamp = header->timestamp;
      event.thread = header->thread;
      event.logger = header->logger;
      event.line_start = event.line_end = n;
      event.level = header->level != LogLevel::none ? header->level : severity_from_text(header->message);
      events.push_back(event);
    } else if (!events.empty()) {
      LogEvent& last = events.back();
      const ContinuationLines& lines = last.continuation_lines;
      const char* start = lines.empty() ? line.data() : lines.block().data();
      const char* end = line.data() + line.size();
      last.continuation_lines = ContinuationLines(std::string_view(start, end - start), lines.size() + 1);
      last.line_end = n;
    } else {
      events.push_back(plain_event(line, n));
    }
  }
}

}  // namespace

std::vector<LogEvent> build_log_events(std::string_view text, LogFormat format, std::uint32_t first_line,
                                       std::size_t line_feeds) {
  std::vector<LogEvent> events;
  build_events(text, format != LogFormat::generic, first_line, line_feeds, events);
  return events;
}

std::vector<LogEvent> build_log_events(std::string_view text, LogFormat format, std::uint32_t first_line) {
  return build_log_events(text, format, first_line, count_line_feeds(text));
}

ParsedRun parse_log(std::string text) {
  ParsedRun run;
  auto owned = std::make_shared<const std::string>(std::move(text));
  const std::string_view view = *owned;
  run.text = std::move(owned);

  LoaderAndVersion detected = detect_loader_and_version(view);
  run.loader = detected.loader;
  run.mc_version = std::move(detected.mc_version);

  if (is_crash_report(view)) {
    run.format = LogFormat::crash_report;
    run.crash = parse_crash_report(view);
    return run;
  }
  run.format = detect_log_format(view);
  run.events = build_log_events(view, run.format, 1);
  return run;
}

}  // namespace nuvrel
