#include "logcore/adapters.h"

#include <algorithm>
#include <array>

#include "logcore/text.h"

namespace nuvrel {

std::optional<std::string_view> loader_text(Loader loader) {
  switch (loader) {
    case Loader::vanilla: return "vanilla";
    case Loader::forge: return "forge";
    case Loader::neoforge: return "neoforge";
    case Loader::fabric: return "fabric";
    case Loader::quilt: return "quilt";
    case Loader::none: break;
  }
  return std::nullopt;
}

namespace {

struct LoaderWord {
  std::string_view word;
  Loader loader;
};

// Tried in order on a lower-cased line; "neoforge" before "forge" and "quilt loader" before "fabric loader"
// so that the more specific word wins.
constexpr std::array<LoaderWord, 6> LOADER_WORDS{{
    {"quilt loader", Loader::quilt},
    {"fabric loader", Loader::fabric},
    {"neoforge", Loader::neoforge},
    {"forge", Loader::forge},
    {"starting minecraft server version", Loader::vanilla},
    {"starting minecraft version", Loader::vanilla},
}};

constexpr std::array<std::string_view, 5> VERSION_MARKERS{
    "starting minecraft server version ", "starting minecraft version ", "for mc ", "for minecraft ",
    "minecraft "};

// The version that starts at the first "1." at or after `one`: the longest run of digits and dots without its
// trailing dots, when that is at least 3 bytes and holds a dot. Case folding changes none of these bytes, so
// the line is read as it stands.
std::optional<std::string> version_at(std::string_view line, std::size_t one) {
  std::size_t end = one;
  while (end < line.size() && (is_ascii_digit(line[end]) || line[end] == '.')) ++end;
  while (end > one && line[end - 1] == '.') --end;
  std::string_view run = line.substr(one, end - one);
  if (run.size() < 3 || run.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(run);
}

// The longest word or marker: windows of a folded line overlap by one byte less, so that each occurrence
// lies whole in some window.
constexpr std::size_t LONGEST_WORD = [] {
  std::size_t longest = 0;
  for (const LoaderWord& w : LOADER_WORDS) longest = std::max(longest, w.word.size());
  for (std::string_view marker : VERSION_MARKERS) longest = std::max(longest, marker.size());
  return longest;
}();

// One version marker searched through the windows of a line: its occurrences in order, each tried for a
// version after it (from its first "1.") until one has one. Occurrences that share their next "1." share its
// answer, so a line full of markers costs one pass, not one per occurrence.
struct MarkerSearch {
  std::size_t from = 0;                      // no occurrence before it is left to try
  std::size_t one = std::string_view::npos;  // the "1." tried last
  bool done = false;
  std::optional<std::string> version;

  // Tries the occurrences from `from` on that lie whole in `folded`, line[start, start + folded.size())
  // folded.
  void search(std::string_view line, std::string_view folded, std::size_t start, std::string_view marker) {
    while (!done) {
      const std::size_t at = folded.find(marker, from - start);
      if (at == std::string_view::npos) {
        // One that starts later in this window reaches past it: the next window holds it whole.
        const std::size_t end = start + folded.size();
        if (end >= marker.size()) from = std::max(from, end - marker.size() + 1);
        return;
      }
      from = start + at + marker.size();
      if (line.size() - from < 2) {
        done = true;  // later occurrences leave less
        return;
      }
      if (one == std::string_view::npos || one < from) {
        one = line.find("1.", from);
        if (one == std::string_view::npos) {
          done = true;  // none after later occurrences either
          return;
        }
        version = version_at(line, one);
        done = version.has_value();
      }
    }
  }
};

}  // namespace

// The loader is that of the first of LOADER_WORDS the folded line contains, the version that after the first
// marker (in VERSION_MARKERS order) that has one. The line is folded one window at a time, and each window is
// searched for every word and marker still open before the next is folded: a line longer than a window is
// folded once, not once per word.
void LoaderDetector::add(std::string_view line) {
  ++lines_;
  // Words and markers before these are still open: a later one cannot come first.
  std::size_t open_words = result_.loader == Loader::none ? LOADER_WORDS.size() : 0;
  std::size_t open_markers = result_.mc_version ? 0 : VERSION_MARKERS.size();
  if (open_words == 0 && open_markers == 0) return;
  std::array<MarkerSearch, VERSION_MARKERS.size()> markers;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(line.size(), start + AsciiFoldedSearch::WINDOW);
    ascii_lowercase_into(line.substr(start, end - start), folded_);
    for (std::size_t k = 0; k < open_words; ++k) {
      if (folded_.find(LOADER_WORDS[k].word) != std::string::npos) {
        result_.loader = LOADER_WORDS[k].loader;
        open_words = k;
      }
    }
    for (std::size_t m = 0; m < open_markers; ++m) {
      markers[m].search(line, folded_, start, VERSION_MARKERS[m]);
      if (markers[m].version) {
        result_.mc_version = std::move(markers[m].version);
        open_markers = m;
      }
    }
    const auto searching = [](const MarkerSearch& marker) { return !marker.done; };
    if (end == line.size() ||
        (open_words == 0 && std::none_of(markers.begin(), markers.begin() + open_markers, searching))) {
      return;
    }
    start = end - (LONGEST_WORD - 1);
  }
}

LoaderAndVersion detect_loader_and_version(std::string_view text) {
  LoaderDetector detector;
  feed_lines(text, detector);
  return detector.result();
}

}  // namespace nuvrel
