// Opening the metadata database on real files: creation, quarantine of a
// damaged file, a newer file moved aside, upgrades from every older version,
// the tool server's shared mode, and waiting for the desktop's open; and a
// transaction begun inside another.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "db/open.h"
#include "db/schema.h"
#include "platform/clock.h"
#include "platform/known_folders.h"
#include "platform/thread.h"
#include "runtime/runtime.h"
#include "support/test_env.h"

namespace orvo::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A plain connection without the schema work and the two threads that open() brings, so a test can
// prepare a file or look at what open() left in it.
Connection raw(const fs::path& p) {
  auto c = Connection::open(p.native(), kOpenFlags);
  EXPECT_TRUE(c) << (c ? "" : c.error().full());
  return std::move(*c);
}

// A fatal assertion leaves only the function it stands in: after a failed statement this helper
// returns and the calling test goes on with its next line.
void exec(Connection& c, std::string_view sql) {
  auto r = c.exec(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().full();
}

std::int64_t scalar(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().full();
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return st->int64(0);
}

// The names come in table order, which schema_of deliberately ignores. A column added by ALTER
// TABLE stands last, so this order shows how a table got its columns.
std::vector<std::string> column_names(Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto st = c.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  st->bind(1, table);
  while (*st->step()) out.emplace_back(st->text(0));
  return out;
}

// Everything that makes two schemas behave alike: objects by name, each
// table's columns (by name: an upgraded table may order them differently),
// keys, and each index's columns and condition.
std::set<std::string> schema_of(Connection& c) {
  // A sorted set of text lines: two schemas compare equal whatever order their objects were
  // created in, and a mismatch prints the lines themselves.
  std::set<std::string> out;
  std::vector<std::pair<std::string, std::string>> objects;
  {
    // The list is read to its end in its own block, so this statement is gone before the queries
    // about each object start.
    auto st = c.prepare("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master");
    while (*st->step()) {
      const std::string type(st->text(0)), name(st->text(1)), table(st->text(2)), sql(st->text(3));
      out.insert(fmt::format("{} {} on {}", type, name, table));
      if (type == "index") {
        // Only the condition of a partial index is taken from its SQL, so other differences in the
        // wording of the CREATE statement don't count. For objects_files_by_dir this keeps " WHERE
        // is_dir = 0". Automatic indexes have no SQL and give an empty condition.
        const auto where = sql.find(" WHERE ");
        out.insert(fmt::format("{} where {}", name, where == std::string::npos ? "" : sql.substr(where)));
      }
      objects.emplace_back(type, name);
    }
  }
  for (const auto& o : objects) {
    if (o.first == "table") {
      // A column without a default reads "-". The pk value is the column's place in the primary
      // key, not a flag: in gateway_metrics hour has 1 and bucket 2, so a reordered key shows as a
      // difference.
      auto cols = c.prepare("SELECT name, type, \"notnull\", coalesce(dflt_value, '-'), pk FROM pragma_table_info(?1)");
      cols->bind(1, o.second);
      while (*cols->step()) {
        out.insert(fmt::format("{}.{} {} nn={} d={} pk={}", o.second, cols->text(0), cols->text(1), cols->int64(2),
                               cols->text(3), cols->int64(4)));
      }
      // The target column is NULL when a foreign key names only the table, and the coalesce turns
      // that into an empty text. The delete action is part of the line, so a lost ON DELETE
      // CASCADE is noticed.
      auto fks = c.prepare("SELECT \"table\", \"from\", coalesce(\"to\", ''), on_delete FROM pragma_foreign_key_list(?1)");
      fks->bind(1, o.second);
      while (*fks->step()) {
        out.insert(fmt::format("{} fk {} -> {}({}) {}", o.second, fks->text(1), fks->text(0), fks->text(2),
                               fks->text(3)));
      }
    } else if (o.first == "index") {
      auto cols = c.prepare("SELECT seqno, coalesce(name, ''), desc FROM pragma_index_xinfo(?1) WHERE key = 1");
      cols->bind(1, o.second);
      while (*cols->step()) {
        out.insert(fmt::format("{} col{} {} desc={}", o.second, cols->int64(0), cols->text(1), cols->int64(2)));
      }
    }
  }
  return out;
}

std::set<std::string> fresh_schema() {
  // Built once per process, on the first call. The yardstick is whatever open() makes of a missing
  // file, so an upgraded file is compared with a new one and not with a list kept in this test.
  static const std::set<std::string> schema = [] {
    auto dir = test::fresh_dir("fresh");
    auto db = open(dir / "metadata.sqlite", false);
    EXPECT_TRUE(db);
    *db = Database();
    // The handle was dropped just above, which ends the database threads, so this connection reads
    // a finished file.
    auto c = raw(dir / "metadata.sqlite");
    return schema_of(c);
  }();
  return schema;
}

// The schema of an older release, version `v` (1 to 11), as that release
// left it: the base tables, then what each later version added.
void build_version(Connection& c, int v) {
  // The steps below add up: version 4 runs this block and those for 2, 3 and 4. When the schema
  // gains a version, add a block here and leave the earlier ones alone, since they stand for files
  // that already exist.
  exec(c, R"(
    CREATE TABLE namespaces (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, indexed_at INTEGER,
                             gen INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE dirs (id INTEGER PRIMARY KEY, ns INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE,
                       path TEXT NOT NULL, listed_at INTEGER, last_used INTEGER NOT NULL,
                       seen_gen INTEGER NOT NULL DEFAULT 0, UNIQUE (ns, path));
    CREATE TABLE objects (id INTEGER PRIMARY KEY, dir INTEGER NOT NULL REFERENCES dirs(id) ON DELETE CASCADE,
                          name TEXT NOT NULL, is_dir INTEGER NOT NULL, size INTEGER NOT NULL, modified INTEGER,
                          etag TEXT, seen_gen INTEGER NOT NULL DEFAULT 0, UNIQUE (dir, name, is_dir));
    CREATE TABLE index_runs (ns INTEGER PRIMARY KEY REFERENCES namespaces(id) ON DELETE CASCADE,
                             gen INTEGER NOT NULL, started_at INTEGER NOT NULL, objects INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE index_shards (ns INTEGER NOT NULL REFERENCES index_runs(ns) ON DELETE CASCADE,
                               shard INTEGER NOT NULL, after TEXT, until TEXT, done INTEGER NOT NULL DEFAULT 0,
                               PRIMARY KEY (ns, shard));
  )");
  // SQLite accepts a new NOT NULL column only with a default that isn't NULL, because the rows
  // already there must get a value. Here they all start at 0.
  if (v >= 2) {
    exec(c, R"(
      ALTER TABLE dirs ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE dirs ADD COLUMN files INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE dirs ADD COLUMN folders INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE namespaces ADD COLUMN totals_exact INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE namespaces ADD COLUMN totals_stamp INTEGER NOT NULL DEFAULT 0;
      CREATE TABLE totals_rebuild (ns INTEGER PRIMARY KEY REFERENCES namespaces(id) ON DELETE CASCADE,
                                   phase INTEGER NOT NULL, cursor INTEGER NOT NULL DEFAULT 0,
                                   depth INTEGER NOT NULL DEFAULT 0, seen INTEGER NOT NULL DEFAULT 0,
                                   passes INTEGER NOT NULL DEFAULT 0);
      CREATE TABLE totals_stage (dir INTEGER PRIMARY KEY REFERENCES dirs(id) ON DELETE CASCADE,
                                 ns INTEGER NOT NULL, parent INTEGER, bytes INTEGER NOT NULL,
                                 files INTEGER NOT NULL, folders INTEGER NOT NULL, depth INTEGER NOT NULL);
      CREATE INDEX idx_dirs_ns_id ON dirs(ns, id);
      CREATE INDEX idx_totals_stage_ns_depth ON totals_stage(ns, depth, dir);
      CREATE INDEX idx_totals_stage_ns_parent ON totals_stage(ns, parent);
    )");
  }
  // Partial indexes: folder rows are in none of the three, and files without a modification time
  // are missing from the second.
  if (v >= 3) {
    exec(c, R"(
      CREATE INDEX objects_files_by_size ON objects(size DESC, dir, name, modified) WHERE is_dir = 0;
      CREATE INDEX objects_files_by_modified ON objects(modified DESC, dir, name, size)
        WHERE is_dir = 0 AND modified IS NOT NULL;
      CREATE INDEX objects_files_by_dir ON objects(dir, size) WHERE is_dir = 0;
    )");
  }
  // These tables refer to no other table, so they don't depend on the rows of earlier versions.
  if (v >= 4) {
    exec(c, R"(
      CREATE TABLE gateway_metrics (hour INTEGER NOT NULL, bucket TEXT NOT NULL, access_key TEXT NOT NULL,
        operation TEXT NOT NULL, requests INTEGER NOT NULL DEFAULT 0, bytes_in INTEGER NOT NULL DEFAULT 0,
        bytes_out INTEGER NOT NULL DEFAULT 0, error_count INTEGER NOT NULL DEFAULT 0,
        latency_sum_us INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (hour, bucket, access_key, operation));
      CREATE TABLE gateway_latency (hour INTEGER NOT NULL, bucket TEXT NOT NULL, access_key TEXT NOT NULL,
        operation TEXT NOT NULL, bin INTEGER NOT NULL, count INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (hour, bucket, access_key, operation, bin));
      CREATE TABLE gateway_errors (hour INTEGER NOT NULL, bucket TEXT NOT NULL, access_key TEXT NOT NULL,
        code TEXT NOT NULL, count INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (hour, bucket, access_key, code));
    )");
  }
  // Deleting a job deletes its object rows through the foreign key, and one key can occur only
  // once per job.
  if (v >= 5) {
    exec(c, R"(
      CREATE TABLE migrations (id INTEGER PRIMARY KEY, source_namespace TEXT NOT NULL, source_prefix TEXT NOT NULL,
        target_namespace TEXT NOT NULL, target_prefix TEXT NOT NULL, source_profile TEXT NOT NULL,
        target_profile TEXT NOT NULL, options TEXT NOT NULL, state TEXT NOT NULL, created_at INTEGER NOT NULL,
        updated_at INTEGER NOT NULL, started_at INTEGER, finished_at INTEGER, verified_at INTEGER,
        listed INTEGER NOT NULL DEFAULT 0, objects INTEGER NOT NULL DEFAULT 0, bytes INTEGER NOT NULL DEFAULT 0,
        copied_objects INTEGER NOT NULL DEFAULT 0, copied_bytes INTEGER NOT NULL DEFAULT 0,
        failed_objects INTEGER NOT NULL DEFAULT 0, skipped_objects INTEGER NOT NULL DEFAULT 0,
        verified_objects INTEGER NOT NULL DEFAULT 0, preview TEXT);
      CREATE TABLE migration_objects (id INTEGER PRIMARY KEY,
        job INTEGER NOT NULL REFERENCES migrations(id) ON DELETE CASCADE, key TEXT NOT NULL, size INTEGER NOT NULL,
        source_etag TEXT, source_mtime INTEGER, state TEXT NOT NULL, checksum TEXT,
        attempts INTEGER NOT NULL DEFAULT 0, last_error TEXT, UNIQUE (job, key));
      CREATE INDEX idx_migration_objects_job_state ON migration_objects(job, state, id);
    )");
  }
  // Both columns land at the end of the table, after preview. The upgrade test checks that
  // position for a file of version 5.
  if (v >= 6) {
    exec(c, R"(
      ALTER TABLE migrations ADD COLUMN source_base TEXT NOT NULL DEFAULT '';
      ALTER TABLE migrations ADD COLUMN source_items TEXT NOT NULL DEFAULT '';
    )");
  }
  // AUTOINCREMENT makes SQLite create its own table sqlite_sequence, so files have that extra
  // object from this version on. It also keeps the id of a deleted row from being given out again.
  if (v >= 7) {
    exec(c, R"(
      CREATE TABLE changes (id INTEGER PRIMARY KEY AUTOINCREMENT,
        ns INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE, path TEXT NOT NULL, kind TEXT NOT NULL,
        at INTEGER NOT NULL);
      CREATE INDEX idx_changes_at ON changes(at);
      CREATE INDEX idx_changes_ns_id ON changes(ns, id);
    )");
  }
  if (v >= 8) {
    exec(c, R"(
      CREATE TABLE agent_audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL,
        workspace TEXT NOT NULL, client_name TEXT NOT NULL, client_version TEXT NOT NULL, tool TEXT NOT NULL,
        paths TEXT NOT NULL, bytes INTEGER NOT NULL, result TEXT NOT NULL, trash TEXT NOT NULL);
      CREATE INDEX idx_agent_audit_at ON agent_audit(at);
    )");
  }
  // SQLite can't change the condition of an existing index, so both sort indexes are dropped and
  // made again. The drops rely on the block for version 3 having run before.
  if (v >= 9) {
    exec(c, R"(
      ALTER TABLE objects ADD COLUMN unsorted INTEGER NOT NULL DEFAULT 0;
      DROP INDEX objects_files_by_size;
      DROP INDEX objects_files_by_modified;
      CREATE INDEX objects_files_by_size ON objects(size DESC, dir, name, modified) WHERE is_dir = 0 AND unsorted = 0;
      CREATE INDEX objects_files_by_modified ON objects(modified DESC, dir, name, size)
        WHERE is_dir = 0 AND modified IS NOT NULL AND unsorted = 0;
    )");
  }
  if (v >= 10) {
    exec(c, R"(
      CREATE INDEX objects_folders_by_dir ON objects(dir, name) WHERE is_dir = 1;
      CREATE INDEX objects_wide_names_by_dir ON objects(dir) WHERE length(name) <> length(CAST(name AS BLOB));
    )");
  }
  // Both tables record a process id together with that process's start time, as a process id alone
  // can be used again by a later process.
  if (v >= 11) {
    exec(c, R"(
      CREATE TABLE multipart_uploads (id INTEGER PRIMARY KEY, connection TEXT NOT NULL, bucket TEXT NOT NULL,
        key TEXT NOT NULL, upload_id TEXT NOT NULL, pid INTEGER NOT NULL, pid_started INTEGER NOT NULL,
        started_at INTEGER NOT NULL, UNIQUE (connection, upload_id));
      CREATE TABLE index_holds (id INTEGER PRIMARY KEY,
        ns INTEGER NOT NULL REFERENCES namespaces(id) ON DELETE CASCADE, indexed_before INTEGER, lowered_to INTEGER,
        pid INTEGER NOT NULL, pid_started INTEGER NOT NULL);
      CREATE INDEX idx_index_holds_ns ON index_holds(ns);
    )");
  }
  // Version 12 differs from 11 by this index alone. The column target_etag is not added anywhere
  // here, which is what the version 12 test builds on.
  if (v >= 12) exec(c, "CREATE INDEX idx_agent_audit_workspace_id ON agent_audit(workspace, id);");
}

// The tables follow `v` and the stored version number follows `stamp`, so the two can disagree.
// Version 8 tables with a stamp above the current one pose as a newer release, and -1 gives
// version 1 tables stamped -1.
fs::path make_version_file(const fs::path& dir, int v, int stamp) {
  fs::create_directories(dir);
  const fs::path p = dir / "metadata.sqlite";
  auto c = raw(p);
  build_version(c, v < 1 ? 1 : v);
  // The ids are fixed because the upgrade test asks for them: folder 1 is the root with one ASCII
  // file, folder 2 is "w/" with one non-ASCII folder name. Only columns of version 1 are named, so
  // the statement fits each version.
  exec(c, "INSERT INTO namespaces (id, key) VALUES (1, 'ns');"
          "INSERT INTO dirs (id, ns, path, last_used) VALUES (1, 1, '', 5);"
          "INSERT INTO objects (dir, name, is_dir, size, modified) VALUES (1, 'a.txt', 0, 5, 7);"
          // A folder holding a name beyond ASCII.
          "INSERT INTO dirs (id, ns, path, last_used) VALUES (2, 1, 'w/', 5);"
          "INSERT INTO objects (dir, name, is_dir, size) VALUES (2, 'caf\u00e9', 1, 0);");
  // The insert names only columns that version 5 has, so from version 6 on the two later columns
  // take their defaults. As the first row of the table it gets id 1.
  if (v >= 5) {
    exec(c, "INSERT INTO migrations (source_namespace, source_prefix, target_namespace, target_prefix, "
            "source_profile, target_profile, options, state, created_at, updated_at) "
            "VALUES ('a', '', 'b', '', 'p', 'q', '{}', 'done', 1, 2);");
  }
  if (v >= 8) {
    exec(c, "INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, bytes, result, trash) "
            "VALUES (1, 'w', 'c', '1', 'rm', '[]', 0, 'Ok', '[]');");
  }
  exec(c, fmt::format("PRAGMA user_version = {};", stamp));
  return p;
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// when the function returns. A file already there is overwritten.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The seed is fixed, so each call with the same length returns the same bytes. The quarantine test
// uses this to recognise its damaged file by calling the function a second time.
std::string random_bytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng());
  return s;
}

// Directory order is unspecified; sorting lets callers compare with a literal list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The version number alone would not show a skipped index or column, so the whole schema is
// compared as well. Each caller drops its Database before it comes here.
void expect_current(const fs::path& p) {
  auto c = raw(p);
  EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(schema_of(c), fresh_schema());
}

// Runs `f` on a thread that has lost root's right to ignore file
// permissions, so a read-only folder is read-only to it (the suite may run
// as root). Threads it starts inherit that.
template <class F>
void without_dac_override(F f) {
  // Linux keeps capabilities per thread and the raw system call changes only the calling one, so
  // the rest of the suite keeps its rights. The join means `f` may capture the caller's locals by
  // reference.
  std::thread([&] {
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    // This version of the interface splits each capability set over two 32-bit words, so the array
    // needs two elements.
    __user_cap_data_struct data[2]{};
    // The current sets are read first, so that only the bits cleared below change when they are
    // written back.
    ASSERT_EQ(syscall(SYS_capget, &hdr, data), 0);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      // The quotient picks the word and the remainder the bit: CAP_DAC_OVERRIDE is 1, so bit 1 of
      // word 0 is cleared.
      data[cap / 32].effective &= ~(1u << (cap % 32));
    }
    // If this fails, the assertion leaves the thread's function and `f` doesn't run at all, rather
    // than running with rights that would spoil its result.
    ASSERT_EQ(syscall(SYS_capset, &hdr, data), 0);
    f();
  }).join();
}

