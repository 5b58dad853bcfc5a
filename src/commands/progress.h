// The progress of an analysis call: the phases of each file and their values on one scale for the call.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace nuvrel {

// Receives each progress step: value, phase, file (the path text as given). Its delivery is not checked.
using ProgressSink = std::function<void(float value, std::string_view phase, std::string_view file)>;

// The progress phases of one file, in the order they are emitted; "done" has no offset.
inline constexpr std::array<std::string_view, 6> PROGRESS_PHASES = {"read", "analyze", "fingerprint",
                                                                    "findings", "save", "done"};
inline constexpr std::array<float, 5> PROGRESS_OFFSETS = {0.02f, 0.35f, 0.6f, 0.8f, 0.95f};

// The progress values of the files of one call, all in single precision: for file i of n the phases give
// min(a/n + i/n, 0.999) with the offsets above, and "done" gives (i + 1)/n uncapped.
class ProgressScale {
 public:
  explicit ProgressScale(std::size_t files);
  // REQUIRES: phase < 6, file < files.
  float value(std::size_t file, std::size_t phase) const;

 private:
  float n_;
  std::array<float, 5> quotients_;
};

}  // namespace nuvrel
