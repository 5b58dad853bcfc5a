/*
 * Answers each history command from a store opened for that call alone. The commands pass a lambda
 * to with_history, which resolves the paths, opens the store and lends it to the lambda, so a
 * failure in either step returns its text before the command body runs. Nothing is held between
 * calls.
 */
#include "app/app_commands.h"

#include "app/paths.h"
#include "build_settings.h"
#include "commands/history_commands.h"
#include "logcore/report.h"

namespace nuvrel {

std::string_view app_version() { return APP_VERSION; }

namespace {

// Paths, then the store, then the body with the open store; the store closes when this returns.
template <typename Body>
auto with_history(const AppHandle& app, Body&& body) -> decltype(body(std::declval<HistoryStore&>())) {
  // The return type is the body's own, so a body must return a std::expected whose error can be
  // built from the texts moved out here.
  auto paths = resolve_app_paths(app);
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto store = open_history_store(*paths);
  if (!store) return std::unexpected(std::move(store.error()));
  // The store is a local, so a body's result must own its data and not point into the store.
  return body(*store);
}

}  // namespace

std::expected<std::vector<RunSummary>, std::string> history(const AppHandle& app) {
  return with_history(app, [](HistoryStore& store) { return list_history(store); });
}

std::expected<std::optional<StoredRun>, std::string> stored_run(const AppHandle& app, std::int64_t run_id) {
  return with_history(app, [run_id](HistoryStore& store) { return load_stored_run_dto(store, run_id); });
}

std::expected<bool, std::string> delete_run_cmd(const AppHandle& app, std::int64_t run_id) {
  return with_history(app, [run_id](HistoryStore& store) { return store.delete_run(run_id); });
}

std::expected<Comparison, std::string> compare_runs(const AppHandle& app, std::int64_t base_id,
                                                    std::int64_t target_id) {
  return with_history(app, [base_id, target_id](HistoryStore& store) {
    return compare_stored_runs(store, base_id, target_id);
  });
}

std::expected<ReportDto, std::string> build_report(const AppHandle& app, std::int64_t run_id, std::optional<bool> ips,
                                                   std::optional<bool> uuids, std::optional<bool> paths,
                                                   std::optional<bool> players) {
  const RedactionOptions options = redaction_options(ips, uuids, paths, players);
  // Capturing by reference holds because with_history runs the lambda before it returns, while
  // options and run_id still exist.
  return with_history(app, [&](HistoryStore& store) {
    return build_run_report(store, run_id, options, REPORT_TOP_TEMPLATES);
  });
}

}  // namespace nuvrel