TEST(DbOpen, NewFileGetsFolderAndFullSchemaAndRunningThreads) {
  for (bool shared : {false, true}) {
    // The folder "tavik" doesn't exist yet, so open() has to make it.
    const fs::path p = test::fresh_dir("new") / "tavik" / "metadata.sqlite";
    auto db = open(p, shared);
    ASSERT_TRUE(db) << db.error().full();
    auto r = db->submit_write([](Connection& c) -> Result<std::string> {
      // The filter drops the indexes SQLite makes by itself for UNIQUE and PRIMARY KEY. The table
      // sqlite_sequence doesn't match the pattern and is counted.
      auto n = c.prepare("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex%'");
      (void)n->step();
      // One text carries three checks: the job ran on the writer thread, the schema is complete,
      // and creating it left no transaction open. A new table or named index in the schema changes
      // the expected number below.
      return fmt::format("{} {} {}", platform::current_thread_name(), n->int64(0), c.autocommit());
    });
    // 17 tables, sqlite_sequence and 14 named indexes.
    EXPECT_EQ(r.wait().value_or("?"), "orvo-db-writer 32 true");
    auto rd = db->submit_read([](Connection&) -> Result<std::string> { return platform::current_thread_name(); });
    EXPECT_EQ(rd.wait().value_or("?"), "orvo-db-reader");
    *db = Database();
    expect_current(p);
  }
}

