// Shared by the history suites: a temporary folder, builders for small runs, and direct SQL on a history file
// through a connection of its own (to look at rows and to change stored values behind the store's back).
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "logcore/findings.h"
#include "logcore/fingerprint.h"
#include "logcore/rules.h"
#include "logcore/run.h"
#include "logcore/store.h"

namespace nuvrel {
namespace testing_support {

// Owns one uniquely named folder and deletes it with its content at the end of its life. Use one
// object per folder: a copy would hold the same path, and the first destructor to run would delete
// the folder for both.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvrel-history-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so the final name can be read from
    // pattern only after this call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken away write access, which would stop the removal, so the owner's rights
    // come back first. Errors are swallowed because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path db() const { return path_ / "history.db"; }

 private:
  std::filesystem::path path_;
};

inline Template make_template(std::uint64_t hash, std::string sample, std::uint32_t count, LogLevel level,
                              std::optional<std::string> mod = std::nullopt, std::uint32_t first = 1,
                              std::uint32_t last = 1) {
  Template t;
  t.hash = hash;
  t.sample = std::move(sample);
  t.count = count;
  t.level = level;
  t.attributed_mod = std::move(mod);
  t.first_seen = first;
  t.last_seen = last;
  return t;
}

inline Finding make_finding(std::string id, FindingSeverity severity, std::uint32_t events,
                            Confidence confidence = Confidence::confirmed) {
  Finding f;
  // Copied, not moved, because the title below still reads id.
  f.id = id;
  f.severity = severity;
  f.confidence = confidence;
  f.title_en = "Title of " + id;
  f.event_count = events;
  return f;
}

inline ParsedRun make_run(LogFormat format, Loader loader, std::optional<std::string> mc_version) {
  ParsedRun run;
  run.format = format;
  run.loader = loader;
  run.mc_version = std::move(mc_version);
  return run;
}

// Runs `sql` on the file through a connection of its own; rows come back with their values as text
// ("NULL" for null) joined by "|".
inline std::vector<std::string> query(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::vector<std::string> rows;
  // SQLITE_OPEN_CREATE means that querying a missing file creates it. A failed open can still
  // leave a handle, which supplies the message and has to be closed.
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db << ": " << sqlite3_errmsg(conn);
    sqlite3_close(conn);
    return rows;
  }
  // Called by SQLite once per row; a lambda without captures converts to the C callback, so the
  // vector arrives through the void pointer. A row of 1, null and x becomes "1|NULL|x". Returning
  // anything but 0 would stop the query.
  auto collect = [](void* out, int n, char** values, char**) {
    std::string row;
    for (int i = 0; i < n; ++i) row += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(row);
    return 0;
  };
  char* error = nullptr;
  if (sqlite3_exec(conn, sql.c_str(), collect, &rows, &error) != SQLITE_OK) {
    // Rows collected before the error are still returned.
    ADD_FAILURE() << sql << ": " << (error ? error : "?");
  }
  // The message is allocated by SQLite and must be released by it; null is accepted.
  sqlite3_free(error);
  sqlite3_close(conn);
  return rows;
}

// Gives the whole first row, so several columns stay joined by "|". No row and an empty text both
// give "".
inline std::string scalar(const std::filesystem::path& db, const std::string& sql) {
  auto rows = query(db, sql);
  return rows.empty() ? "" : rows.front();
}

// A file that cannot be opened reads as empty.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Throws instead of recording a failure, since a test cannot go on without a store.
inline HistoryStore open_store(const std::filesystem::path& db) {
  auto store = HistoryStore::open(db);
  if (!store) throw std::runtime_error("open failed: " + store.error());
  return std::move(*store);
}

}  // namespace testing_support
}  // namespace nuvrel
