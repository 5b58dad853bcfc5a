#include "logcore/redact.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "logcore/pattern_set.h"
#include "logcore/patterns.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

constexpr bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

// The names in order of discovery, each once; the set finds a repeat among thousands of them.
class NameList {
 public:
  void add(std::string_view name) {
    if (seen_.insert(std::string(name)).second) names_.emplace_back(name);
  }
  std::vector<std::string> take() && { return std::move(names_); }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> seen_;
};

void take_name(std::string_view name, NameList& names) {
  if (name.size() < 3 || name.size() > 16) return;
  names.add(name);
}

// A text after the token pass, with the start of every placeholder written into it, ascending.
struct TokenPass {
  std::string text;
  std::vector<std::size_t> placeholders;
  std::map<std::string, std::uint64_t, std::less<>> counts;
};

// Replaces the whole-word occurrences of `name` (no ASCII letter or digit directly before or after) that do
// not stand inside a placeholder of `pass`; the new placeholders join the list. Names are ASCII, so a byte
// match always starts and ends on a character boundary. Returns how many.
std::uint64_t replace_player(TokenPass& pass, std::string_view name) {
  const std::string& text = pass.text;
  const std::vector<std::size_t>& marks = pass.placeholders;
  std::string out;
  std::vector<std::size_t> out_marks;
  std::uint64_t replaced = 0;
  std::size_t copied = 0;  // text[copied, at) is still to be copied
  std::size_t next_mark = 0;  // marks[next_mark] is the first not yet moved to out_marks
  // Moves the marks before `pos` over; text[copied, pos) lands at out.size() onwards.
  const auto move_marks_before = [&](std::size_t pos) {
    for (; next_mark < marks.size() && marks[next_mark] < pos; ++next_mark) {
      out_marks.push_back(marks[next_mark] - copied + out.size());
    }
  };
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(name, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + name.size();
    const bool whole_word =
        (at == 0 || !is_ascii_alnum(text[at - 1])) && (end == text.size() || !is_ascii_alnum(text[end]));
    move_marks_before(at);
    // A name never holds '<' or '>', so inside a placeholder it can only be its whole word, right after '<'.
    const bool in_placeholder = next_mark > 0 && marks[next_mark - 1] + 1 == at;
    if (!whole_word || in_placeholder) {
      from = at + 1;
      continue;
    }
    out.append(text, copied, at - copied);
    out_marks.push_back(out.size());
    out.append("<player>");
    ++replaced;
    copied = from = end;
  }
  if (replaced > 0) {
    move_marks_before(text.size());
    out.append(text, copied);
    pass.text = std::move(out);
    pass.placeholders = std::move(out_marks);
  }
  return replaced;
}

// Where a path that the matchers end at `end` really ends: while it stops at a single space, the next words
// (up to three, separated by single spaces) are looked at, and the path runs on to the end of the last one
// that holds one of `separators` and does not begin a path of its own. Home folders with a space in the
// user's name would otherwise leave the rest of the name in the report.
std::size_t extend_path(std::string_view text, std::size_t end, std::string_view separators) {
  constexpr int MAX_WORDS = 3;
  while (end < text.size() && text[end] == ' ') {
    std::optional<std::size_t> extended;
    std::size_t word = end + 1;
    for (int i = 0; i < MAX_WORDS; ++i) {
      if (word >= text.size() || is_path_terminator(text[word])) break;
      if (match_windows_path(text, word) || match_unix_path(text, word)) break;
      std::size_t word_end = word;
      bool has_separator = false;
      for (; word_end < text.size() && !is_path_terminator(text[word_end]); ++word_end) {
        has_separator |= separators.find(text[word_end]) != std::string_view::npos;
      }
      if (has_separator) extended = word_end;
      if (word_end >= text.size() || text[word_end] != ' ') break;
      word = word_end + 1;
    }
    if (!extended) break;
    end = *extended;
  }
  return end;
}

