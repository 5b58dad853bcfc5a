#include "logcore/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "logcore/rules.h"
#include "logcore/text.h"

namespace nuvrel {

namespace {

// read-write | create | URI file names | no mutex: a store is never shared between threads.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(OPEN_FLAGS == 0x8046);

constexpr int BUSY_TIMEOUT_MS = 5000;

// Schema version 1 and the version number itself, run inside the migration's write transaction: a crash
// half-way leaves a file with user_version 0 and no tables, which the next open creates anew (tables without
// the version would make every later open fail with "table runs already exists").
constexpr const char* SCHEMA_V1 = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created_at INTEGER NOT NULL,
  label TEXT NOT NULL,
  source_format TEXT,
  loader TEXT,
  mc_version TEXT,
  event_count INTEGER NOT NULL DEFAULT 0,
  fatal_count INTEGER NOT NULL DEFAULT 0,
  error_count INTEGER NOT NULL DEFAULT 0,
  warn_count INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE templates (
  template_hash TEXT PRIMARY KEY,
  sample TEXT NOT NULL
);
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  template_hash TEXT NOT NULL REFERENCES templates(template_hash),
  count INTEGER NOT NULL,
  level TEXT,
  attributed_mod TEXT,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
CREATE INDEX idx_events_run ON events(run_id);
CREATE INDEX idx_events_template ON events(template_hash);
CREATE TABLE findings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  finding_id TEXT NOT NULL,
  confidence TEXT NOT NULL,
  severity TEXT NOT NULL,
  event_count INTEGER NOT NULL,
  attributed_mod TEXT,
  title_en TEXT NOT NULL,
  title_de TEXT,
  recommendation_en TEXT,
  recommendation_de TEXT
);
CREATE INDEX idx_findings_run ON findings(run_id);
PRAGMA user_version = 1;
)sql";

constexpr const char* SQL_INSERT_RUN =
    "INSERT INTO runs (created_at, label, source_format, loader, mc_version, event_count, fatal_count, "
    "error_count, warn_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Templates and events go in batches of rows per statement (see insert_rows_sql), in the run's order. "OR
// IGNORE" rather than "ON CONFLICT DO NOTHING" because a statement of many rows that could abort half-way
// keeps a statement journal, a copy of every page it touches; these rows cannot abort: no NULL is bound
// where the schema forbids one, foreign keys are not checked during a save (SaveSettings), and the only
// uniqueness is the template's hash, whose stored row is kept either way.
constexpr const char* SQL_INSERT_TEMPLATES = "INSERT OR IGNORE INTO templates (template_hash, sample) VALUES ";
constexpr int TEMPLATE_COLUMNS = 2;
constexpr const char* SQL_INSERT_EVENTS =
    "INSERT OR IGNORE INTO events (run_id, template_hash, count, level, attributed_mod, first_seen, last_seen) "
    "VALUES ";
constexpr int EVENT_COLUMNS = 7;
constexpr const char* SQL_STORED_HASHES_FROM =
    "SELECT template_hash FROM templates WHERE template_hash >= ?1 ORDER BY template_hash";
constexpr const char* SQL_INSERT_FINDING =
    "INSERT INTO findings (run_id, finding_id, confidence, severity, event_count, attributed_mod, title_en, "
    "title_de, recommendation_en, recommendation_de) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* SQL_LIST_RUNS =
    "SELECT id, created_at, label, source_format, loader, mc_version, event_count, fatal_count, error_count, "
    "warn_count FROM runs ORDER BY created_at DESC, id DESC";
constexpr const char* SQL_LOAD_RUN =
    "SELECT id, created_at, label, source_format, loader, mc_version, event_count, fatal_count, error_count, "
    "warn_count FROM runs WHERE id = ?1";
constexpr const char* SQL_LOAD_TEMPLATES =
    "SELECT e.template_hash, t.sample, e.count, e.level, e.attributed_mod, e.first_seen, e.last_seen "
    "FROM events e JOIN templates t ON t.template_hash = e.template_hash WHERE e.run_id = ?1 "
    "ORDER BY e.count DESC, e.template_hash ASC";
