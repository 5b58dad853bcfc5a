#include "commands/progress.h"

#include <algorithm>

namespace nuvrel {

ProgressScale::ProgressScale(std::size_t files) : n_(static_cast<float>(files)) {
  for (std::size_t k = 0; k < PROGRESS_OFFSETS.size(); ++k) quotients_[k] = PROGRESS_OFFSETS[k] / n_;
}

float ProgressScale::value(std::size_t file, std::size_t phase) const {
  // Every step in single precision, so the values are exactly those the interface expects.
  if (phase == PROGRESS_OFFSETS.size()) return static_cast<float>(file + 1) / n_;
  const float base = static_cast<float>(file) / n_;
  return std::min(quotients_[phase] + base, 0.999f);
}

}  // namespace nuvrel
