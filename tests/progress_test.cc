/*
 * Checks the progress fraction of each phase of each file to the last bit of single precision, by
 * comparing shortest decimal texts.
 */
#include "commands/progress.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

namespace nuvrel {
namespace {

std::string shortest(float value) {
  // Without a precision, to_chars writes the shortest text that reads back as the same float, so
  // equal texts mean equal values. It adds no terminating zero, hence the end pointer.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

TEST(ProgressScale, GivesTheExactSinglePrecisionValuesPerFileAndPhase) {
  struct Case {
    const char* label;
    std::size_t files;
    std::size_t file;
    std::vector<std::string> values;  // shortest round-trip texts, phases in order
  };
  // The second of two files starts at (1 + 0.02) / 2 = 0.51. For the last of 100 the fifth phase
  // would give 0.9995 but is held at 0.999, so that just the final phase reaches 1.
  const Case cases[] = {
      {"one file", 1, 0, {"0.02", "0.35", "0.6", "0.8", "0.95", "1"}},
      {"first of two", 2, 0, {"0.01", "0.175", "0.3", "0.4", "0.475", "0.5"}},
      {"second of two", 2, 1, {"0.51", "0.675", "0.8", "0.9", "0.975", "1"}},
      {"first of three", 3, 0, {"0.0066666664", "0.11666667", "0.2", "0.26666668", "0.31666666", "0.33333334"}},
      {"last of 100: save capped, done not", 100, 99, {"0.9902", "0.9935", "0.996", "0.998", "0.999", "1"}},
  };
  for (const Case& c : cases) {
    ProgressScale scale(c.files);
    std::vector<std::string> got;
    for (std::size_t phase = 0; phase < PROGRESS_PHASES.size(); ++phase) got.push_back(shortest(scale.value(c.file, phase)));
    EXPECT_EQ(got, c.values) << c.label;
  }
}

}  // namespace
}  // namespace nuvrel
