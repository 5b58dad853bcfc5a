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

constexpr std::size_t MAX_DETECTION_LINES = 2000;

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

// The version that follows one marker occurrence: from the first "1." of `rest`, the longest run of digits
// and dots without its trailing dots, when that is at least 3 bytes and holds a dot.
std::optional<std::string> version_after(std::string_view rest) {
  if (rest.size() < 2) return std::nullopt;
  std::size_t one = rest.find("1.");
  if (one == std::string_view::npos) return std::nullopt;
  std::size_t end = one;
  while (end < rest.size() && (is_ascii_digit(rest[end]) || rest[end] == '.')) ++end;
  while (end > one && rest[end - 1] == '.') --end;
  std::string_view run = rest.substr(one, end - one);
  if (run.size() < 3 || run.find('.') == std::string_view::npos) return std::nullopt;
  return std::string(run);
}

std::optional<std::string> find_version(std::string_view line) {
  for (std::string_view marker : VERSION_MARKERS) {
    std::size_t from = 0;
    while (true) {
      std::size_t at = line.find(marker, from);
      if (at == std::string_view::npos) break;
      from = at + marker.size();
      if (auto version = version_after(line.substr(from))) return version;
    }
  }
  return std::nullopt;
}

}  // namespace

LoaderAndVersion detect_loader_and_version(std::string_view text) {
  LoaderAndVersion result;
  std::string lower;  // reused for every line
  std::size_t count = 0;
  for (std::string_view line : Lines(text)) {
    if (count++ == MAX_DETECTION_LINES) break;
    ascii_lowercase_into(line, lower);
    if (result.loader == Loader::none) {
      for (const LoaderWord& w : LOADER_WORDS) {
        if (lower.find(w.word) != std::string::npos) {
          result.loader = w.loader;
          break;
        }
      }
    }
    if (!result.mc_version) result.mc_version = find_version(lower);
    if (result.loader != Loader::none && result.mc_version) break;
  }
  return result;
}

}  // namespace nuvrel
