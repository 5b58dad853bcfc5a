#include "logcore/redact.h"

#include <algorithm>
#include <array>

#include "logcore/patterns.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

constexpr bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_'; }

void take_name(std::string_view name, std::vector<std::string>& names) {
  if (name.size() < 3 || name.size() > 16) return;
  if (std::find(names.begin(), names.end(), name) != names.end()) return;
  names.emplace_back(name);
}

// Replaces the whole-word occurrences of `name` (no ASCII letter or digit directly before or after).
// Names are ASCII, so a byte match always starts and ends on a character boundary. Returns how many.
std::uint64_t replace_player(std::string& text, std::string_view name) {
  std::string out;
  std::uint64_t replaced = 0;
  std::size_t copied = 0;  // text[copied, at) is still to be copied
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(name, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + name.size();
    const bool whole_word =
        (at == 0 || !is_ascii_alnum(text[at - 1])) && (end == text.size() || !is_ascii_alnum(text[end]));
    if (!whole_word) {
      from = at + 1;
      continue;
    }
    out.append(text, copied, at - copied);
    out.append("<player>");
    ++replaced;
    copied = from = end;
  }
  if (replaced > 0) {
    out.append(text, copied);
    text = std::move(out);
  }
  return replaced;
}

}  // namespace

std::vector<std::string> find_player_names(std::string_view text) {
  // Searches run on a lower-cased copy; positions are the same, and names are cut from the text itself.
  const std::string lower = ascii_lowercase(text);
  std::vector<std::string> names;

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
  return names;
}

RedactionResult redact_text(std::string_view text, const RedactionOptions& options) {
  RedactionResult result;
  std::string& out = result.text;
  out.reserve(text.size());
  std::uint64_t uuids = 0, ips = 0, paths = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::optional<std::size_t> len;
    if (options.uuids && (len = match_uuid(text, pos))) {
      out.append("<uuid>");
      ++uuids;
    } else if (options.ips && (len = match_ipv4(text, pos))) {
      out.append("<ip>");
      ++ips;
    } else if (options.paths && ((len = match_windows_path(text, pos)) || (len = match_unix_path(text, pos)))) {
      out.append("<path>");
      ++paths;
    } else {
      // Matchers fire only on ASCII bytes, so copying byte by byte keeps every character whole.
      out.push_back(text[pos]);
      len = 1;
    }
    pos += *len;
  }
  if (uuids > 0) result.counts["uuid"] = uuids;
  if (ips > 0) result.counts["ip"] = ips;
  if (paths > 0) result.counts["path"] = paths;

  if (options.players) {
    std::uint64_t players = 0;
    for (const std::string& name : find_player_names(out)) players += replace_player(out, name);
    if (players > 0) result.counts["player"] = players;
  }
  return result;
}

}  // namespace nuvrel
