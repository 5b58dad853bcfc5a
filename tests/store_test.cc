/*
 * Exercises HistoryStore on real SQLite files in temporary folders and checks the outcome twice:
 * through the store's own calls and through separate SQL queries or a comparison of the file's raw
 * bytes. For crashes, a forked child runs the store on top of a wrapping VFS that freezes after a
 * chosen write; the parent kills it, reopens the file and compares it with a snapshot taken
 * before. The wrapper works through namespace-level state that is set up in the child after the
 * fork, so the parent's own connections keep the normal VFS. Stores opened in the parent must be
 * closed before such a child starts.
 */
#include "logcore/store.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history_fixture.h"

namespace nuvrel {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// ---- Kill points ----------------------------------------------------------------------------------------
//
// A child process runs a store operation through a VFS that passes every call on to the real one, but after
// its k-th write (to the database or its journal) tells the parent and stops; the parent then kills it. A
// sweep over k shows what a crash at each write leaves behind.

namespace killpoint {

// The VFS that was the default before install() ran; every wrapper below hands its call on to it
// or to a file it opened.
sqlite3_vfs* real_vfs = nullptr;
// Kept at namespace level because SQLite stores the pointer given at registration, not a copy, so
// the object must outlive every connection.
sqlite3_vfs vfs;
// One method table shared by all wrapped files; x_open points each file at it.
sqlite3_io_methods methods;
// Counts down over all files together, database and journal alike. Zero means no stop is pending.
int writes_left = 0;
// Write end of the child's pipe, on which the k-th write is reported.
int signal_fd = -1;

// A wrapped file is an 8-byte header holding the method pointer, followed directly by the real
// VFS's own file object. Stepping over the header gives the pointer the real methods expect.
sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + 8); }
// The offset in inner() and the size set in install() both rely on this header size; on a platform
// with another pointer size the build stops here instead of corrupting memory.
static_assert(sizeof(sqlite3_file) == 8);

// The header owns nothing, so closing the real file is all there is to release.
int x_close(sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); }
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return inner(f)->pMethods->xRead(inner(f), buf, n, off);
}
// The real write comes first, so when the child stops, the k-th write has already reached the file
// and the next one has not begun.
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  const int rc = inner(f)->pMethods->xWrite(inner(f), buf, n, off);
  // With k = 2 the first write takes the counter from 2 to 1 and passes, the second takes it to 0
  // and stops. The first test keeps a counter that is already 0 from running below zero.
  if (writes_left > 0 && --writes_left == 0) {
    (void)!::write(signal_fd, "k", 1);
    // pause() returns after a handled signal, hence the loop. SQLite never gets control back, so
    // it can neither roll back nor tidy its journal before the kill.
    for (;;) pause();
  }
  return rc;
}
// Truncating, syncing and locking are passed on uncounted: a kill point lies after a write, not
// between a write and the sync that follows it.
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return inner(f)->pMethods->xTruncate(inner(f), size); }
int x_sync(sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return inner(f)->pMethods->xFileSize(inner(f), size); }
int x_lock(sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); }
int x_unlock(sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return inner(f)->pMethods->xCheckReservedLock(inner(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return inner(f)->pMethods->xFileControl(inner(f), op, arg); }
int x_sector_size(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int x_device(sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); }
// The shared-memory and fetch entries have to exist because the method table declares version 3,
// which tells SQLite it may call them.
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return inner(f)->pMethods->xShmUnmap(inner(f), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return inner(f)->pMethods->xFetch(inner(f), off, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return inner(f)->pMethods->xUnfetch(inner(f), off, p); }

// SQLite allocates szOsFile bytes for f, enough for the header and the real file object behind it,
// so the real open can build its file in place.
int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  const int rc = real_vfs->xOpen(real_vfs, name, inner(f), flags, out_flags);
  // SQLite calls xClose on any file whose method pointer is set, even after a failed open. The
  // header therefore gets its table only if the real open set one; otherwise x_close would follow
  // a null pointer.
  f->pMethods = inner(f)->pMethods ? &methods : nullptr;
  return rc;
}
// The real VFS is passed its own object rather than the wrapper, here and in the two functions
// below.
int x_delete(sqlite3_vfs*, const char* name, int sync) { return real_vfs->xDelete(real_vfs, name, sync); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return real_vfs->xFullPathname(real_vfs, name, n, out);
}

// Called in the child only: from here on every connection goes through the counting VFS.
void install(int stop_after_write, int fd) {
  // Set before the VFS is registered, so the very first write of the first connection is counted.
  writes_left = stop_after_write;
  signal_fd = fd;
  // Must come before the registration below: afterwards the default would be the wrapper itself,
  // and x_open would call itself without end.
  real_vfs = sqlite3_vfs_find(nullptr);
  // Filled by position, so the order must match sqlite3_io_methods exactly; the leading 3 is the
  // interface version.
  methods = sqlite3_io_methods{3,         x_close,     x_read,        x_write,         x_truncate,
                               x_sync,    x_file_size, x_lock,        x_unlock,        x_check_reserved,
                               x_file_control, x_sector_size, x_device, x_shm_map,     x_shm_lock,
                               x_shm_barrier,  x_shm_unmap,   x_fetch,  x_unfetch};
  // Starting from a copy keeps the path limit, the application data and every function that is not
  // replaced below.
  vfs = *real_vfs;
  vfs.zName = "killpoint";
  // The copied link belongs to the real VFS's place in SQLite's list; registration sets the
  // wrapper's own.
  vfs.pNext = nullptr;
  // Room for the header in front of the real file object. Without the extra 8 bytes the real VFS
  // would write past the allocation.
  vfs.szOsFile = 8 + real_vfs->szOsFile;
  vfs.xOpen = x_open;
  vfs.xDelete = x_delete;
  vfs.xAccess = x_access;
  vfs.xFullPathname = x_full_pathname;
  // The second argument makes this the default VFS, so HistoryStore::open is caught without
  // knowing about it.
  sqlite3_vfs_register(&vfs, 1);
}

// The result finished means the work needed fewer than k writes, which is how a sweep over k
// learns that it has covered them all.
enum class Outcome { killed, finished };

// Runs `work` in a child that stops after its k-th write and is then killed (or finishes first).
// The parent must hold no open connection to the file while this runs.
Outcome run_until_write(int k, const std::function<void()>& work) {
  // The child sends one byte: k when it stopped at its k-th write, d when the work came to its
  // end.
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The child's copy of the globals is changed; the parent's memory, and with it the parent's
    // default VFS, stays as it was.
    install(k, fds[1]);
    // Does not return if the k-th write is reached, so the d below is sent only when the work ran
    // through.
    work();
    (void)!::write(fds[1], "d", 1);
    // Leaves without running exit handlers or flushing buffers inherited from the parent, which
    // would otherwise act a second time in the child.
    _exit(0);
  }
  // The parent has to drop its own write end: while it is open, the read below would wait forever
  // for a child that died without writing.
  close(fds[1]);
  char what = 0;
  // Blocks until the child has reported or ended; an end without a byte reads as 0 and leaves got
  // false.
  const bool got = read(fds[0], &what, 1) == 1;
  close(fds[0]);
  // SIGKILL cannot be caught, so the stopped child gets no chance to clean up and the file stays
  // as the last write left it.
  if (got && what == 'k') kill(child, SIGKILL);
  int status = 0;
  // After this the child's descriptors and file locks are gone, so the parent can open the
  // database at once. It also runs before the throw below, so no zombie remains.
  waitpid(child, &status, 0);
  if (!got) throw std::runtime_error("child ended without a word");
  return what == 'k' ? Outcome::killed : Outcome::finished;
}

}  // namespace killpoint