TEST(DbOpen, DamagedFileIsQuarantinedOnDesktopAndRefusedWhenShared) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The first case fails on its very first bytes. The second starts with SQLite's 16-byte
  // signature and goes wrong only after it. The length 16 is given explicitly because the
  // signature ends in a NUL, where a conversion from a C string would stop.
  const std::vector<Case> cases = {
      {"random", random_bytes(8192)},
      {"header-only", std::string("SQLite format 3\0", 16) + random_bytes(4000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared mode: the error, and the file left as it was.
    {
      const fs::path dir = test::fresh_dir("shared-bad");
      write_file(dir / "metadata.sqlite", c.bytes);
      auto db = open(dir / "metadata.sqlite", true);
      ASSERT_FALSE(db);
      EXPECT_TRUE(is_corruption(db.error())) << db.error().full();
      // Comparing inside EXPECT_TRUE keeps kilobytes of binary data out of the failure message.
      EXPECT_TRUE(read_file(dir / "metadata.sqlite") == c.bytes);
      // The folder holds nothing else either: no copy set aside and no log files left behind.
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"metadata.sqlite"}));
    }
    // Desktop: moved aside, log files dropped, a fresh file in its place.
    {
      const fs::path dir = test::fresh_dir("desktop-bad");
      write_file(dir / "metadata.sqlite", c.bytes);
      // Each stale log file is one byte long. That size is the mark by which the check further
      // down tells a leftover from a log file of the new database.
      write_file(dir / "metadata.sqlite-wal", "w");
      write_file(dir / "metadata.sqlite-shm", "s");
      // The name of the moved file ends in the time of the move in Unix seconds. Reading the clock
      // before and after the call gives the range that number must lie in.
      const auto before = platform::unix_seconds();
      auto db = open(dir / "metadata.sqlite", false);
      const auto after = platform::unix_seconds();
      ASSERT_TRUE(db) << db.error().full();
      *db = Database();
      std::string moved;
      for (const auto& n : names_in(dir)) {
        if (n.starts_with("metadata.sqlite.corrupt-")) moved = n;
      }
      ASSERT_FALSE(moved.empty());
      // Digits are read up to the first other character, so an added "-<pid>" would not disturb
      // the number.
      const auto secs = std::stoll(moved.substr(std::string("metadata.sqlite.corrupt-").size()));
      EXPECT_GE(secs, before);
      EXPECT_LE(secs, after);
      EXPECT_TRUE(read_file(dir / moved) == c.bytes);
      // The old log files are gone (the new database may have its own).
      for (const char* side : {"metadata.sqlite-wal", "metadata.sqlite-shm"}) {
        EXPECT_FALSE(fs::exists(dir / side) && fs::file_size(dir / side) == 1) << side;
      }
      expect_current(dir / "metadata.sqlite");
    }
  }
}

