#include "logcore/adapters.h"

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

// The version after the first occurrence of a marker that has one after it (from its first "1."), the
// markers tried in order. Occurrences that share their next "1." share its answer, so a line full of
// markers costs one pass per marker, not one per occurrence.
std::optional<std::string> find_version(std::string_view line, AsciiFoldedSearch& folded) {
  for (std::string_view marker : VERSION_MARKERS) {
    std::size_t one = std::string_view::npos;  // the "1." tried last for this marker
    std::size_t from = 0;
    while (true) {
      const std::size_t at = folded.find(marker, from);
      if (at == std::string_view::npos) break;
      from = at + marker.size();
      if (line.size() - from < 2) break;  // later occurrences leave less
      if (one == std::string_view::npos || one < from) {
        one = line.find("1.", from);
        if (one == std::string_view::npos) break;  // none after later occurrences either
        if (auto version = version_at(line, one)) return version;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

void LoaderDetector::add(std::string_view line) {
  ++lines_;
  folded_.reset(line);
  if (result_.loader == Loader::none) {
    for (const LoaderWord& w : LOADER_WORDS) {
      if (folded_.find(w.word) != std::string_view::npos) {
        result_.loader = w.loader;
        break;
      }
    }
  }
  if (!result_.mc_version) result_.mc_version = find_version(line, folded_);
}

LoaderAndVersion detect_loader_and_version(std::string_view text) {
  LoaderDetector detector;
  feed_lines(text, detector);
  return detector.result();
}

}  // namespace nuvrel