// Runs `work` as an unprivileged user when the tests run as root (file permissions do not bind root);
// the text it returns comes back through a pipe.
std::string run_unprivileged(const std::function<std::string()>& work) {
  // Without root the permissions already bind this process, and the work runs in place without a
  // fork.
  if (geteuid() != 0) return work();
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // The group has to be given up first: once the user id is no longer root, setgid would be
    // refused. If either step fails, the returned text makes the caller's comparison fail instead
    // of running the work as root.
    std::string text = (setgid(65534) == 0 && setuid(65534) == 0) ? work() : std::string("setuid failed");
    (void)!::write(fds[1], text.data(), text.size());
    _exit(0);
  }
  // As long as the parent held a write end, the loop below would never see the end of the pipe.
  close(fds[1]);
  std::string text;
  char buf[512];
  // A pipe may deliver the text in pieces, so they are collected until read returns 0, which
  // happens once the child has exited.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// Gives a single string in the order runs, templates, events, findings: 1|2|2|1 is one run, two
// templates, two events and one finding.
std::vector<std::string> row_counts(const fs::path& db) {
  return query(db,
               "SELECT (SELECT count(*) FROM runs), (SELECT count(*) FROM templates), "
               "(SELECT count(*) FROM events), (SELECT count(*) FROM findings)");
}

// ---- Opening and migration --------------------------------------------------------------------------------

TEST(HistoryOpen, NewFileGetsTheWholeSchema) {
  TempDir dir;
  // The opened store is a temporary that is gone at the end of this statement, so the queries
  // below look at a closed file.
  ASSERT_TRUE(HistoryStore::open(dir.db()).has_value());

  EXPECT_EQ(scalar(dir.db(), "PRAGMA user_version"), "1");
  // Names starting with sqlite_ are SQLite's own, such as the sequence table that AUTOINCREMENT
  // brings and the automatic index of a text primary key.
  EXPECT_EQ(query(dir.db(), "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"table|events", "table|findings", "index|idx_events_run",
                                      "index|idx_events_template", "index|idx_findings_run", "table|runs",
                                      "table|templates"}));
  // name, declared type, not null, default, primary key; then the references.
  struct Case {
    const char* table;
    std::vector<std::string> columns;
    std::vector<std::string> references;
  };
  const Case cases[] = {
      {"runs",
       {"id|INTEGER|0|NULL|1", "created_at|INTEGER|1|NULL|0", "label|TEXT|1|NULL|0", "source_format|TEXT|0|NULL|0",
        "loader|TEXT|0|NULL|0", "mc_version|TEXT|0|NULL|0", "event_count|INTEGER|1|0|0",
        "fatal_count|INTEGER|1|0|0", "error_count|INTEGER|1|0|0", "warn_count|INTEGER|1|0|0"},
       {}},
      {"templates", {"template_hash|TEXT|0|NULL|1", "sample|TEXT|1|NULL|0"}, {}},
      {"events",
       {"id|INTEGER|0|NULL|1", "run_id|INTEGER|1|NULL|0", "template_hash|TEXT|1|NULL|0", "count|INTEGER|1|NULL|0",
        "level|TEXT|0|NULL|0", "attributed_mod|TEXT|0|NULL|0", "first_seen|INTEGER|1|NULL|0",
        "last_seen|INTEGER|1|NULL|0"},
       {"templates|template_hash|template_hash|NO ACTION", "runs|run_id|id|CASCADE"}},
      {"findings",
       {"id|INTEGER|0|NULL|1", "run_id|INTEGER|1|NULL|0", "finding_id|TEXT|1|NULL|0", "confidence|TEXT|1|NULL|0",
        "severity|TEXT|1|NULL|0", "event_count|INTEGER|1|NULL|0", "attributed_mod|TEXT|0|NULL|0",
        "title_en|TEXT|1|NULL|0", "title_de|TEXT|0|NULL|0", "recommendation_en|TEXT|0|NULL|0",
        "recommendation_de|TEXT|0|NULL|0"},
       {"runs|run_id|id|CASCADE"}},
  };
  for (const Case& c : cases) {
    // The column name notnull is quoted because it is also an SQL keyword; the same holds for
    // table, from and to in the query below.
    EXPECT_EQ(query(dir.db(), std::string("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('") +
                                  c.table + "')"),
              c.columns)
        << c.table;
    EXPECT_EQ(query(dir.db(), std::string("SELECT \"table\", \"from\", \"to\", on_delete FROM "
                                          "pragma_foreign_key_list('") +
                                  c.table + "')"),
              c.references)
        << c.table;
  }
  // The column listing does not show AUTOINCREMENT, so it is looked for in the stored CREATE
  // statement. It is what keeps the id of a deleted run from being given out again.
  EXPECT_EQ(scalar(dir.db(), "SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name = 'runs'"), "1");
}

TEST(HistoryOpen, ReopeningAVersionOneFileWritesNothing) {
  TempDir dir;
  {
    // The inner block closes the store before the bytes are read, so the comparison covers only
    // what the second open does.
    HistoryStore store = open_store(dir.db());
    ASSERT_TRUE(store.save_run(make_run(LogFormat::generic, Loader::none, {}), "a.log", {}, {}));
  }
  const std::string before = file_bytes(dir.db());
  ASSERT_TRUE(HistoryStore::open(dir.db()).has_value());
  // Comparing bytes also catches a write that leaves all rows equal, since a committed change
  // moves the change counter in SQLite's file header.
  EXPECT_EQ(file_bytes(dir.db()), before);
}