TEST(DbOpen, QuarantineNeverReplacesAnEarlierOne) {
  const fs::path dir = test::fresh_dir("again");
  const auto now = platform::unix_seconds();
  // The opening runs in this process, so this is the id that open() would put in a name when the
  // plain one is taken.
  const int pid = platform::process_id();
  // Earlier quarantines of this second (and the next, in case it ticks).
  for (auto s = now; s <= now + 2; ++s) {
    // For three seconds in a row both the plain name and the one with the process id are taken,
    // which leaves open() only the numbered form.
    write_file(dir / fmt::format("metadata.sqlite.corrupt-{}", s), "first");
    write_file(dir / fmt::format("metadata.sqlite.corrupt-{}-{}", s, pid), "second");
  }
  write_file(dir / "metadata.sqlite", random_bytes(5000));
  auto db = open(dir / "metadata.sqlite", false);
  ASSERT_TRUE(db) << db.error().full();
  int firsts = 0, seconds = 0, thirds = 0;
  for (const auto& n : names_in(dir)) {
    if (!n.starts_with("metadata.sqlite.corrupt-")) continue;
    const auto body = read_file(dir / n);
    firsts += body == "first";
    seconds += body == "second";
    // The name expected here ends in the process id and then "-2". The content is checked as well,
    // so the file counts only if it is the damaged one written above.
    if (n.ends_with(fmt::format("-{}-2", pid))) thirds += body == random_bytes(5000);
  }
  // Three seconds with two files each: all six earlier quarantines must still have their own
  // content, and exactly one new file must have joined them.
  EXPECT_EQ(firsts, 3);
  EXPECT_EQ(seconds, 3);
  EXPECT_EQ(thirds, 1);
}

