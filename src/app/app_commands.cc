#include "app/app_commands.h"

#include "app/paths.h"
#include "build_settings.h"

namespace nuvrel {

std::string_view app_version() { return APP_VERSION; }

namespace {

std::unexpected<std::string> not_available(std::string_view command) {
  return std::unexpected(std::string(command) + " is not available yet");
}

}  // namespace

// ---- Not built yet: history commands (waiting for the history store) ----
std::expected<std::vector<RunSummary>, std::string> history(const AppHandle&) { return not_available("history"); }
std::expected<std::optional<StoredRun>, std::string> stored_run(const AppHandle&, std::int64_t) {
  return not_available("stored_run");
}
std::expected<bool, std::string> delete_run_cmd(const AppHandle&, std::int64_t) {
  return not_available("delete_run_cmd");
}
std::expected<Comparison, std::string> compare_runs(const AppHandle&, std::int64_t, std::int64_t) {
  return not_available("compare_runs");
}
std::expected<ReportDto, std::string> build_report(const AppHandle&, std::int64_t, std::optional<bool>,
                                                   std::optional<bool>, std::optional<bool>, std::optional<bool>) {
  return not_available("build_report");
}

}  // namespace nuvrel