TEST(HistoryOpen, RefusedFilesGiveOneLineAndStayUnchanged) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> prepare;  // builds the file before the open
    std::string error;
  };
  // Builds a preparation step that runs the SQL over a plain connection, without the store's own
  // set-up. It captures only the pointer, which is fine for the string literals used here.
  auto raw = [](const char* sql) {
    return [sql](const fs::path& db) {
      sqlite3* conn = nullptr;
      sqlite3_open(db.c_str(), &conn);
      sqlite3_exec(conn, sql, nullptr, nullptr, nullptr);
      sqlite3_close(conn);
    };
  };
  // The last case has version 0, so the open takes it for a new file and tries to create the
  // tables; the clash with the existing one must undo the whole attempt. 2147483647 is the largest
  // value the signed 32-bit user_version can hold.
  const Case cases[] = {
      {"not a database",
       [](const fs::path& db) { std::ofstream(db) << std::string(4096, 'x') << "not a history file\n"; },
       "file is not a database"},
      {"newer schema", raw("PRAGMA user_version = 2"), "database schema v2 is newer than supported v1"},
      {"much newer schema", raw("PRAGMA user_version = 2147483647"),
       "database schema v2147483647 is newer than supported v1"},
      {"tables without version", raw("CREATE TABLE runs (id INTEGER)"), "table runs already exists"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    c.prepare(dir.db());
    const std::string before = file_bytes(dir.db());
    auto store = HistoryStore::open(dir.db());
    ASSERT_FALSE(store.has_value()) << c.label;
    EXPECT_EQ(store.error(), c.error) << c.label;
    EXPECT_EQ(file_bytes(dir.db()), before) << c.label;
    // A leftover journal would mean the refused open had not finished its rollback.
    EXPECT_FALSE(fs::exists(dir.path() / "history.db-journal")) << c.label;
  }
}