// SQLite takes a file of zero bytes for a new database. Neither mode may call it damaged, although
// other files without the signature are.
TEST(DbOpen, EmptyFileIsANewDatabaseInBothModes) {
  for (bool shared : {false, true}) {
    const fs::path dir = test::fresh_dir("empty");
    write_file(dir / "metadata.sqlite", "");
    auto db = open(dir / "metadata.sqlite", shared);
    ASSERT_TRUE(db) << db.error().full();
    *db = Database();
    expect_current(dir / "metadata.sqlite");
  }
}

TEST(DbOpen, NewerFileIsMovedAsideOnDesktopAndRefusedWhenShared) {
  {
    const fs::path dir = test::fresh_dir("newer-shared");
    // The tables are those of version 8, older than the current ones, so the refusal can only come
    // from the version number.
    const auto p = make_version_file(dir, 8, kSchemaVersion + 1);
    auto db = open(p, true);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().full(), "shared metadata schema is newer than supported");
    // Only the connection settings reach it (the journal mode in its header).
    auto c = raw(p);
    // The number and the row are read back to show that the refusal neither upgraded nor emptied
    // the file.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), kSchemaVersion + 1);
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM namespaces WHERE key = 'ns'"), 1);
  }
  // A newer release that stopped with a commit still in its log: copy its
  // files while it has them open.
  const fs::path live = test::fresh_dir("newer-live");
  const auto lp = make_version_file(live, 8, kSchemaVersion + 1);
  const fs::path dir = test::fresh_dir("newer");
  const fs::path p = dir / "metadata.sqlite";
  {
    // The holder must stay open during both copies. When the last connection closes, SQLite moves
    // the log into the main file and deletes it, and the copy would then no longer have a commit
    // that exists only in the log.
    auto holder = raw(lp);
    exec(holder, "PRAGMA journal_mode = WAL; INSERT INTO namespaces (key) VALUES ('kept');");
    fs::copy_file(lp, p);
    // The -shm file is not copied; SQLite builds it again from the log.
    fs::copy_file(lp.native() + "-wal", p.native() + "-wal");
  }
  testing::internal::CaptureStderr();
  auto db = open(p, false);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db) << db.error().full();
  *db = Database();
  std::string moved;
  for (const auto& n : names_in(dir)) {
    // The log files carry the moved file's name plus a suffix, so they are skipped to find the
    // database itself.
    if (n.starts_with("metadata.sqlite.newer-") && !n.ends_with("-wal") && !n.ends_with("-shm")) moved = n;
  }
  ASSERT_FALSE(moved.empty());
  // The whole captured text is compared, so a second message during the opening fails the test
  // too.
  EXPECT_EQ(err, fmt::format("metadata database of a newer version moved to {}\n", (dir / moved).string()));
  // The newer release's data is all there, its logged commit included.
  auto kept = raw(dir / moved);
  EXPECT_EQ(scalar(kept, "PRAGMA user_version"), kSchemaVersion + 1);
  // SQLite finds a log only under the database's own name plus "-wal", so the two must have moved
  // together. The count is 2: 'ns' from the main file and 'kept' from the log. A result of 1 would
  // mean the log was lost or not matched.
  EXPECT_EQ(scalar(kept, "SELECT count(*) FROM namespaces WHERE key IN ('ns', 'kept')"), 2);
  expect_current(p);
}

// A file of version 12 keeps its migration rows, which read no target ETag.
TEST(DbOpen, AVersion12FileGainsTheMigrationTargetColumn) {
  const auto p = make_version_file(test::fresh_dir("v12"), 12, 12);
  {
    auto c = raw(p);
    // Job 1 is the row that make_version_file puts into migrations from version 5 on.
    exec(c, "INSERT INTO migration_objects (job, key, size, state) VALUES (1, 'k', 3, 'verified');");
  }
  auto db = open(p, false);
  ASSERT_TRUE(db) << db.error().full();
  *db = Database();
  expect_current(p);
  auto c = raw(p);
  // Naming the column in the query proves it exists; a missing one would fail at prepare. The old
  // row must have been kept, with no value made up for it.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM migration_objects WHERE key = 'k' AND target_etag IS NULL"), 1);
}

