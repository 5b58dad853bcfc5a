// The rows the history gives back: a stored run's summary and its templates. Plain values owned by the
// caller; shared by the store and the comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "logcore/adapters.h"
#include "logcore/run.h"

namespace nuvrel {

// One row of `runs`.
struct RunRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;  // whole seconds since 1970-01-01 UTC
  std::string label;
  std::optional<LogFormat> format;  // none for NULL or an unknown text
  Loader loader = Loader::none;     // none for NULL or an unknown text
  std::optional<std::string> mc_version;
  std::uint32_t event_count = 0;
  std::uint32_t fatal_count = 0;
  std::uint32_t error_count = 0;
  std::uint32_t warn_count = 0;
  bool operator==(const RunRow&) const = default;
};

// One template of a stored run.
struct TemplateRow {
  std::string template_hash;  // 16 lower-case hexadecimal digits
  std::string sample;         // the sample of the shared `templates` row: the first one ever stored
  std::uint32_t count = 0;
  LogLevel level = LogLevel::none;
  std::optional<std::string> attributed_mod;
  std::uint32_t first_seen = 0;  // 0: no line
  std::uint32_t last_seen = 0;
  bool operator==(const TemplateRow&) const = default;
};

}  // namespace nuvrel