TEST(HistoryOpen, UnusablePathsGiveOneLineAndCreateNothing) {
  TempDir dir;
  // The folder itself does not exist, so this covers a missing parent rather than a missing file.
  const fs::path missing = dir.path() / "missing" / "history.db";
  const fs::path read_only = dir.path() / "read-only";
  fs::create_directory(read_only);
  // The unprivileged user needs search permission on the outer folder; without it the read-only
  // case would fail there and not at the folder under test.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                 fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);

  struct Case {
    const char* label;
    std::string path;
    std::string error;
  };
  // The explicit length 7 keeps the bytes after the NUL, where a plain literal would end at it.
  // Both malformed paths are refused with messages about the path itself, not with SQLite's open
  // error.
  const Case cases[] = {
      {"missing folder", missing.string(), "unable to open database file: " + missing.string()},
      {"read-only folder", (read_only / "history.db").string(),
       "unable to open database file: " + (read_only / "history.db").string()},
      {"NUL in the path", dir.path().string() + std::string("/a\0b.db", 7), "database path contains a NUL character"},
      {"not UTF-8", dir.path().string() + "/\xff.db", "database path is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // Under root this runs in a child, where a failed expectation would be lost, so the work only
    // returns a text and the parent does the checking.
    const std::string error = run_unprivileged([&] {
      auto store = HistoryStore::open(fs::path(c.path));
      return store ? std::string("opened") : store.error();
    });
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.label;
  }
  // Opening must not create the missing parent folder as a side effect.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_TRUE(fs::is_empty(read_only));
}

TEST(HistoryOpen, ExistingFileInReadOnlyFolderRefusesToSaveAndStaysUnchanged) {
  TempDir dir;
  const fs::path folder = dir.path() / "data";
  fs::create_directory(folder);
  { open_store(folder / "history.db"); }
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  // The file is writable for everyone, so the refusal can only come from the folder, in which
  // SQLite cannot create its journal.
  fs::permissions(folder / "history.db", fs::perms::all);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  const std::string before = file_bytes(folder / "history.db");

  // The prefix tells at which step it failed: opening has to work, since a version-1 file needs no
  // write, and only the save may be refused.
  const std::string result = run_unprivileged([&] {
    auto store = HistoryStore::open(folder / "history.db");
    if (!store) return "open: " + store.error();
    auto saved = store->save_run(make_run(LogFormat::generic, Loader::none, {}), "a.log", {}, {});
    return saved ? std::string("saved") : "save: " + saved.error();
  });
  EXPECT_EQ(result, "save: attempt to write a readonly database");
  EXPECT_EQ(file_bytes(folder / "history.db"), before);
}

TEST(HistoryOpen, NegativeVersionIsSetToOneWithoutCreatingTables) {
  TempDir dir;
  // A version below zero is neither new (0) nor newer than supported, so it goes down a path of
  // its own.
  query(dir.db(), "PRAGMA user_version = -1");
  auto store = HistoryStore::open(dir.db());
  ASSERT_TRUE(store.has_value()) << store.error();
  EXPECT_EQ(scalar(dir.db(), "PRAGMA user_version"), "1");
  // Tables are created for version 0 only; here just the number is raised to 1.
  EXPECT_EQ(scalar(dir.db(), "SELECT count(*) FROM sqlite_master"), "0");
  auto runs = store->list_runs();
  ASSERT_FALSE(runs.has_value());
  // The missing tables come to light at the first read, as an error value and not as an empty
  // list.
  EXPECT_EQ(runs.error(), "no such table: runs");
}

// The version is recorded in the same transaction as the tables: a crash at any write of the first open
// leaves either an empty file or a complete version-1 schema, and the next open succeeds.
TEST(HistoryOpen, CrashAtAnyWriteOfTheFirstOpenLeavesAFileThatOpens) {
  int kills = 0;
  // The loop has no fixed bound: k grows until the open needs fewer than k writes. Each round
  // takes a fresh folder, since every round has to be a first open.
  for (int k = 1;; ++k) {
    TempDir dir;
    const auto outcome = killpoint::run_until_write(k, [&] { (void)HistoryStore::open(dir.db()); });
    // This open finds whatever the killed child left; SQLite rolls back a journal that is still
    // valid before anything is read.
    auto store = HistoryStore::open(dir.db());
    ASSERT_TRUE(store.has_value()) << "killed at write " << k << ": " << store.error();
    EXPECT_EQ(scalar(dir.db(), "PRAGMA user_version"), "1") << "write " << k;
    EXPECT_EQ(scalar(dir.db(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                               "('runs', 'templates', 'events', 'findings')"),
              "4")
        << "write " << k;
    // Comes after the checks, so the round that was not interrupted is verified too.
    if (outcome == killpoint::Outcome::finished) break;
    ++kills;
  }
  // Guards the test itself: if the wrapping VFS did not see the writes, the first round would
  // finish and the sweep would pass without testing a crash.
  EXPECT_GE(kills, 2);
}

// ---- Saving and reading back --------------------------------------------------------------------------------

TEST(HistoryRuns, SavedRunReadsBackWithItsSumsAndOrders) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  // The counts add up to 2+5+4+7+3+1 = 22 events: 2 fatal, 5+1 = 6 errors and 4 warnings. Info and
  // level-less events enter the total only.
  const std::vector<Template> templates = {
      make_template(0xfedcba9876543210, "Crash\nat x", 2, LogLevel::fatal, "create", 10, 12),
      make_template(0x10, "Failed", 5, LogLevel::error, std::nullopt, 3, 90),
      make_template(0x20, "Careful", 4, LogLevel::warn),
      make_template(0x30, "Hello", 7, LogLevel::info),
      make_template(0x40, "plain", 3, LogLevel::none),
      make_template(0x50, "more failures", 1, LogLevel::error),
  };
  // Every optional field is set on this one finding, so a column that is lost or swapped shows up
  // in the comparison below.
  Finding fatal = make_finding("rule:b", FindingSeverity::fatal, 2);
  fatal.title_de = "Titel";
  fatal.recommendation_en = "Update it";
  fatal.recommendation_de = "Aktualisieren";
  fatal.attributed_mod = "create";
  fatal.first_line = 12;
  fatal.last_line = 40;
  fatal.sample_lines = {"one", "two", "three"};
  const std::vector<Finding> findings = {
      fatal,
      make_finding("rule:a", FindingSeverity::conflict, 1),
      make_finding("heuristic:x", FindingSeverity::unverified, 9, Confidence::heuristic),
      make_finding("rule:z", FindingSeverity::conflict, 5),
      make_finding("rule:c", FindingSeverity::conflict, 5),
  };
  auto id = store.save_run(make_run(LogFormat::log4j_modern, Loader::fabric, "1.20.1"), "latest.log", templates,
                           findings);
  ASSERT_TRUE(id.has_value()) << id.error();

  auto loaded = store.load_run(*id);
  // Two layers: the outer value is missing when the read failed, the inner one when no run has
  // this id.
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  const StoredRunRecord& run = **loaded;
  EXPECT_EQ(run.summary.id, *id);
  EXPECT_EQ(run.summary.label, "latest.log");
  EXPECT_EQ(run.summary.format, LogFormat::log4j_modern);
  EXPECT_EQ(run.summary.loader, Loader::fabric);
  EXPECT_EQ(run.summary.mc_version, "1.20.1");
  EXPECT_EQ(run.summary.event_count, 22u);
  EXPECT_EQ(run.summary.fatal_count, 2u);
  EXPECT_EQ(run.summary.error_count, 6u);
  EXPECT_EQ(run.summary.warn_count, 4u);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The time is stored in whole seconds; the margin of 5 allows for a slow machine.
  EXPECT_LE(now - run.summary.created_at, 5);

  std::vector<std::string> hashes;
  for (const TemplateRow& t : run.templates) hashes.push_back(t.template_hash + " x" + std::to_string(t.count));
  // Templates come back by falling count, 7 down to 1, regardless of the order they were saved in.
  EXPECT_EQ(hashes, (std::vector<std::string>{"0000000000000030 x7", "0000000000000010 x5", "0000000000000020 x4",
                                              "0000000000000040 x3", "fedcba9876543210 x2", "0000000000000050 x1"}));
  const TemplateRow& crash = run.templates[4];
  EXPECT_EQ(crash, (TemplateRow{"fedcba9876543210", "Crash\nat x", 2, LogLevel::fatal, "create", 10, 12}));
  EXPECT_EQ(run.templates[3].level, LogLevel::none);
  // A template without a level is stored as NULL, not as a word, and reads back as LogLevel::none.
  EXPECT_EQ(scalar(dir.db(), "SELECT level IS NULL FROM events WHERE template_hash = '0000000000000040'"), "1");

  std::vector<std::string> order;
  for (const Finding& f : run.findings) order.push_back(f.id);
  // Conflicts come before the fatal finding. Among them the higher count goes first, and the equal
  // counts of rule:c and rule:z are settled by id.
  EXPECT_EQ(order, (std::vector<std::string>{"rule:c", "rule:z", "rule:a", "rule:b", "heuristic:x"}));
  Finding expected = fatal;
  // The line range and the sample lines have no column, so they come back as zero and empty while
  // everything else must be equal.
  expected.first_line = 0;
  expected.last_line = 0;
  expected.sample_lines.clear();
  EXPECT_EQ(run.findings[3], expected);
  EXPECT_EQ(run.findings[4].confidence, Confidence::heuristic);
  EXPECT_EQ(run.findings[4].severity, FindingSeverity::unverified);
  // The rows themselves lie in the order they were handed over, so the order above is made when
  // reading.
  EXPECT_EQ(query(dir.db(), "SELECT finding_id, confidence, severity, title_de FROM findings ORDER BY id"),
            (std::vector<std::string>{"rule:b|confirmed|fatal|Titel", "rule:a|confirmed|conflict|NULL",
                                      "heuristic:x|heuristic|unverified|NULL", "rule:z|confirmed|conflict|NULL",
                                      "rule:c|confirmed|conflict|NULL"}));
}

TEST(HistoryRuns, StoredValuesFollowTheEngineRecords) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* label;
    Template input;
    std::string stored_hash;
    std::size_t stored_sample_bytes;
  };
  // Samples are limited to 4000 bytes but never cut inside a character: 3998 + 3 = 4001 bytes
  // would leave two bytes of the euro sign, so the cut falls back to 3998, while 3997 + 3 = 4000
  // fits whole. Hashes are padded to 16 hex digits.
  const Case cases[] = {
      {"hash below 2^60 keeps its zeros", make_template(0xabc, "a", 1, LogLevel::info), "0000000000000abc", 1},
      {"hash zero", make_template(0, "b", 1, LogLevel::info), "0000000000000000", 1},
      {"4001 bytes ending in a split character",
       make_template(1, std::string(3998, 'x') + euro, 1, LogLevel::info), "0000000000000001", 3998},
      {"exactly 4000 bytes", make_template(2, std::string(3997, 'x') + euro, 1, LogLevel::info),
       "0000000000000002", 4000},
      {"longer ASCII", make_template(3, std::string(5000, 'y'), 1, LogLevel::info), "0000000000000003", 4000},
  };
  for (const Case& c : cases) {
    auto id = store.save_run(make_run(LogFormat::generic, Loader::none, {}), c.label, {&c.input, 1}, {});
    ASSERT_TRUE(id.has_value()) << c.label;
    auto run = store.load_run(*id);
    ASSERT_TRUE(run && *run && (*run)->templates.size() == 1) << c.label;
    EXPECT_EQ((*run)->templates[0].template_hash, c.stored_hash) << c.label;
    EXPECT_EQ((*run)->templates[0].sample.size(), c.stored_sample_bytes) << c.label;
    // Whatever is stored must be a prefix of the input, so shortening may not alter or add
    // anything.
    EXPECT_TRUE(c.input.sample.starts_with((*run)->templates[0].sample)) << c.label;
  }
}