TEST(DbOpen, EveryOlderVersionUpgradesToTheCurrentSchema) {
  // The value -1 stands for a number below every release. Twelve versions in two modes make 24
  // openings, each on a file of its own. Version 12 has a test of its own above.
  for (int v : {-1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    for (bool shared : {false, true}) {
      SCOPED_TRACE(fmt::format("version {} shared {}", v, shared));
      const auto p = make_version_file(test::fresh_dir("old"), v, v);
      auto db = open(p, shared);
      ASSERT_TRUE(db) << db.error().full();
      *db = Database();
      expect_current(p);
      auto c = raw(p);
      // Rows from before read the new columns' defaults.
      EXPECT_EQ(scalar(c, "SELECT bytes + files + folders FROM dirs WHERE id = 1"), 0);
      // The sum covers both columns in one query, as the line above does for three.
      EXPECT_EQ(scalar(c, "SELECT totals_exact + totals_stamp FROM namespaces WHERE id = 1"), 0);
      // Folders holding names beyond ASCII are found by index, old rows and new.
      auto wide_in = [&c](int dir) {
        // INDEXED BY makes SQLite reject the statement when it can't use that index, so the query
        // also proves that the index exists and fits. The condition has to repeat the one in the
        // index, or SQLite would not accept a partial index for it.
        return scalar(c, fmt::format("SELECT count(*) FROM objects INDEXED BY objects_wide_names_by_dir "
                                     "WHERE dir = {} AND length(name) <> length(CAST(name AS BLOB))", dir));
      };
      EXPECT_EQ(wide_in(1), 0);
      // Folder 2 was filled before the index existed in the files below version 10, so a count of
      // 1 shows that creating the index took in old rows.
      EXPECT_EQ(wide_in(2), 1);
      // The new name has 6 characters and 8 bytes in UTF-8, so folder 1 goes from 0 to 1.
      exec(c, "INSERT INTO objects (dir, name, is_dir, size) VALUES (1, 'r\u00e9sum\u00e9', 1, 0);");
      EXPECT_EQ(wide_in(1), 1);
      // Files from before are in both sort indexes.
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects INDEXED BY objects_files_by_size "
                          "WHERE is_dir = 0 AND unsorted = 0"), 1);
      // Only a.txt qualifies: it is a file, it has the modification time 7, and the added column
      // gives it unsorted = 0. The row in folder 2 is a folder without a time.
      EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects INDEXED BY objects_files_by_modified "
                          "WHERE is_dir = 0 AND modified IS NOT NULL AND unsorted = 0"), 1);
      if (v >= 8) {
        // Activity from before is found through the workspace index.
        EXPECT_EQ(scalar(c, "SELECT count(*) FROM agent_audit INDEXED BY idx_agent_audit_workspace_id "
                            "WHERE workspace = 'w'"), 1);
      }
      // Only version 5 has the table without these two columns. Files below it get the table
      // during the upgrade, and files from 6 on had the columns already.
      if (v == 5) {
        EXPECT_EQ(scalar(c, "SELECT count(*) FROM migrations WHERE source_base = '' AND source_items = ''"), 1);
        const auto cols = column_names(c, "migrations");
        // ALTER TABLE appends, so the order of the last two names shows that the columns were
        // added to the old table one after the other.
        EXPECT_EQ(cols[cols.size() - 2], "source_base");
        EXPECT_EQ(cols.back(), "source_items");
      }
    }
  }
}

TEST(DbOpen, UpgradeFailureNamesTheStepAndCanBeRunAgain) {
  const fs::path dir = test::fresh_dir("broken-upgrade");
  const fs::path p = dir / "metadata.sqlite";
  {
    auto c = raw(p);
    // A version-1 file missing its dirs table.
    exec(c, "CREATE TABLE namespaces (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, indexed_at INTEGER,"
            " gen INTEGER NOT NULL DEFAULT 0); PRAGMA user_version = 1;");
  }
  auto desktop = open(p, false);
  ASSERT_FALSE(desktop);
  // The parts run from the outermost context to SQLite's own message. The desktop mode puts one
  // more context in front; the shared mode's error below starts at the step itself.
  EXPECT_EQ(desktop.error().full(), "migrating the metadata schema: adding folder totals: no such table: dirs");
  // The same file is opened a second time and fails at the same step, so the first failure changed
  // nothing that matters to a new attempt.
  auto shared = open(p, true);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().full(), "adding folder totals: no such table: dirs");
  {
    auto c = raw(p);
    // The version number must not move past a step that failed, or the next opening would skip it
    // and work on tables that lack its columns.
    EXPECT_EQ(scalar(c, "PRAGMA user_version"), 1);
  }
  // A step that stopped half-way (columns added, version unchanged) runs
  // again on the next opening.
  const auto half = make_version_file(test::fresh_dir("half"), 1, 1);
  {
    auto c = raw(half);
    // One of three new columns in dirs and one of two in namespaces are already there. SQLite has
    // no "if not exists" for adding a column and reports a duplicate as an error, so the step has
    // to look before it adds.
    exec(c, "ALTER TABLE dirs ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;"
            "ALTER TABLE namespaces ADD COLUMN totals_exact INTEGER NOT NULL DEFAULT 0;");
  }
  auto again = open(half, false);
  ASSERT_TRUE(again) << again.error().full();
  *again = Database();
  expect_current(half);

  // The last step, run again over a file that already has all of it.
  {
    auto c = raw(half);
    // The file has the complete schema but claims to be version 9. Each step after 9 then meets
    // the tables, columns and indexes it would create, and must pass over them.
    exec(c, "PRAGMA user_version = 9;");
  }
  auto twice = open(half, true);
  ASSERT_TRUE(twice) << twice.error().full();
  *twice = Database();
  expect_current(half);
}

