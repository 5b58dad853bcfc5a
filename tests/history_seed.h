// Small stored runs for the command suites: builds engine records and saves them through the real store.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "history_fixture.h"
#include "logcore/findings.h"
#include "logcore/fingerprint.h"
#include "logcore/run.h"
#include "logcore/store.h"

namespace nuvrel::testing {

// The builders of the history suites, with the first and last lines and the texts these suites expect.
inline Template stored_template(std::uint64_t hash, std::string sample, std::uint32_t count, LogLevel level,
                                std::optional<std::string> mod = std::nullopt) {
  return testing_support::make_template(hash, std::move(sample), count, level, std::move(mod), 1, count);
}

inline Finding stored_finding(std::string id, FindingSeverity severity, std::uint32_t events) {
  Finding f = testing_support::make_finding(std::move(id), severity, events);
  f.recommendation_en = "Update the mod at C:\\Users\\alex\\mods";
  f.first_line = 3;
  f.last_line = 4;
  f.sample_lines = {"not stored"};
  return f;
}

// Saves one run in the history file `db` (created when missing) and returns its id.
inline std::int64_t save_run(const std::filesystem::path& db, std::string label, const std::vector<Template>& templates,
                             const std::vector<Finding>& findings = {}, LogFormat format = LogFormat::log4j_modern,
                             Loader loader = Loader::fabric, std::optional<std::string> mc_version = "1.20.1") {
  std::filesystem::create_directories(db.parent_path());
  auto store = HistoryStore::open(db);
  EXPECT_TRUE(store.has_value()) << store.error();
  if (!store) return -1;
  const ParsedRun run = testing_support::make_run(format, loader, std::move(mc_version));
  auto id = store->save_run(run, label, templates, findings);
  EXPECT_TRUE(id.has_value()) << id.error();
  return id.value_or(-1);
}

// `n` templates with counts n, n-1, ..., 1 (so the last is the least frequent).
inline std::vector<Template> many_templates(std::uint32_t n) {
  std::vector<Template> out;
  for (std::uint32_t i = 0; i < n; ++i)
    out.push_back(stored_template(0x1000 + i, "message " + std::to_string(i), n - i, LogLevel::info));
  return out;
}

}  // namespace nuvrel::testing