TEST(HistoryRuns, RunWithoutTemplatesOrFindingsIsOneRow) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  auto id = store.save_run(make_run(LogFormat::crash_report, Loader::none, {}), "crash.txt", {}, {});
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(row_counts(dir.db()), (std::vector<std::string>{"1|0|0|0"}));
  // No loader and no game version are stored as NULL, while the sums of an empty run are 0.
  EXPECT_EQ(query(dir.db(), "SELECT label, source_format, loader, mc_version, event_count, fatal_count, "
                            "error_count, warn_count FROM runs"),
            (std::vector<std::string>{"crash.txt|crash-report|NULL|NULL|0|0|0|0"}));
  auto run = store.load_run(*id);
  ASSERT_TRUE(run && *run);
  EXPECT_TRUE((*run)->templates.empty());
  EXPECT_TRUE((*run)->findings.empty());
}

TEST(HistoryRuns, TextsAreBoundNotSpliced) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  const std::string hostile = "x'); DROP TABLE runs; --";
  // Adds a double quote and ?1, which has the form of a bound-parameter marker, to the text that
  // already tries to end a string literal.
  Template t = make_template(7, hostile + "\"?1", 1, LogLevel::warn, hostile);
  Finding f = make_finding(hostile, FindingSeverity::fatal, 1);
  f.title_en = hostile;
  auto id = store.save_run(make_run(LogFormat::generic, Loader::none, hostile), hostile, {&t, 1}, {&f, 1});
  ASSERT_TRUE(id.has_value()) << id.error();
  auto run = store.load_run(*id);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->summary.label, hostile);
  EXPECT_EQ((*run)->summary.mc_version, hostile);
  EXPECT_EQ((*run)->templates[0].sample, hostile + "\"?1");
  EXPECT_EQ((*run)->templates[0].attributed_mod, hostile);
  EXPECT_EQ((*run)->findings[0].id, hostile);
  EXPECT_EQ((*run)->findings[0].title_en, hostile);
}

TEST(HistoryRuns, SharedFingerprintKeepsTheFirstSample) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  const Template first = make_template(0x99, "first sample", 1, LogLevel::info);
  const Template second = make_template(0x99, "second sample", 4, LogLevel::warn);
  auto a = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "a", {&first, 1}, {});
  auto b = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "b", {&second, 1}, {});
  ASSERT_TRUE(a && b);
  // The sample belongs to the fingerprint, not to the run, so the second save leaves the stored
  // text alone.
  EXPECT_EQ(query(dir.db(), "SELECT template_hash, sample FROM templates"),
            (std::vector<std::string>{"0000000000000099|first sample"}));
  auto run = store.load_run(*b);
  ASSERT_TRUE(run && *run);
  // Count and level are the second run's own; only the sample comes from the first.
  EXPECT_EQ((*run)->templates[0], (TemplateRow{"0000000000000099", "first sample", 4, LogLevel::warn, {}, 1, 1}));
}

// Templates and events are written many rows per statement: across batch ends and a short last batch, the
// rows and their ids follow the run's order, a sample already stored (by an earlier run or earlier in the
// same run) is kept, and a fingerprint repeated in the run still gets an event row each time; so too when the
// same run is saved again. The stored fingerprints sort after the run's own, so in the largest run they come
// after the first thousand looked up.
TEST(HistoryRuns, RowsOfALargeRunFollowItsOrderAcrossBatches) {
  constexpr std::uint64_t STORED = 0xf000000000000000;
  // The sizes lie just below, at and above 64, run over several such groups, and with 2100 go well
  // past a thousand.
  for (const int size : {1, 63, 64, 65, 130, 300, 2100}) {
    SCOPED_TRACE("templates: " + std::to_string(size));
    TempDir dir;
    HistoryStore store = open_store(dir.db());
    std::vector<Template> earlier;
    for (int i = 0; i < 40; ++i) {
      earlier.push_back(make_template(STORED + 7 * static_cast<std::uint64_t>(i), "earlier " + std::to_string(i), 1,
                                      LogLevel::info));
    }
    std::vector<Template> run;
    for (int i = 0; i < size; ++i) {
      // Index 2 takes the stored fingerprint STORED + 14, and index 42 takes it again because 42 %
      // 40 = 2. Index 10 repeats 5009 from index 9. Where both conditions hold, as at 32, shared
      // wins. Index 43 gets 5042, which is new, because 42 is a shared one.
      const bool shared = i % 5 == 2, repeated = i % 11 == 10;
      const std::uint64_t hash = shared     ? STORED + 7 * static_cast<std::uint64_t>(i % 40)
                                 : repeated ? 5000 + static_cast<std::uint64_t>(i - 1)
                                            : 5000 + static_cast<std::uint64_t>(i);
      // Count and line numbers change with the index, so rows that were swapped or written to the
      // wrong place cannot compare equal.
      run.push_back(make_template(hash, "run " + std::to_string(i), static_cast<std::uint32_t>(size - i),
                                  i % 2 ? LogLevel::warn : LogLevel::none,
                                  i % 3 ? std::nullopt : std::optional<std::string>("mod"),
                                  static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i + 9)));
    }
    // The run twice: the second time every template is stored already.
    std::vector<std::pair<std::int64_t, const std::vector<Template>*>> saved;
    // Pointers are enough here, as both lists live until the end of this round. The earlier
    // templates must be saved first, so that they are already stored when the run refers to them.
    for (const auto* list : {&earlier, &run, &run}) {
      auto id = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "run", *list, {});
      ASSERT_TRUE(id) << id.error();
      saved.emplace_back(*id, list);
    }

    std::vector<std::string> templates, events;
    std::set<std::string> stored;
    // Rebuilds the expected tables in memory: a fingerprint adds a template row the first time it
    // appears over all saves, while every template adds an event row, repeated or not.
    for (const auto& [id, list] : saved) {
      for (const Template& t : *list) {
        const std::string hash = fingerprint_hex(t.hash);
        if (stored.insert(hash).second) templates.push_back(hash + "|" + t.sample);
        events.push_back(std::to_string(id) + "|" + hash + "|" + std::to_string(t.count) + "|" +
                         std::string(level_text(t.level).value_or("NULL")) + "|" +
                         t.attributed_mod.value_or("NULL") + "|" + std::to_string(t.first_seen) + "|" +
                         std::to_string(t.last_seen));
      }
    }
    // Ordering by rowid shows the order in which the rows were inserted.
    EXPECT_EQ(query(dir.db(), "SELECT template_hash, sample FROM templates ORDER BY rowid"), templates);
    EXPECT_EQ(query(dir.db(), "SELECT run_id, template_hash, count, level, attributed_mod, first_seen, last_seen "
                              "FROM events ORDER BY id"),
              events);
    // The largest rowid equals the number of rows only if there are no gaps, so a template that
    // was already stored must not use up a number. The next check asks the same of the event ids.
    EXPECT_EQ(scalar(dir.db(), "SELECT max(rowid) = count(*) FROM templates"), "1");
    EXPECT_EQ(scalar(dir.db(), "SELECT max(id) = count(*) FROM events"), "1");
  }
}