constexpr const char* SQL_LOAD_FINDINGS =
    "SELECT finding_id, confidence, severity, event_count, attributed_mod, title_en, title_de, "
    "recommendation_en, recommendation_de FROM findings WHERE run_id = ?1 "
    "ORDER BY severity, event_count DESC, finding_id";
constexpr const char* SQL_DELETE_RUN = "DELETE FROM runs WHERE id = ?1";
// Every sample no run refers to any more, also those left by deletions of older versions, which kept them.
constexpr const char* SQL_DELETE_UNUSED_TEMPLATES =
    "DELETE FROM templates WHERE NOT EXISTS (SELECT 1 FROM events e WHERE e.template_hash = templates.template_hash)";

// Propagates the error of an expected value out of a function that returns std::expected.
#define STORE_TRY(var, expr)                                        \
  auto var##_result = (expr);                                       \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

std::expected<void, std::string> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : store_error_text(db);
  sqlite3_free(message);
  return std::unexpected(std::move(text));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

// One prepared statement: parameters are bound by number, texts without a copy (the caller keeps them alive
// until the next reset), and columns are read with a check of their stored type and range.
class Statement {
 public:
  static std::expected<Statement, std::string> prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(store_error_text(db));
    }
    return Statement(db, stmt);
  }
  Statement(Statement&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        failed_(other.failed_),
        error_(std::move(other.error_)) {}
  Statement& operator=(Statement&&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Bind errors are kept and reported by the next step(), so a row of binds reads as one statement.
  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bind(int index, std::string_view text) {
    check(sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
  }
  void bind(int index, std::optional<std::string_view> text) {
    if (text) {
      bind(index, *text);
    } else {
      check(sqlite3_bind_null(stmt_, index));
    }
  }

  // True with a row, false when done.
  std::expected<bool, std::string> step() {
    if (failed_) return std::unexpected(error_);
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(store_error_text(db_));
  }
  // Makes a stepped query ready for the next binds.
  void reset() { sqlite3_reset(stmt_); }
  // A column's text, valid until the next step or reset, to compare in SQLite's own order (bytes, shorter
  // first); a blob, which sorts after every text, reads as one byte 0xff, after every ASCII text.
  std::string_view sort_text(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return "\xff";
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return {data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
  }
  // Runs a statement that returns no rows, then makes it ready for the next binds.
  std::expected<void, std::string> run() {
    auto done = step();
    sqlite3_reset(stmt_);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

  std::expected<std::int64_t, std::string> int64(int col) const {
    if (const int type = sqlite3_column_type(stmt_, col); type != SQLITE_INTEGER) {
      return wrong_type(col, type, "an integer");
    }
    return sqlite3_column_int64(stmt_, col);
  }
  std::expected<std::uint32_t, std::string> uint32(int col) const {
    auto value = int64(col);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("column " + std::to_string(col) + " (" + name(col) + "): integer " +
                             std::to_string(*value) + " is out of range for an unsigned 32-bit value");
    }
    return static_cast<std::uint32_t>(*value);
  }
  std::expected<std::string, std::string> text(int col) const {
    if (const int type = sqlite3_column_type(stmt_, col); type != SQLITE_TEXT) return wrong_type(col, type, "a text");
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    std::string value(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    if (!is_valid_utf8(value)) {
      return std::unexpected("column " + std::to_string(col) + " (" + name(col) + "): text is not valid UTF-8");
    }
    return value;
  }
  std::expected<std::optional<std::string>, std::string> optional_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>();
    auto value = text(col);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::string>(std::move(*value));
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void check(int rc) {
    if (rc != SQLITE_OK && !failed_) {
      failed_ = true;
      error_ = store_error_text(db_);
    }
  }
  std::string name(int col) const {
    const char* n = sqlite3_column_name(stmt_, col);
    return n ? n : "?";
  }
  std::unexpected<std::string> wrong_type(int col, int type, const char* expected) const {
    return std::unexpected("column " + std::to_string(col) + " (" + name(col) + "): stored " + type_name(type) +
                           " where " + expected + " is expected");
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool failed_ = false;
  std::string error_;
};

// Ends a transaction that was not committed. An explicit rollback, rather than waiting for the connection to
// close, keeps the next save on this store from running inside the failed one.
class TransactionGuard {
 public:
  explicit TransactionGuard(sqlite3* db) : db_(db) {}
  ~TransactionGuard() {
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void committed() { db_ = nullptr; }

 private:
  sqlite3* db_;
};

// Rows per insert statement when a run's templates and events are saved: one step writes a whole batch, so
// what each run of a statement costs (its cursors opened and closed, its program started and halted) is
// paid once per batch instead of once per row.
constexpr std::size_t SAVE_BATCH_ROWS = 64;

// `head` followed by `rows` rows of `columns` parameters each, "(?, ?), (?, ?)". Parameters are numbered in
// row order: row r's column c is parameter r * columns + c + 1.
std::string insert_rows_sql(std::string_view head, int columns, std::size_t rows) {
  std::string sql(head);
  for (std::size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (int c = 0; c < columns; ++c) sql += c == 0 ? "?" : ", ?";
    sql += ')';
  }
  return sql;
}

// Inserts `count` rows, SAVE_BATCH_ROWS to a statement (the last batch with a statement of its own length), in
// the order of `count`; `bind_row(statement, first, i)` binds row i's parameters from parameter first + 1 on.
template <typename BindRow>
std::expected<void, std::string> insert_in_batches(sqlite3* db, std::string_view head, int columns, std::size_t count,
                                                   BindRow bind_row) {
  const std::size_t full_rows = std::min(count, SAVE_BATCH_ROWS);
  if (full_rows == 0) return {};
  STORE_TRY(full, Statement::prepare(db, insert_rows_sql(head, columns, full_rows).c_str()));
  for (std::size_t start = 0; start < count; start += full_rows) {
    const std::size_t rows = std::min(full_rows, count - start);
    std::optional<Statement> tail;
    if (rows < full_rows) {
      STORE_TRY(short_batch, Statement::prepare(db, insert_rows_sql(head, columns, rows).c_str()));
      tail.emplace(std::move(short_batch));
    }
    Statement& batch = tail ? *tail : full;
    for (std::size_t i = 0; i < rows; ++i) bind_row(batch, static_cast<int>(i) * columns, start + i);
    if (auto done = batch.run(); !done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

// The texts of the run's hashes (fingerprint_hex: 16 digits each) in one buffer, bound without a copy.
class HashTexts {
 public:
  explicit HashTexts(std::span<const Template> templates) : texts_(templates.size() * WIDTH, '0') {
    for (std::size_t i = 0; i < templates.size(); ++i) {
      fingerprint_hex(templates[i].hash).copy(texts_.data() + i * WIDTH, WIDTH);
    }
  }
  std::string_view operator[](std::size_t i) const { return std::string_view(texts_).substr(i * WIDTH, WIDTH); }

 private:
  static constexpr std::size_t WIDTH = 16;
  std::string texts_;
};

// Look-ups made before deciding whether the run shares enough templates with the store to look up the rest.
constexpr std::size_t HELD_PROBE = 1024;
// Rows stepped over towards the next hash looked up before seeking it instead: a seek costs about as much.
constexpr int HELD_STEPS = 8;

// Which of the run's templates the store holds already (`hashes` are the texts of their hashes). They are
// looked up in the order of the hashes, which is that of the texts (fixed width, hexadecimal), on one query
// of the stored hashes from the first one on: the next one looked up is often a few rows on, when the store
// holds much of the run, and is then reached by stepping instead of a seek; a seek is one walk down the
// index. That pays when many are held, as when the same log is analysed again; a run that shares less than
// half of the first HELD_PROBE stops there. Only the templates marked are known to be held; the others may
// still be.
std::expected<std::vector<bool>, std::string> held_templates(sqlite3* db, std::span<const Template> templates,
                                                             const HashTexts& hashes) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_hash(templates.size());
  for (std::size_t i = 0; i < by_hash.size(); ++i) by_hash[i] = {templates[i].hash, static_cast<std::uint32_t>(i)};
  // The first HELD_PROBE in order first; the rest only once the probe says to go on.
  const auto probe_end = by_hash.begin() + static_cast<std::ptrdiff_t>(std::min(HELD_PROBE, by_hash.size()));
  std::nth_element(by_hash.begin(), probe_end, by_hash.end());
  std::sort(by_hash.begin(), probe_end);

  std::vector<bool> held(templates.size());
  STORE_TRY(stored, Statement::prepare(db, SQL_STORED_HASHES_FROM));
  std::optional<std::string_view> row;  // the query's current row
  std::size_t found = 0;
  for (std::size_t n = 0; n < by_hash.size(); ++n) {
    if (n == HELD_PROBE) {
      if (found < HELD_PROBE / 2) break;
      std::sort(probe_end, by_hash.end());
    }
    const std::string_view hash = hashes[by_hash[n].second];
    for (int steps = 0; row && *row < hash && steps < HELD_STEPS; ++steps) {
      STORE_TRY(more, stored.step());
      if (!more) return held;  // no stored hash from here on
      row = stored.sort_text(0);
    }
    if (!row || *row < hash) {
      stored.reset();
      stored.bind(1, hash);
      STORE_TRY(more, stored.step());
      if (!more) return held;
      row = stored.sort_text(0);
    }
    if (*row == hash) {
      held[by_hash[n].second] = true;
      ++found;
    }
  }
  return held;
}

// The page cache a save may fill before SQLite writes pages out in the middle of the transaction: the run's
// new rows plus the index pages its inserts touch. With SQLite's default of 2 MiB a large run was spilled
// and read back page by page. Pages are allocated only when used, so a small run costs no more.
constexpr std::int64_t SAVE_CACHE_BASE_KIB = 128 * 1024;
// Stored bytes per template besides its texts: the hash in four places (the template row, its index, the
// event row, the events' index) and the event row's numbers, with SQLite's record and cell headers.
constexpr std::int64_t SAVE_BYTES_PER_TEMPLATE = 160;

// Connection settings for the length of one save, restored once its transaction has ended (foreign_keys
// cannot change inside a transaction, so this is declared before the transaction's guard):
// - the page cache sized to the run (above);
// - no foreign-key checks: every event's template row is inserted or found just before it and its run row
//   first, under the same write lock, so the checks cannot fail and only cost a look-up per row.
class SaveSettings {
 public:
  SaveSettings(sqlite3* db, std::int64_t cache_kib) : db_(db) {
    if (auto stmt = Statement::prepare(db_, "PRAGMA cache_size"); stmt && stmt->step().value_or(false)) {
      cache_size_ = stmt->int64(0).value_or(0);
    }
    if (cache_size_ != 0) exec(db_, ("PRAGMA cache_size = " + std::to_string(-cache_kib)).c_str());
    exec(db_, "PRAGMA foreign_keys = OFF");
  }
  ~SaveSettings() {
    exec(db_, "PRAGMA foreign_keys = ON");
    if (cache_size_ != 0) exec(db_, ("PRAGMA cache_size = " + std::to_string(cache_size_)).c_str());
  }
  SaveSettings(const SaveSettings&) = delete;
  SaveSettings& operator=(const SaveSettings&) = delete;

 private:
  sqlite3* db_;
  std::int64_t cache_size_ = 0;  // as SQLite reports it: pages when positive, KiB when negative
};

// Sums saturate: a clamped total stays readable, whereas a wrapped one would silently lie.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

std::int64_t seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::expected<RunRow, std::string> run_summary_from_row(const Statement& row) {
  STORE_TRY(id, row.int64(0));
  STORE_TRY(created_at, row.int64(1));
  STORE_TRY(label, row.text(2));
  STORE_TRY(format, row.optional_text(3));
  STORE_TRY(loader, row.optional_text(4));
  STORE_TRY(mc_version, row.optional_text(5));
  STORE_TRY(event_count, row.uint32(6));
  STORE_TRY(fatal_count, row.uint32(7));
  STORE_TRY(error_count, row.uint32(8));
  STORE_TRY(warn_count, row.uint32(9));
  return RunRow{
      .id = id,
      .created_at = created_at,
      .label = std::move(label),
      .format = format ? parse_log_format_name(*format) : std::nullopt,
      .loader = loader ? parse_loader_owned(std::move(*loader)) : Loader::none,
      .mc_version = std::move(mc_version),
      .event_count = event_count,
      .fatal_count = fatal_count,
      .error_count = error_count,
      .warn_count = warn_count,
  };
}

std::expected<TemplateRow, std::string> template_from_row(const Statement& row) {
  STORE_TRY(hash, row.text(0));
  STORE_TRY(sample, row.text(1));
  STORE_TRY(count, row.uint32(2));
  STORE_TRY(level, row.optional_text(3));
  STORE_TRY(attributed_mod, row.optional_text(4));
  STORE_TRY(first_seen, row.uint32(5));
  STORE_TRY(last_seen, row.uint32(6));
  return TemplateRow{
      .template_hash = std::move(hash),
      .sample = std::move(sample),
      .count = count,
      .level = level ? parse_level_name(*level) : LogLevel::none,
      .attributed_mod = std::move(attributed_mod),
      .first_seen = first_seen,
      .last_seen = last_seen,
  };
}

std::expected<Finding, std::string> finding_from_row(const Statement& row) {
  STORE_TRY(id, row.text(0));
  STORE_TRY(confidence, row.text(1));
  STORE_TRY(severity, row.text(2));
  STORE_TRY(event_count, row.uint32(3));
  STORE_TRY(attributed_mod, row.optional_text(4));
  STORE_TRY(title_en, row.text(5));
  STORE_TRY(title_de, row.optional_text(6));
  STORE_TRY(recommendation_en, row.optional_text(7));
  STORE_TRY(recommendation_de, row.optional_text(8));
  Finding finding;
  finding.id = std::move(id);
  // Unknown texts read back as the defaults below, never as an error.
  finding.confidence = confidence == "heuristic" ? Confidence::heuristic : Confidence::confirmed;
  finding.severity = severity == "fatal"        ? FindingSeverity::fatal
                     : severity == "unverified" ? FindingSeverity::unverified
                                                : FindingSeverity::conflict;
  finding.title_en = std::move(title_en);
  finding.title_de = std::move(title_de);
  finding.recommendation_en = std::move(recommendation_en);
  finding.recommendation_de = std::move(recommendation_de);
  finding.event_count = event_count;
  finding.attributed_mod = std::move(attributed_mod);
  return finding;
}

// Steps a bound query to its end and maps every row; the first unreadable row fails the whole call.
template <typename Row, typename Mapper>
std::expected<std::vector<Row>, std::string> query_rows(Statement& stmt, Mapper map) {
  std::vector<Row> rows;
  while (true) {
    STORE_TRY(has_row, stmt.step());
    if (!has_row) return rows;
    STORE_TRY(row, map(stmt));
    rows.push_back(std::move(row));
  }
}

std::expected<std::int64_t, std::string> read_user_version(sqlite3* db) {
  STORE_TRY(stmt, Statement::prepare(db, "PRAGMA user_version"));
  STORE_TRY(has_row, stmt.step());
  if (!has_row) return std::int64_t{0};
  return stmt.int64(0);
}

std::string newer_schema_text(std::int64_t version) {
  return "database schema v" + std::to_string(version) + " is newer than supported v" +
         std::to_string(SCHEMA_VERSION);
}

}  // namespace

std::string store_error_text(sqlite3* db) {
  const char* message = db ? sqlite3_errmsg(db) : nullptr;
  return message ? message : "out of memory";
}

std::optional<LogFormat> parse_log_format_name(std::string_view text) {
  for (LogFormat format : {LogFormat::log4j_modern, LogFormat::log4j_timestamped, LogFormat::crash_report,
                           LogFormat::generic}) {
    if (format_text(format) == text) return format;
  }
  return std::nullopt;
}

Loader parse_loader_name(std::string_view text) {
  for (Loader loader : {Loader::vanilla, Loader::forge, Loader::neoforge, Loader::fabric, Loader::quilt}) {
    if (loader_text(loader) == text) return loader;
  }
  return Loader::none;
}

Loader parse_loader_owned(std::string text) { return parse_loader_name(text); }

// ---- Opening and migration -------------------------------------------------------------------------------

std::expected<HistoryStore, std::string> HistoryStore::open(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) return std::unexpected("database path contains a NUL character");
  if (!is_valid_utf8(text)) return std::unexpected("database path is not valid UTF-8");

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(text.c_str(), &db, OPEN_FLAGS, nullptr) != SQLITE_OK) {
    std::string error = store_error_text(db) + ": " + text;
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  HistoryStore store(db);
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS) != SQLITE_OK) return std::unexpected(store_error_text(db));
  return migrate(std::move(store));
}

std::expected<HistoryStore, std::string> HistoryStore::migrate(HistoryStore store) {
  // Per connection, not per file: without it the cascades of delete_run would not run.
  if (auto on = exec(store.db_, "PRAGMA foreign_keys = ON"); !on) return std::unexpected(std::move(on.error()));
  // Also per connection: deleted rows are overwritten, so a deleted run's texts do not stay in the file.
  if (auto on = exec(store.db_, "PRAGMA secure_delete = ON"); !on) return std::unexpected(std::move(on.error()));

  STORE_TRY(version, read_user_version(store.db_));
  if (version > SCHEMA_VERSION) return std::unexpected(newer_schema_text(version));
  if (version == SCHEMA_VERSION) return store;

  // A new or unversioned file: take the write lock, then look again. Of several first opens at once, one
  // creates the schema and the others wait for it and find version 1, instead of creating the tables twice.
  if (auto begun = exec(store.db_, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  TransactionGuard guard(store.db_);
  STORE_TRY(locked_version, read_user_version(store.db_));
  if (locked_version > SCHEMA_VERSION) return std::unexpected(newer_schema_text(locked_version));
  if (locked_version == 0) {
    if (auto created = exec(store.db_, SCHEMA_V1); !created) return std::unexpected(std::move(created.error()));
  } else if (locked_version < 0) {
    if (auto set = exec(store.db_, "PRAGMA user_version = 1"); !set) return std::unexpected(std::move(set.error()));
  }
  if (auto committed = exec(store.db_, "COMMIT"); !committed) return std::unexpected(std::move(committed.error()));
  guard.committed();
  return store;
}

HistoryStore::HistoryStore(HistoryStore&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

HistoryStore& HistoryStore::operator=(HistoryStore&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

HistoryStore::~HistoryStore() { sqlite3_close_v2(db_); }

// ---- Runs --------------------------------------------------------------------------------------------------

// Cost: one transaction and one commit per run; look-ups of the templates in the order of their hashes (see
// held_templates), an insert per batch of the templates the store lacks and one per batch of the events, both
// in the run's order (so the row ids are those of one insert per row), one per finding (bench/store guards
// this).
std::expected<std::int64_t, std::string> HistoryStore::save_run(const ParsedRun& run, std::string_view label,
                                                                std::span<const Template> templates,
                                                                std::span<const Finding> findings) {
  std::uint32_t event_count = 0, fatal_count = 0, error_count = 0, warn_count = 0;
  std::int64_t stored_bytes = 0;
  for (const Template& t : templates) {
    stored_bytes += static_cast<std::int64_t>(std::min(t.sample.size(), STORED_SAMPLE_MAX) +
                                              (t.attributed_mod ? t.attributed_mod->size() : 0)) +
                    SAVE_BYTES_PER_TEMPLATE;
    event_count = add_saturating(event_count, t.count);
    if (t.level == LogLevel::fatal) fatal_count = add_saturating(fatal_count, t.count);
    if (t.level == LogLevel::error) error_count = add_saturating(error_count, t.count);
    if (t.level == LogLevel::warn) warn_count = add_saturating(warn_count, t.count);
  }
  const std::int64_t created_at = seconds_now();

  STORE_TRY(insert_run, Statement::prepare(db_, SQL_INSERT_RUN));
  STORE_TRY(insert_finding, Statement::prepare(db_, SQL_INSERT_FINDING));

  SaveSettings settings(db_, SAVE_CACHE_BASE_KIB + stored_bytes / 1024);
  if (auto begun = exec(db_, "BEGIN DEFERRED"); !begun) return std::unexpected(std::move(begun.error()));
  TransactionGuard guard(db_);

  insert_run.bind(1, created_at);
  insert_run.bind(2, label);
  insert_run.bind(3, format_text(run.format));
  insert_run.bind(4, loader_text(run.loader));
  insert_run.bind(5, view(run.mc_version));
  insert_run.bind(6, std::int64_t{event_count});
  insert_run.bind(7, std::int64_t{fatal_count});
  insert_run.bind(8, std::int64_t{error_count});
  insert_run.bind(9, std::int64_t{warn_count});
  if (auto done = insert_run.run(); !done) return std::unexpected(std::move(done.error()));
  const std::int64_t run_id = sqlite3_last_insert_rowid(db_);

  const HashTexts hashes(templates);

  // Under the write lock (the run's row is in), so what is held cannot change before the inserts. The templates
  // the store lacks go in the run's order, so their row ids are those of one insert per template; "OR
  // IGNORE" keeps a held one that was not looked up, or one repeated in the run, as it is.
  STORE_TRY(held, held_templates(db_, templates, hashes));
  std::vector<std::uint32_t> missing;
  missing.reserve(templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    if (!held[i]) missing.push_back(static_cast<std::uint32_t>(i));
  }
  const auto bind_template = [&](Statement& rows, int first, std::size_t n) {
    const std::uint32_t i = missing[n];
    const std::string_view sample = templates[i].sample;
    rows.bind(first + 1, hashes[i]);
    rows.bind(first + 2, sample.substr(0, floor_char_boundary(sample, STORED_SAMPLE_MAX)));
  };
  if (auto done = insert_in_batches(db_, SQL_INSERT_TEMPLATES, TEMPLATE_COLUMNS, missing.size(), bind_template);
      !done) {
    return std::unexpected(std::move(done.error()));
  }

  const auto bind_event = [&](Statement& rows, int first, std::size_t i) {
    const Template& t = templates[i];
    rows.bind(first + 1, run_id);
    rows.bind(first + 2, hashes[i]);
    rows.bind(first + 3, std::int64_t{t.count});
    rows.bind(first + 4, level_text(t.level));
    rows.bind(first + 5, view(t.attributed_mod));
    rows.bind(first + 6, std::int64_t{t.first_seen});
    rows.bind(first + 7, std::int64_t{t.last_seen});
  };
  if (auto done = insert_in_batches(db_, SQL_INSERT_EVENTS, EVENT_COLUMNS, templates.size(), bind_event); !done) {
    return std::unexpected(std::move(done.error()));
  }

  for (const Finding& f : findings) {
    insert_finding.bind(1, run_id);
    insert_finding.bind(2, std::string_view(f.id));
    insert_finding.bind(3, confidence_text(f.confidence));
    insert_finding.bind(4, finding_severity_text(f.severity));
    insert_finding.bind(5, std::int64_t{f.event_count});
    insert_finding.bind(6, view(f.attributed_mod));
    insert_finding.bind(7, std::string_view(f.title_en));
    insert_finding.bind(8, view(f.title_de));
    insert_finding.bind(9, view(f.recommendation_en));
    insert_finding.bind(10, view(f.recommendation_de));
    if (auto done = insert_finding.run(); !done) return std::unexpected(std::move(done.error()));
  }

  if (auto committed = exec(db_, "COMMIT"); !committed) return std::unexpected(std::move(committed.error()));
  guard.committed();
  return run_id;
}

std::expected<std::vector<RunRow>, std::string> HistoryStore::list_runs() {
  STORE_TRY(stmt, Statement::prepare(db_, SQL_LIST_RUNS));
  return query_rows<RunRow>(stmt, run_summary_from_row);
}

std::expected<std::optional<StoredRunRecord>, std::string> HistoryStore::load_run(std::int64_t id) {
  StoredRunRecord record;
  {
    STORE_TRY(stmt, Statement::prepare(db_, SQL_LOAD_RUN));
    stmt.bind(1, id);
    STORE_TRY(has_row, stmt.step());
    if (!has_row) return std::optional<StoredRunRecord>();
    STORE_TRY(summary, run_summary_from_row(stmt));
    record.summary = std::move(summary);
  }
  {
    STORE_TRY(stmt, Statement::prepare(db_, SQL_LOAD_TEMPLATES));
    stmt.bind(1, id);
    STORE_TRY(rows, query_rows<TemplateRow>(stmt, template_from_row));
    record.templates = std::move(rows);
  }
  {
    STORE_TRY(stmt, Statement::prepare(db_, SQL_LOAD_FINDINGS));
    stmt.bind(1, id);
    STORE_TRY(rows, query_rows<Finding>(stmt, finding_from_row));
    record.findings = std::move(rows);
  }
  return std::optional<StoredRunRecord>(std::move(record));
}

// The run's events and findings go by the cascades; its samples go with the templates no other run uses,
// in the same transaction, so a failure leaves the run whole.
std::expected<bool, std::string> HistoryStore::delete_run(std::int64_t id) {
  STORE_TRY(delete_run, Statement::prepare(db_, SQL_DELETE_RUN));
  STORE_TRY(delete_unused, Statement::prepare(db_, SQL_DELETE_UNUSED_TEMPLATES));
  if (auto begun = exec(db_, "BEGIN IMMEDIATE"); !begun) return std::unexpected(std::move(begun.error()));
  TransactionGuard guard(db_);
  delete_run.bind(1, id);
  if (auto done = delete_run.run(); !done) return std::unexpected(std::move(done.error()));
  const bool deleted = sqlite3_changes64(db_) > 0;
  if (deleted) {
    if (auto done = delete_unused.run(); !done) return std::unexpected(std::move(done.error()));
  }
  if (auto committed = exec(db_, "COMMIT"); !committed) return std::unexpected(std::move(committed.error()));
  guard.committed();
  return deleted;
}

std::expected<RunComparison, std::string> HistoryStore::compare_runs(std::int64_t base_id, std::int64_t target_id) {
  auto base = load_run(base_id);
  if (!base) return std::unexpected(std::move(base.error()));
  if (!*base) return std::unexpected("base run " + std::to_string(base_id) + " not found");
  auto target = load_run(target_id);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) return std::unexpected("target run " + std::to_string(target_id) + " not found");

  TemplateDeltas deltas = compare_templates((*base)->templates, (*target)->templates);
  return RunComparison{
      .base = std::move((*base)->summary),
      .target = std::move((*target)->summary),
      .added = std::move(deltas.added),
      .removed = std::move(deltas.removed),
      .changed = std::move(deltas.changed),
  };
}

}  // namespace nuvrel