TokenPass token_pass(std::string_view text, const RedactionOptions& options) {
  TokenPass pass;
  std::string& out = pass.text;
  out.reserve(text.size());
  std::uint64_t uuids = 0, ips = 0, paths = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::optional<std::size_t> len;
    std::string_view placeholder;
    if (options.uuids && (len = match_uuid(text, pos))) {
      placeholder = "<uuid>";
      ++uuids;
    } else if (options.ips && (len = match_ipv4(text, pos))) {
      placeholder = "<ip>";
      ++ips;
    } else if (options.paths && (len = match_windows_path(text, pos))) {
      len = extend_path(text, pos + *len, "/\\") - pos;
      placeholder = "<path>";
      ++paths;
    } else if (options.paths && (len = match_unix_path(text, pos))) {
      len = extend_path(text, pos + *len, "/") - pos;
      placeholder = "<path>";
      ++paths;
    } else {
      // Matchers fire only on ASCII bytes, so copying byte by byte keeps every character whole.
      out.push_back(text[pos]);
      len = 1;
    }
    if (!placeholder.empty()) {
      pass.placeholders.push_back(out.size());
      out.append(placeholder);
    }
    pos += *len;
  }
  if (uuids > 0) pass.counts["uuid"] = uuids;
  if (ips > 0) pass.counts["ip"] = ips;
  if (paths > 0) pass.counts["path"] = paths;
  return pass;
}

// `names` replaced in their order, only those of `present` (ascending positions in `names`).
RedactionResult player_pass(TokenPass pass, std::span<const std::string> names, std::span<const std::uint32_t> present) {
  std::uint64_t players = 0;
  for (std::uint32_t n : present) players += replace_player(pass, names[n]);
  if (players > 0) pass.counts["player"] = players;
  return RedactionResult{.text = std::move(pass.text), .counts = std::move(pass.counts)};
}

}  // namespace

std::vector<std::string> find_player_names(std::string_view text) {
  // Searches run on a lower-cased copy; positions are the same, and names are cut from the text itself.
  const std::string lower = ascii_lowercase(text);
  NameList names;

  for (std::string_view marker : {std::string_view("setting user: "), std::string_view("uuid of player ")}) {
    std::size_t at = lower.find(marker);
    while (at != std::string::npos) {
      const std::size_t start = at + marker.size();
      std::size_t end = start;
      while (end < text.size() && is_name_char(text[end])) ++end;
      take_name(text.substr(start, end - start), names);
      at = lower.find(marker, start);
    }
  }

  std::size_t pos = 0;
  while (pos < lower.size()) {
    std::size_t next;
    const std::string_view line = line_at(lower, pos, next);
    for (std::string_view marker : {std::string_view(" joined the game"), std::string_view(" left the game")}) {
      const std::size_t at = line.find(marker);
      if (at == std::string_view::npos) continue;
      std::size_t start = at;
      while (start > 0 && is_name_char(line[start - 1])) --start;
      take_name(text.substr(pos + start, at - start), names);
    }
    pos = next;
  }
  return std::move(names).take();
}

RedactionResult redact_text(std::string_view text, const RedactionOptions& options) {
  return redact_texts(std::span(&text, 1), options).front();
}

std::vector<RedactionResult> redact_texts(std::span<const std::string_view> texts, const RedactionOptions& options) {
  std::vector<TokenPass> passes;
  passes.reserve(texts.size());
  NameList found;
  for (std::string_view text : texts) {
    passes.push_back(token_pass(text, options));
    if (!options.players) continue;
    for (std::string& name : find_player_names(passes.back().text)) found.add(name);
  }
  const std::vector<std::string> names = std::move(found).take();
  // A name is only looked for in the texts that hold it somewhere, in any case: the automaton finds those
  // in one pass over a text, where a search per name would cost the texts times the names (a server log
  // names thousands of players). A replacement never makes another name appear, so the result is the same.
  std::vector<GroupedPattern> patterns;
  patterns.reserve(names.size());
  for (std::size_t n = 0; n < names.size(); ++n) patterns.push_back({names[n], static_cast<std::uint32_t>(n)});
  std::optional<PatternSet> name_set;
  if (!names.empty()) name_set.emplace(patterns);
  PatternScratch scratch;
  std::vector<std::uint32_t> present;
  std::vector<RedactionResult> results;
  results.reserve(passes.size());
  for (TokenPass& pass : passes) {
    if (name_set) name_set->find_groups(pass.text, scratch, present);
    results.push_back(player_pass(std::move(pass), names, present));
  }
  return results;
}

}  // namespace nuvrel
