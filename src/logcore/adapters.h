// Mod loader and Minecraft version, guessed from the beginning of a log.
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "logcore/text.h"

namespace nuvrel {

// In this order; `none` has no text (null on the wire and in the database).
enum class Loader { vanilla, forge, neoforge, fabric, quilt, none };

// "vanilla", "forge", "neoforge", "fabric", "quilt"; absent for `none`.
std::optional<std::string_view> loader_text(Loader loader);

struct LoaderAndVersion {
  Loader loader = Loader::none;
  std::optional<std::string> mc_version;  // ASCII digits and dots, beginning with "1."
};

// Reads at most the first 2000 lines and stops as soon as both the loader and the version are known.
// The first loader word found decides the loader, the first version found decides the version. Never fails.
LoaderAndVersion detect_loader_and_version(std::string_view text);

// The same detection fed one line at a time (the lines of `Lines`), so the lines need not be held together.
class LoaderDetector {
 public:
  // False once the lines added decide the result.
  bool wants_more() const { return lines_ < MAX_LINES && !(result_.loader != Loader::none && result_.mc_version); }
  void add(std::string_view line);
  const LoaderAndVersion& result() const { return result_; }

 private:
  static constexpr std::size_t MAX_LINES = 2000;
  LoaderAndVersion result_;
  std::size_t lines_ = 0;
  // A line is folded in windows of AsciiFoldedSearch::WINDOW bytes, so one of any length is searched
  // without a copy of its size; the window folded, its buffer serving every line.
  std::string folded_;
};

}  // namespace nuvrel
