// The bodies of the history and report commands: ask an open history store and map its records to wire
// records. The caller opens the store and closes it when the body returns.
// No state; a store is used by one thread at a time (see HistoryStore).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/wire_history.h"
#include "logcore/redact.h"
#include "logcore/store.h"

namespace nuvrel {

// Every run, newest first. Error: the store's text.
std::expected<std::vector<RunSummary>, std::string> list_history(HistoryStore& store);

// The run with its first TEMPLATE_PAYLOAD_CUT templates and all findings; none when no run has the id.
// Error: the store's text.
std::expected<std::optional<StoredRun>, std::string> load_stored_run_dto(HistoryStore& store, std::int64_t run_id);

// Error: the store's text, "base run {id} not found", "target run {id} not found".
std::expected<Comparison, std::string> compare_stored_runs(HistoryStore& store, std::int64_t base_id,
                                                           std::int64_t target_id);

// The Markdown report of a stored run, built from all its templates, with at most `top` template lines.
// Error: the store's text, "run {id} not found" (the id in decimal).
std::expected<ReportDto, std::string> build_run_report(HistoryStore& store, std::int64_t run_id,
                                                       const RedactionOptions& options, std::size_t top);

// The four switches in the order ips, uuids, paths, players; a switch that is none counts as on.
RedactionOptions redaction_options(std::optional<bool> ips, std::optional<bool> uuids, std::optional<bool> paths,
                                   std::optional<bool> players);

}  // namespace nuvrel