TEST(HistoryRuns, ListIsNewestFirstThenHigherId) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  EXPECT_EQ(store.list_runs().value(), std::vector<RunRow>{});
  for (const char* label : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(store.save_run(make_run(LogFormat::generic, Loader::none, {}), label, {}, {}));
  }
  // The saves may all fall within one second, so the times are set by hand. Runs a and c share
  // 200, and c goes first because it was saved later and has the higher id.
  query(dir.db(), "UPDATE runs SET created_at = CASE label WHEN 'a' THEN 200 WHEN 'b' THEN 100 "
                  "WHEN 'c' THEN 200 ELSE 50 END");
  auto runs = store.list_runs();
  ASSERT_TRUE(runs.has_value());
  std::vector<std::string> order;
  for (const RunRow& r : *runs) order.push_back(r.label + "@" + std::to_string(r.created_at));
  EXPECT_EQ(order, (std::vector<std::string>{"c@200", "a@200", "b@100", "d@50"}));
}

TEST(HistoryRuns, StoredTextsReadBackByExactComparison) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  const Template t = make_template(1, "x", 1, LogLevel::info);
  const Finding f = make_finding("rule:a", FindingSeverity::fatal, 1);
  auto id = store.save_run(make_run(LogFormat::log4j_modern, Loader::forge, "1.20"), "r", {&t, 1}, {&f, 1});
  ASSERT_TRUE(id);
  struct Case {
    const char* label;
    const char* sql;
    std::function<void(const StoredRunRecord&)> check;
  };
  // A text that is not known exactly falls back instead of failing: loader and level to none,
  // format to no value, confidence to confirmed, severity to conflict. The updates pile up on the
  // same run, so each check looks only at the columns its own case has set.
  const Case cases[] = {
      {"loader in upper case", "UPDATE runs SET loader = 'Forge'",
       [](const StoredRunRecord& r) { EXPECT_EQ(r.summary.loader, Loader::none); }},
      {"format in upper case", "UPDATE runs SET source_format = 'Generic'",
       [](const StoredRunRecord& r) { EXPECT_EQ(r.summary.format, std::nullopt); }},
      {"format NULL", "UPDATE runs SET source_format = NULL",
       [](const StoredRunRecord& r) { EXPECT_EQ(r.summary.format, std::nullopt); }},
      {"each known format", "UPDATE runs SET source_format = 'log4j-timestamped', loader = 'neoforge'",
       [](const StoredRunRecord& r) {
         EXPECT_EQ(r.summary.format, LogFormat::log4j_timestamped);
         EXPECT_EQ(r.summary.loader, Loader::neoforge);
       }},
      {"level with a space", "UPDATE events SET level = 'warn '",
       [](const StoredRunRecord& r) { EXPECT_EQ(r.templates[0].level, LogLevel::none); }},
      {"unknown confidence", "UPDATE findings SET confidence = 'Heuristic'",
       [](const StoredRunRecord& r) { EXPECT_EQ(r.findings[0].confidence, Confidence::confirmed); }},
      {"unknown severity", "UPDATE findings SET severity = 'FATAL'",
       [](const StoredRunRecord& r) { EXPECT_EQ(r.findings[0].severity, FindingSeverity::conflict); }},
      {"unverified", "UPDATE findings SET severity = 'unverified', confidence = 'heuristic'",
       [](const StoredRunRecord& r) {
         EXPECT_EQ(r.findings[0].severity, FindingSeverity::unverified);
         EXPECT_EQ(r.findings[0].confidence, Confidence::heuristic);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    query(dir.db(), c.sql);
    auto run = store.load_run(*id);
    ASSERT_TRUE(run && *run);
    c.check(**run);
  }
}

TEST(HistoryRuns, UnreadableStoredValueFailsTheWholeCall) {
  struct Case {
    const char* label;
    const char* sql;
    std::string error;
  };
  // Column numbers count from 0 in the row being read. 4294967296 is one more than an unsigned
  // 32-bit value can hold. An INTEGER column keeps 'many' as text and 1.5 as real, since neither
  // converts without loss, and the CAST relabels the byte as text without checking it.
  const Case cases[] = {
      {"text for a count", "UPDATE runs SET event_count = 'many'",
       "column 6 (event_count): stored text where an integer is expected"},
      {"count above 32 bits", "UPDATE events SET count = 4294967296",
       "column 2 (count): integer 4294967296 is out of range for an unsigned 32-bit value"},
      {"negative line", "UPDATE events SET first_seen = -1",
       "column 5 (first_seen): integer -1 is out of range for an unsigned 32-bit value"},
      {"real for an id", "UPDATE runs SET created_at = 1.5",
       "column 1 (created_at): stored real where an integer is expected"},
      {"blob for a text", "UPDATE findings SET title_en = x'41'",
       "column 5 (title_en): stored blob where a text is expected"},
      {"broken UTF-8", "UPDATE events SET attributed_mod = CAST(x'ff' AS TEXT)",
       "column 4 (attributed_mod): text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    // A new store for every case, because the damage of the previous one would otherwise make the
    // load fail first.
    TempDir dir;
    HistoryStore store = open_store(dir.db());
    const Template t = make_template(1, "x", 1, LogLevel::info);
    const Finding f = make_finding("rule:a", FindingSeverity::fatal, 1);
    auto id = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "r", {&t, 1}, {&f, 1});
    ASSERT_TRUE(id);
    query(dir.db(), c.sql);
    auto run = store.load_run(*id);
    ASSERT_FALSE(run.has_value()) << c.label;
    EXPECT_EQ(run.error(), c.error) << c.label;
  }
  // A list holding one unreadable run returns no partial list.
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  ASSERT_TRUE(store.save_run(make_run(LogFormat::generic, Loader::none, {}), "good", {}, {}));
  ASSERT_TRUE(store.save_run(make_run(LogFormat::generic, Loader::none, {}), "bad", {}, {}));
  query(dir.db(), "UPDATE runs SET warn_count = -3 WHERE label = 'bad'");
  auto runs = store.list_runs();
  ASSERT_FALSE(runs.has_value());
  // The good run is not returned beside the error: one bad row fails the whole list.
  EXPECT_EQ(runs.error(), "column 9 (warn_count): integer -3 is out of range for an unsigned 32-bit value");
}

TEST(HistoryRuns, DeleteCascadesToEventsAndFindingsAndKeepsSharedTemplates) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  // Both runs use the same two templates, so deleting one run must leave both samples in place.
  const std::vector<Template> templates = {make_template(1, "a", 1, LogLevel::info),
                                           make_template(2, "b", 2, LogLevel::warn)};
  const Finding f = make_finding("rule:a", FindingSeverity::fatal, 1);
  auto keep = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "keep", templates, {&f, 1});
  auto gone = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "gone", templates, {&f, 1});
  ASSERT_TRUE(keep && gone);
  const auto kept_before = store.load_run(*keep);

  struct Case {
    const char* label;
    std::int64_t id;
    bool deleted;
  };
  // Deleting an id that is not there is no error; it succeeds and reports false.
  const Case cases[] = {{"existing", *gone, true}, {"again", *gone, false}, {"never existed", 999, false}};
  for (const Case& c : cases) {
    auto result = store.delete_run(c.id);
    ASSERT_TRUE(result.has_value()) << c.label;
    EXPECT_EQ(*result, c.deleted) << c.label;
  }
  EXPECT_EQ(row_counts(dir.db()), (std::vector<std::string>{"1|2|2|1"}));
  // Loading a deleted run is likewise a success without a value.
  EXPECT_EQ(store.load_run(*gone).value(), std::nullopt);
  EXPECT_EQ(store.load_run(*keep).value(), kept_before.value());

  // Ids are never reused, also after the newest run was deleted.
  auto next = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "next", {}, {});
  ASSERT_TRUE(next);
  // This follows from AUTOINCREMENT: without it SQLite would hand out the highest remaining id
  // plus one, which is the deleted run's id.
  EXPECT_GT(*next, *gone);
}