TEST(DbOpen, UnusablePathsGiveClearErrorsAndDeleteNothing) {
  // A NUL byte: refused before any folder is made.
  {
    const fs::path dir = test::fresh_dir("nul");
    // The NUL is added as a one-character string, since a NUL inside the literal would end it
    // there. Handed to a C function, this path would stop after "/sub".
    const fs::path p(dir.native() + "/sub" + std::string(1, '\0') + "x/metadata.sqlite");
    for (bool shared : {false, true}) {
      auto db = open(p, shared);
      ASSERT_FALSE(db);
      // The message shows the NUL as the two characters \0, so the text stays printable and
      // complete.
      EXPECT_EQ(db.error().full(),
                fmt::format("opening {}/sub\\0x/metadata.sqlite: path contains a NUL character", dir.string()));
      // An empty folder shows that no "sub" was made from the part before the NUL.
      EXPECT_TRUE(names_in(dir).empty());
    }
  }
  // The folder cannot be made: a file is in the way.
  {
    const fs::path dir = test::fresh_dir("blocked");
    write_file(dir / "tavik", "x");
    auto db = open(dir / "tavik" / "metadata.sqlite", false);
    ASSERT_FALSE(db);
    // Only the start is compared, because the rest of the message is the system's own wording.
    EXPECT_TRUE(db.error().full().starts_with(fmt::format("creating {}/tavik: ", dir.string())))
        << db.error().full();
    EXPECT_TRUE(read_file(dir / "tavik") == "x");
  }
  // A read-only folder, without and with a database in it.
  {
    const fs::path dir = test::fresh_dir("readonly");
    // Version 7 is behind the current schema, so opening this file would have to write to it.
    const auto existing = make_version_file(dir / "with", 7, 7);
    const auto bytes = read_file(existing);
    fs::create_directories(dir / "without");
    // Read and execute allow listing the folder and opening what is in it, but not creating a name
    // there. That stops a new database file, and for the existing one also the journal or log
    // files SQLite creates beside it.
    fs::permissions(dir / "without", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(dir / "with", fs::perms::owner_read | fs::perms::owner_exec);
    without_dac_override([&] {
      for (bool shared : {false, true}) {
        auto db = open(dir / "without" / "metadata.sqlite", shared);
        ASSERT_FALSE(db);
        EXPECT_EQ(db.error().full(),
                  fmt::format("opening {}/without/metadata.sqlite: unable to open database file", dir.string()));
        auto db2 = open(existing, shared);
        ASSERT_FALSE(db2);
        // The text is left open here; the test asks only that opening fails with some message,
        // unlike the exact wording checked for the folder without a file.
        EXPECT_FALSE(db2.error().full().empty());
      }
    });
    // The rights come back on the test's own thread. Entries can't be removed from a folder
    // without write permission, so a later clean-up depends on this.
    fs::permissions(dir / "with", fs::perms::owner_all);
    fs::permissions(dir / "without", fs::perms::owner_all);
    EXPECT_TRUE(read_file(existing) == bytes);
    // No quarantine and no leftover log: a file that merely can't be written must not be treated
    // as a damaged one.
    EXPECT_EQ(names_in(dir / "with"), std::vector<std::string>{"metadata.sqlite"});
  }
}

// lstat looks at the name itself and doesn't follow a symbolic link. The mask drops the file type
// but keeps the set-id and sticky bits, so a comparison with 0700 rules those out as well.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The folder and the database files hold every indexed name and the audit
// trail: the user's alone whatever the umask, and narrowed when an earlier
// release left them wider.
TEST(DbOpen, FolderAndFilesAreTheUsersAlone) {
  // With a mask of 0 the system takes no bits away, so a file created with wide rights would show
  // them. The mask belongs to the whole process, so the old one is put back at the end.
  const mode_t old_umask = ::umask(0);
  for (bool shared : {false, true}) {
    for (bool existing : {false, true}) {
      const fs::path dir = test::fresh_dir("modes") / "tavik";
      const fs::path file = dir / "metadata.sqlite";
      if (existing) {
        ::umask(022);
        { ASSERT_TRUE(open(file, false)); }
        // This gives the folder 0755 and, below, the files 0644, the rights that the usual mask of
        // 022 leaves.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        for (const char* s : {"", "-wal", "-shm"}) {
          // The log files may be gone already, since SQLite removes them when the last connection
          // closes.
          if (fs::exists(dir / (std::string("metadata.sqlite") + s))) {
            fs::permissions(dir / (std::string("metadata.sqlite") + s),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
          }
        }
        ::umask(0);
      }
      auto db = open(file, shared);
      ASSERT_TRUE(db) << db.error().full();
      // A write makes SQLite create its log files.
      ASSERT_TRUE(db->submit_write([](Connection& c) { return c.exec("CREATE TABLE IF NOT EXISTS t(x)"); }).wait());
      const std::string label = std::string(shared ? "shared " : "") + (existing ? "existing" : "new");
      EXPECT_EQ(mode_of(dir), 0700u) << label;
      // The handle is still open here, and it has to be: the two log files exist only while a
      // connection uses the database.
      for (const char* s : {"", "-wal", "-shm"}) {
        // The log files are checked like the main file because they hold the same rows until those
        // are moved into it.
        EXPECT_EQ(mode_of(dir / (std::string("metadata.sqlite") + s)), 0600u) << label << s;
      }
    }
  }
  ::umask(old_umask);
}

TEST(DbOpen, CorruptionIsToldByCodeOrMessageAnywhereInTheChain) {
  // The SQLite error sits one level down, under a context that says nothing of damage, so the
  // whole chain must be searched.
  EXPECT_TRUE(is_corruption(CoreError("opening x", sqlite_error(26, "file is not a database"))));
  // The value is 267, and its low byte is the plain code 11. The message is empty, so the code
  // alone has to decide.
  EXPECT_TRUE(is_corruption(sqlite_error(11 | (1 << 8), "")));  // an extended code of SQLITE_CORRUPT
  // The opposite case: code 1 is SQLite's general error, and only the message tells of the damage.
  EXPECT_TRUE(is_corruption(sqlite_error(1, "database disk image is malformed")));
  // A file that can't be opened must not count as damaged, or the desktop would move a good
  // database aside.
  EXPECT_FALSE(is_corruption(sqlite_error(14, "unable to open database file")));
  // Only SQLite's own errors count.
  EXPECT_FALSE(is_corruption(CoreError("corrupt", CoreError("not a database"))));
}

TEST(DbOpen, DefaultPathIsUnderLocalAppData) {
  const auto p = default_path();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, *platform::local_app_data() / "tavik" / "metadata.sqlite");
}

// ---- waiting for the desktop's open

std::optional<Database> wait_on_runtime(const OpenSlot& slot, std::chrono::milliseconds limit) {
  // The coroutine holds the slot by reference. That works because this function blocks until the
  // task has ended, and the caller's slot lives longer than the call.
  auto task = runtime::spawn([&slot, limit]() -> boost::asio::awaitable<std::optional<Database>> {
    co_return co_await wait_ready(slot, limit);
  });
  // A task that failed and a wait that found no database both come out as nullopt.
  return task.wait().value_or(std::nullopt);
}

