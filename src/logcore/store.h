// The run history: one SQLite file, `history.db`, that holds every analysed run with its templates and
// findings. `HistoryStore` is the only code that talks to that file.
//
// Ownership: a `HistoryStore` owns exactly one SQLite connection and nothing else; destroying it closes the
// connection, and SQLite rolls back a transaction left open. Records returned by its operations are new
// values that belong to the caller.
//
// Thread safety: a store is used by one thread at a time and never shared (the connection is opened without
// SQLite's own mutex). Several stores on the same file may live on different threads; they meet only in
// SQLite's file locking and wait up to 5000 ms for a lock before failing with SQLite's busy message.
//
// Errors: every operation returns SQLite's own message for the failing call, with no prefix of ours.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logcore/compare.h"
#include "logcore/finding.h"
#include "logcore/fingerprint.h"
#include "logcore/history_rows.h"
#include "logcore/run.h"

struct sqlite3;

namespace nuvrel {

// The only schema version this program writes and the highest it accepts (SQLite's `user_version`).
inline constexpr std::int64_t SCHEMA_VERSION = 1;

// Longest sample stored for a template, in bytes; longer samples are cut at a character boundary.
inline constexpr std::size_t STORED_SAMPLE_MAX = 4000;

// One stored run. Templates come by count descending, then hash ascending; findings by the severity text
// ascending ("conflict", "fatal", "unverified"), then event count descending, then id. Loaded findings have
// lines 0 and no sample lines: those are not stored.
struct StoredRunRecord {
  RunRow summary;
  std::vector<TemplateRow> templates;
  std::vector<Finding> findings;
  bool operator==(const StoredRunRecord&) const = default;
};

class HistoryStore {
 public:
  // Opens (creating it when missing) the database file at `path` and brings its schema to version 1.
  // Errors: "database path is not valid UTF-8", "database path contains a NUL character";
  // "<SQLite's message>: <path>" when the file cannot be opened or created;
  // "database schema v{found} is newer than supported v1" (the file is left unchanged);
  // SQLite's message for any other failing step (for example a file that is not a database).
  static std::expected<HistoryStore, std::string> open(const std::filesystem::path& path);

  HistoryStore(HistoryStore&& other) noexcept;
  HistoryStore& operator=(HistoryStore&& other) noexcept;
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;
  ~HistoryStore();

  // Saves one analysed run (its format, loader and Minecraft version, the label, all templates and
  // findings) in one transaction and returns the new run id. On any failure the transaction is rolled back:
  // nothing of the run stays in the file.
  std::expected<std::int64_t, std::string> save_run(const ParsedRun& run, std::string_view label,
                                                    std::span<const Template> templates,
                                                    std::span<const Finding> findings);

  // All runs, newest `created_at` first, then higher id first.
  std::expected<std::vector<RunRow>, std::string> list_runs();

  // The run with its templates and findings; none when no run has that id (not an error). A stored value of
  // an unexpected type or range fails the whole call.
  std::expected<std::optional<StoredRunRecord>, std::string> load_run(std::int64_t id);

  // True when the run existed and was deleted: its events and findings go with it, and so, in the same
  // transaction, does every template that no remaining run uses. The store overwrites deleted content
  // (`secure_delete`), so the deleted texts do not stay in the file.
  std::expected<bool, std::string> delete_run(std::int64_t id);

  // Template-by-template comparison of two stored runs (compare.h); reads only. Errors: a load's,
  // "base run {id} not found", "target run {id} not found" (the base is looked up first).
  std::expected<RunComparison, std::string> compare_runs(std::int64_t base_id, std::int64_t target_id);

 private:
  explicit HistoryStore(sqlite3* db) : db_(db) {}
  static std::expected<HistoryStore, std::string> migrate(HistoryStore store);

  sqlite3* db_ = nullptr;
};

// The error text of the last failed call on `db`: SQLite's own message, no prefix.
std::string store_error_text(sqlite3* db);

// Stored text to format or loader: exact, case-sensitive comparison with the known texts; none otherwise.
std::optional<LogFormat> parse_log_format_name(std::string_view text);
Loader parse_loader_name(std::string_view text);
Loader parse_loader_owned(std::string text);

}  // namespace nuvrel