TEST(HistoryRuns, DeleteTakesTheUnsharedTemplatesAndLeavesNoDeletedBytesInTheFile) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  const ParsedRun run = make_run(LogFormat::generic, Loader::none, {});
  const Template shared = make_template(1, "shared sample of both runs", 1, LogLevel::info);
  // The first template is also used by the run that stays; the second belongs to the deleted run
  // alone and must go with it.
  const std::vector<Template> gone_templates = {shared,
                                                make_template(2, "secret-sample /home/jo", 1, LogLevel::error)};
  Finding f = make_finding("rule:a", FindingSeverity::fatal, 1);
  f.title_en = "secret-title";
  auto keep = store.save_run(run, "kept.log", {&shared, 1}, {});
  auto gone = store.save_run(run, "secret-label.log", gone_templates, {&f, 1});
  ASSERT_TRUE(keep && gone);
  // A sample that a deletion of an older version left behind, used by no run.
  query(dir.db(), "INSERT INTO templates (template_hash, sample) VALUES ('00000000000000ff', 'secret-orphan')");
  // The texts must be found in the raw file beforehand, or their absence after the deletion would
  // prove nothing.
  for (const char* secret : {"secret-sample", "secret-title", "secret-label", "secret-orphan"}) {
    ASSERT_NE(file_bytes(dir.db()).find(secret), std::string::npos) << secret;
  }

  ASSERT_EQ(store.delete_run(*gone).value_or(false), true);
  EXPECT_EQ(query(dir.db(), "SELECT template_hash, sample FROM templates"),
            (std::vector<std::string>{"0000000000000001|shared sample of both runs"}));
  // One run, its one template and its one event are left; the orphaned sample went along with the
  // deletion.
  EXPECT_EQ(row_counts(dir.db()), (std::vector<std::string>{"1|1|1|0"}));
  const std::string bytes = file_bytes(dir.db());
  for (const char* secret : {"secret-sample", "secret-title", "secret-label", "secret-orphan"}) {
    // Looking at raw bytes instead of rows matters, because SQLite can leave the content of
    // deleted rows in free space.
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(query(dir.db(), "PRAGMA foreign_key_check"), (std::vector<std::string>{}));

  // A deletion of nothing deletes nothing, not even a sample no run uses.
  query(dir.db(), "INSERT INTO templates (template_hash, sample) VALUES ('00000000000000fe', 'later orphan')");
  // The fallback is true so that an error counts as a failure here; in the deletion above it is
  // false for the same reason.
  ASSERT_EQ(store.delete_run(*gone).value_or(true), false);
  EXPECT_EQ(row_counts(dir.db()), (std::vector<std::string>{"1|2|1|0"}));
}

// Another connection holds the write lock for a while: the save waits for it within the busy time-out.
TEST(HistoryRuns, SaveWaitsForAnotherWriter) {
  TempDir dir;
  HistoryStore store = open_store(dir.db());
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.db().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without needing a change, so the lock is held
  // before the save starts.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread releaser([other] {
    // Long enough for the save to meet the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  const Template t = make_template(1, "a", 1, LogLevel::info);
  auto id = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "waited", {&t, 1}, {});
  // The thread still uses the connection, so it has to be joined before the close. The result is
  // checked last, so that both happen in any case.
  releaser.join();
  sqlite3_close(other);
  EXPECT_TRUE(id.has_value()) << id.error();
}

// ---- Interrupted saves ------------------------------------------------------------------------------------