TEST(DbWaitReady, GivesUpAfterTheLimitAndEveryCallWaitsAgain) {
  OpenSlot slot;
  // The second round shows that running out of time leaves no mark on the slot: it waits the full
  // time and warns again.
  for (int call = 0; call < 2; ++call) {
    testing::internal::CaptureStderr();
    const auto start = platform::monotonic_now();
    auto db = wait_on_runtime(slot, 150ms);
    const auto waited = platform::monotonic_now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "metadata database was not ready; continuing without persistence\n");
    EXPECT_FALSE(db);
    // Only a lower bound is checked, since a busy machine may return late.
    EXPECT_GE(waited, 150ms);
  }
}

TEST(DbWaitReady, NoDatabaseAnswersAtOnceAndAHandleArrivesWhileWaiting) {
  OpenSlot none;
  // Setting nullopt is different from setting nothing: it says the opening is over and there is no
  // database, so no one needs to wait for it.
  none.set(std::nullopt);
  testing::internal::CaptureStderr();
  const auto start = platform::monotonic_now();
  EXPECT_FALSE(wait_on_runtime(none, 10s));
  // The limit was 10 seconds, so an answer within one second can't come from the limit running
  // out.
  EXPECT_LT(platform::monotonic_now() - start, 1s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  OpenSlot later;
  std::thread opener([&] {
    // The pause gives the wait below time to begin before the handle is there.
    std::this_thread::sleep_for(100ms);
    later.set(*open(test::fresh_dir("later") / "metadata.sqlite", false));
    // Set once: a second value is released, the first kept.
    later.set(std::nullopt);
  });
  auto db = wait_on_runtime(later, 10s);
  // The thread uses `later` by reference, so it must end before the slot is destroyed.
  opener.join();
  // Two checks: the optional holds a value, and the handle in it is not an empty one.
  ASSERT_TRUE(db && *db);
  auto r = db->submit_read([](Connection&) -> Result<int> { return 1; });
  EXPECT_EQ(r.wait().value_or(0), 1);
}

}  // namespace
}  // namespace orvo::db

namespace orvo::db {
namespace {

TEST(DbWaitReady, TheOpenThreadPublishesTheDefaultDatabaseThenRunsItsUpkeep) {
  // The upkeep runs on the open thread once the handle is published; its
  // job queues ahead of a later one.
  auto upkeep = std::make_shared<std::promise<bool>>();
  // The promise is shared because the callback runs on a thread this test never joins. The test
  // may return while set_value is still finishing, and the callback's own pointer keeps the
  // promise alive until then.
  spawn_open([upkeep](const Database& db) {
    // The slot is read before any job is sent, so this records the state at the moment the
    // callback starts.
    const bool published = process_slot().get().has_value();
    auto job = db.submit_write([](Connection& c) -> Result<void> { return c.exec("CREATE TABLE upkeep (x)"); });
    upkeep->set_value(published && job.wait().has_value());
  });
  auto task = runtime::spawn([]() -> boost::asio::awaitable<std::optional<Database>> {
    co_return co_await wait_ready(std::chrono::seconds(30));
  });
  auto db = task.wait().value_or(std::nullopt);
  ASSERT_TRUE(db && *db);
  // Waiting for the callback also orders the two jobs: the table has been created before the DROP
  // below is sent.
  EXPECT_TRUE(upkeep->get_future().get());
  // The DROP succeeds only if the upkeep's table is in this same database. It also lets the test
  // run again on the file at the default path.
  auto r = db->submit_write([](Connection& c) -> Result<bool> { return c.exec("DROP TABLE upkeep").has_value(); });
  EXPECT_TRUE(r.wait().value_or(false));
  EXPECT_TRUE(std::filesystem::exists(*default_path()));
}

// A step with its own transaction, run inside a caller's, neither commits
// early nor takes the caller's rows with it when it fails.
TEST(DbTransaction, InsideAnotherItCommitsAndRollsBackWithTheOuter) {
  auto c = raw(test::fresh_dir("nested") / "t.db");
  exec(c, "CREATE TABLE t (v INTEGER)");
  const auto rows = [&] { return scalar(c, "SELECT count(*) FROM t"); };
  {
    // Immediate takes SQLite's write lock at the start instead of at the first write.
    auto outer = Transaction::begin(c, Transaction::Mode::Immediate);
    ASSERT_TRUE(outer) << outer.error().full();
    exec(c, "INSERT INTO t VALUES (1)");
    {
      // SQLite refuses a BEGIN while a transaction is open, so begin() has to handle this case in
      // another way for the inner one to succeed.
      auto failed = Transaction::begin(c, Transaction::Mode::Immediate);
      ASSERT_TRUE(failed) << failed.error().full();
      exec(c, "INSERT INTO t VALUES (2)");
    }  // dropped without commit: only its own row goes
    EXPECT_FALSE(c.autocommit());
    // Row 2 went with the inner transaction and row 1 stayed; 0 would mean that the inner rollback
    // had taken the outer's work too.
    EXPECT_EQ(rows(), 1);
    auto kept = Transaction::begin(c, Transaction::Mode::Immediate);
    ASSERT_TRUE(kept);
    exec(c, "INSERT INTO t VALUES (3)");
    // Rows 1 and 3 are visible on this connection now, but neither is final until the outer
    // commits.
    ASSERT_TRUE(kept->commit());
    EXPECT_FALSE(c.autocommit());  // still the outer's
  }  // the outer dropped: the inner's commit goes with it
  EXPECT_TRUE(c.autocommit());
  // Row 3 was committed by its own transaction and is still gone, because the outer was dropped
  // without a commit.
  EXPECT_EQ(rows(), 0);
  {
    auto outer = Transaction::begin(c, Transaction::Mode::Immediate);
    // The inner may ask for another mode than the outer. The outer holds the write lock already,
    // so the insert works.
    auto inner = Transaction::begin(c, Transaction::Mode::Deferred);
    exec(c, "INSERT INTO t VALUES (4)");
    ASSERT_TRUE(inner->commit());
    ASSERT_TRUE(outer->commit());
  }
  // Only row 4 is in the table: both levels committed, the inner first, and the first round left
  // nothing behind.
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace orvo::db