struct SavedHistory {
  // Everything the interrupted-save tests compare: records holds the full run for each entry of
  // runs, in the same order. The counts and the template list come straight from the tables, so
  // rows that belong to no run show up as well.
  std::vector<RunRow> runs;
  std::vector<StoredRunRecord> records;
  std::vector<std::string> rows;
  std::vector<std::string> templates;
};

// Opens the file anew, which also lets SQLite roll back a journal left by a killed child. The
// store is closed on return, so no connection is open when the next child is forked. Any read
// error throws through value().
SavedHistory snapshot(const fs::path& db) {
  HistoryStore store = open_store(db);
  SavedHistory h;
  h.runs = store.list_runs().value();
  for (const RunRow& r : h.runs) h.records.push_back(store.load_run(r.id).value().value());
  h.rows = row_counts(db);
  h.templates = query(db, "SELECT template_hash, sample FROM templates ORDER BY template_hash");
  return h;
}

void expect_same_history(const SavedHistory& a, const SavedHistory& b, const std::string& label) {
  EXPECT_EQ(a.runs, b.runs) << label;
  EXPECT_EQ(a.records, b.records) << label;
  EXPECT_EQ(a.rows, b.rows) << label;
  EXPECT_EQ(a.templates, b.templates) << label;
}

// Two earlier runs, and a third whose templates partly share their fingerprints.
void save_earlier_runs(const fs::path& db) {
  // The first run has fingerprints 0 to 19, the second 10 to 29, so ten are shared and 30 samples
  // are stored.
  HistoryStore store = open_store(db);
  for (int r = 0; r < 2; ++r) {
    std::vector<Template> templates;
    for (int i = 0; i < 20; ++i) {
      templates.push_back(make_template(static_cast<std::uint64_t>(r * 10 + i), "earlier " + std::to_string(i),
                                        static_cast<std::uint32_t>(i + 1), LogLevel::warn));
    }
    const std::vector<Finding> findings = {make_finding("rule:a", FindingSeverity::fatal, 3),
                                           make_finding("rule:b", FindingSeverity::conflict, 1)};
    ASSERT_TRUE(store.save_run(make_run(LogFormat::log4j_modern, Loader::quilt, "1.19"),
                               "earlier-" + std::to_string(r) + ".log", templates, findings));
  }
}

std::vector<Template> big_run_templates() {
  std::vector<Template> templates;
  for (int i = 0; i < 300; ++i) {
    // Fingerprints 25 to 324, of which 25 to 29 are already stored by the second earlier run. The
    // samples come to 300 * 400 = 120000 bytes, which spreads the save over many pages and so over
    // many writes.
    templates.push_back(make_template(static_cast<std::uint64_t>(25 + i), std::string(400, 'a' + i % 26), 2,
                                      LogLevel::error, "mod"));
  }
  return templates;
}

TEST(HistoryInterruptedSave, FailureAtTheLastFindingLeavesNoTrace) {
  TempDir dir;
  save_earlier_runs(dir.db());
  // Only the last finding of the next save trips this trigger.
  query(dir.db(), "CREATE TRIGGER fail_last BEFORE INSERT ON findings WHEN NEW.finding_id = 'rule:last' "
                  "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  // Taken after the trigger is in place; the trigger lets every other finding through.
  const SavedHistory before = snapshot(dir.db());

  HistoryStore store = open_store(dir.db());
  const std::vector<Finding> findings = {make_finding("rule:first", FindingSeverity::fatal, 1),
                                         make_finding("rule:last", FindingSeverity::conflict, 1)};
  // By the time the last finding is refused, the run, its templates, its events and the first
  // finding are already part of the transaction, so all of them must be undone.
  auto failed = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "failing.log", big_run_templates(),
                               findings);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "injected failure");
  // The store that failed is still open here, while the snapshot reads through a connection of its
  // own.
  expect_same_history(before, snapshot(dir.db()), "after the failed save");

  // The same store saves again afterwards: nothing of the failed transaction is left open.
  auto next = store.save_run(make_run(LogFormat::generic, Loader::none, {}), "next.log", {}, {});
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(store.list_runs()->size(), before.runs.size() + 1);
  // and its settings are back: a delete still cascades to the run's events.
  ASSERT_EQ(store.delete_run(before.runs.front().id), true);
  EXPECT_EQ(scalar(dir.db(), "SELECT count(*) FROM events WHERE run_id = " + std::to_string(before.runs.front().id)),
            "0");
}

TEST(HistoryInterruptedSave, KillAtAnyWriteLeavesNoTraceAndEarlierRunsWhole) {
  TempDir dir;
  save_earlier_runs(dir.db());
  const SavedHistory before = snapshot(dir.db());
  const std::vector<Template> templates = big_run_templates();
  const std::vector<Finding> findings = {make_finding("rule:new", FindingSeverity::fatal, 1)};

  int kills = 0;
  // All rounds use the same file: each killed save has to vanish completely, so the next one
  // starts from the same state.
  for (int k = 1;; ++k) {
    const auto outcome = killpoint::run_until_write(k, [&] {
      // The child opens its own store. The file already has version 1, so the open writes nothing
      // and the counted writes belong to the save.
      auto store = HistoryStore::open(dir.db());
      if (store) (void)store->save_run(make_run(LogFormat::generic, Loader::none, {}), "killed.log", templates,
                                       findings);
    });
    // Comes before the comparison, since the finished save has rightly changed the file.
    if (outcome == killpoint::Outcome::finished) break;
    ++kills;
    const std::string label = "killed after write " + std::to_string(k);
    expect_same_history(before, snapshot(dir.db()), label);
    // Looks below the rows at pages and indexes, where damage could hide from the comparison
    // above.
    EXPECT_EQ(scalar(dir.db(), "PRAGMA integrity_check"), "ok") << label;
    // The rounds build on one file, so after one failure the later ones would only repeat it.
    if (::testing::Test::HasFailure()) break;
  }
  // Shows that the save was really interrupted at several points and did not go by in a few
  // writes.
  EXPECT_GE(kills, 10);
  // The run that was allowed to finish is whole.
  const SavedHistory after = snapshot(dir.db());
  ASSERT_EQ(after.runs.size(), before.runs.size() + 1);
  // The front entry is the new run: the list is newest first, and within the same second the
  // higher id leads.
  EXPECT_EQ(after.records.front().templates.size(), templates.size());
  EXPECT_EQ(after.records.front().findings.size(), 1u);
}

}  // namespace
}  // namespace nuvrel
