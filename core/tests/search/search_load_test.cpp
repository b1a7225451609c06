/*
 * Drives file-name search against a real metadata.sqlite: rows go in as SQL through exec, are
 * loaded through read, and are compared with exact expected results. Most tests check one loader
 * at a time: names into an index, folder ids into a scope mask, hit ids into display rows. The
 * last test chains them, from loading through querying to displayed paths. Where the registry is
 * involved, begin_load comes first, install_index follows with the same number, and forget_index
 * ends the use, because registry state is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fmt/format.h>
#include <shared_mutex>
#include <thread>

#include "db/open.h"
#include "search/fold.h"
#include "search/hits.h"
#include "search/load.h"
#include "search/query.h"
#include "search/registry.h"
#include "support/test_env.h"

namespace orvo::search {
namespace {

using namespace std::chrono_literals;

// A real database file with its reader and writer threads.
db::Database open_db() {
  auto db = db::open(test::fresh_dir("search") / "metadata.sqlite", true);
  // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions that
  // return void.
  EXPECT_TRUE(db) << db.error().full();
  return std::move(*db);
}

// Waits for the write to finish, so a read issued afterwards sees the rows. A failed ASSERT here
// leaves only this helper; the calling test goes on.
void exec(const db::Database& db, std::string sql) {
  auto r = db.submit_write([sql](db::Connection& c) { return c.exec(sql); }).wait();
  ASSERT_TRUE(r) << r.error().full() << "\n" << sql;
}

// Blocks until the reader has run f, which is why callers may capture locals such as progress by
// reference.
template <class F>
auto read(const db::Database& db, F f) {
  return db.submit_read(std::move(f)).wait();
}

// Renders each entry as "id:dir:name", for example "10:3:readme.md", leaving out dead entries (id
// 0) and ids in the removed set. Names are read from their offset up to the terminating NUL. The
// result is in index order, so callers sort before comparing.
std::vector<std::string> live(const NameIndex& ix) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ix.size(); ++i)
    if (ix.ids[i] != 0 && !ix.removed.contains(ix.ids[i]))
      out.push_back(fmt::format("{}:{}:{}", ix.ids[i], ix.dirs[i], ix.names.data() + ix.offsets[i]));
  return out;
}

// Polls in 1 ms steps, at most 5000 times, until both flags are clear. Checking reloading alone
// would not be enough, as a further pass may still be pending in again.
void wait_idle(const std::shared_ptr<IndexSlot>& slot) {
  auto busy = [&] { return slot->reloading.load() || slot->again.load(); };
  for (int i = 0; i < 5000 && busy(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(busy());
}

TEST(NameLoad, ReadsOneNamespaceFoldedAndSkipsWideFolderIds) {
  db::Database db = open_db();
  // Namespace 1 owns four of the five objects; 13 belongs to namespace 2 through folder 5. Folder
  // 4294967296 is 2^32, one more than 32 bits can hold, so object 14 must be left out rather than
  // filed under a truncated id.
  exec(db,
       "INSERT INTO namespaces (id, key) VALUES (1, 'a'), (2, 'b');"
       "INSERT INTO dirs (id, ns, path, last_used) VALUES (3, 1, '', 0), (4, 1, 'Docs/', 0), (5, 2, '', 0),"
       " (4294967296, 1, 'wide/', 0);"
       "INSERT INTO objects (id, dir, name, is_dir, size) VALUES (10, 3, 'README.md', 0, 1),"
       " (11, 4, 'ÄRGER.TXT', 0, 1), (12, 4, 'sub', 1, 0), (13, 5, 'other.txt', 0, 1),"
       " (14, 4294967296, 'far.txt', 0, 1);");
  std::atomic<std::uint64_t> progress{0};
  auto ix = read(db, [&](db::Connection& c) { return load_names(c, 1, progress); });
  ASSERT_TRUE(ix) << ix.error().full();
  std::vector<std::string> got = live(*ix);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"10:3:readme.md", "11:4:ärger.txt", "12:4:sub"}));
  EXPECT_EQ(progress.load(), 4u);  // the skipped row is counted
  EXPECT_TRUE(ix->removed.empty());

  // Starts from a stale value so that the zero below proves load_names resets the counter even
  // when the namespace has no rows.
  progress = 99;
  auto empty = read(db, [&](db::Connection& c) { return load_names(c, 7, progress); });
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(progress.load(), 0u);
}

TEST(NameLoad, ProgressCountsAllRowsAndFailuresKeepTheirContext) {
  db::Database db = open_db();
  // The recursive query generates objects 1 to 10000, named f1 to f10000, in a single statement.
  std::string sql = "INSERT INTO namespaces (id, key) VALUES (1, 'a'); INSERT INTO dirs (id, ns, path, last_used) "
                    "VALUES (1, 1, '', 0); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "10000) INSERT INTO objects (id, dir, name, is_dir, size) SELECT i, 1, 'f' || i, 0, 0 FROM n;";
  exec(db, sql);
  std::atomic<std::uint64_t> progress{0};
  auto ix = read(db, [&](db::Connection& c) { return load_names(c, 1, progress); });
  ASSERT_TRUE(ix);
  EXPECT_EQ(ix->size(), 10000u);
  EXPECT_EQ(progress.load(), 10000u);

  exec(db, "DROP TABLE objects;");
  auto broken = read(db, [&](db::Connection& c) { return load_names(c, 1, progress); });
  ASSERT_FALSE(broken);
  // text() holds just the outermost context, while full() also carries the underlying database
  // error that names the missing table.
  EXPECT_EQ(broken.error().text(), "counting names");
  EXPECT_NE(broken.error().full().find("objects"), std::string::npos) << broken.error().full();
}

TEST(NameLoad, ReloadReadsThroughTheReaderAndSurvivesItsEnd) {
  // Namespace numbers differ between tests that use the registry, so one test cannot see another's
  // index.
  constexpr std::int64_t kNs = 301;
  db::Database db = open_db();
  exec(db, fmt::format("INSERT INTO namespaces (id, key) VALUES ({0}, 'x');"
                       "INSERT INTO dirs (id, ns, path, last_used) VALUES (1, {0}, '', 0);"
                       "INSERT INTO objects (id, dir, name, is_dir, size) VALUES (1, 1, 'first', 0, 0);",
                       kNs));
  begin_load(kNs, db, 5);
  std::atomic<std::uint64_t> progress{0};
  install_index(kNs, 5, *load_names_blocking(db, kNs, progress));
  // Written straight to the database with no apply_changes, so only the reload can bring this row
  // into the index.
  exec(db, "INSERT INTO objects (id, dir, name, is_dir, size) VALUES (2, 1, 'Second', 0, 0);");
  request_reload(kNs);
  auto slot = index_of(kNs);
  wait_idle(slot);
  {
    // The index is read under the slot's shared lock, and the block releases it before
    // forget_index runs.
    std::shared_lock lock(slot->lock);
    std::vector<std::string> got = live(slot->index);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1:1:first", "2:1:second"}));
  }
  forget_index(kNs);

  // A database whose threads have ended: the old index stays and the
  // failure is one line.
  begin_load(kNs, db::Database{}, 6);
  NameIndex old;
  old.push(1, 1, "kept");
  install_index(kNs, 6, std::move(old));
  // Capturing has to start before the request, and wait_idle has to finish before the text is
  // fetched, or the message could be missed.
  testing::internal::CaptureStderr();
  request_reload(kNs);
  wait_idle(index_of(kNs));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "search index reload failed: database reader stopped\n");
  EXPECT_TRUE(index_state(kNs));
  forget_index(kNs);
}

TEST(FolderScope, MaskOfTheFolderAndBelow) {
  db::Database db = open_db();
  exec(db,
       "INSERT INTO namespaces (id, key) VALUES (1, 'a'), (2, 'b'), (3, 'c');"
       "INSERT INTO dirs (id, ns, path, last_used) VALUES (3, 1, 'photos/', 0), (7, 1, 'photos/2024/', 0),"
       " (5, 1, 'photos-old/', 0), (2, 1, '', 0), (9, 2, 'photos/', 0);");
  auto mask = [&](std::int64_t ns, std::string path) {
    auto m = read(db, [=](db::Connection& c) { return dir_ids_in_scope(c, ns, path); });
    EXPECT_TRUE(m) << m.error().full();
    return *m;
  };
  // The mask is indexed by folder id and ends at the highest match: 3 and 7 match, giving eight
  // entries. The slash in the prefix keeps photos-old/ (5) out, and folder 9 has the same path but
  // another namespace.
  EXPECT_EQ(mask(1, "photos/"), (ScopeMask{0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(mask(1, ""), (ScopeMask{0, 0, 1, 1, 0, 1, 0, 1}));
  EXPECT_EQ(mask(1, "photos/2024/"), (ScopeMask{0, 0, 0, 0, 0, 0, 0, 1}));
  // A namespace without folders yields one zero entry, not an empty mask.
  EXPECT_EQ(mask(3, ""), (ScopeMask{0}));
}

TEST(HitRows, InTheOrderOfTheIds) {
  db::Database db = open_db();
  exec(db,
       "INSERT INTO namespaces (id, key) VALUES (1, 'a');"
       "INSERT INTO dirs (id, ns, path, last_used) VALUES (1, 1, '', 0), (2, 1, 'docs/', 0);"
       "INSERT INTO objects (id, dir, name, is_dir, size, modified) VALUES (42, 2, 'Plan.PDF', 0, -1, NULL),"
       " (99, 1, 'sub', 1, 0, 1700000000), (5, 1, 'x''; DROP TABLE objects; --', 0, 3, 1);");
  // Id 7 has no row and the second 42 adds nothing, so five ids give three rows, in the order 42,
  // 99, 5.
  auto rows = read(db, [](db::Connection& c) { return load_hits(c, {42, 7, 99, 42, 5}); });
  ASSERT_TRUE(rows) << rows.error().full();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].name, "Plan.PDF");
  EXPECT_EQ((*rows)[0].path, "docs/");
  // The stored size of -1 comes out as 0, and the NULL time below as no value.
  EXPECT_EQ((*rows)[0].size, 0u);
  EXPECT_EQ((*rows)[0].modified, std::nullopt);
  EXPECT_FALSE((*rows)[0].is_dir);
  EXPECT_EQ((*rows)[1].name, "sub");
  EXPECT_EQ((*rows)[1].path, "");
  EXPECT_TRUE((*rows)[1].is_dir);
  EXPECT_EQ((*rows)[1].modified, 1700000000);
  EXPECT_EQ((*rows)[2].size, 3u);
  auto none = read(db, [](db::Connection& c) { return load_hits(c, {}); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// From the database to displayed rows: load, scope, query, resolve, with a
// rename and a deletion handed over after "commits".
TEST(NameSearch, WholeBucketAndFolderScopeFromTheDatabase) {
  constexpr std::int64_t kNs = 302;
  db::Database db = open_db();
  exec(db, fmt::format(
               "INSERT INTO namespaces (id, key) VALUES ({0}, 'k');"
               "INSERT INTO dirs (id, ns, path, last_used) VALUES (1, {0}, '', 0), (2, {0}, 'photos/', 0),"
               " (3, {0}, 'photos/2024/', 0), (4, {0}, 'photos-old/', 0);"
               "INSERT INTO objects (id, dir, name, is_dir, size) VALUES (1, 1, 'Beach.jpg', 0, 1),"
               " (2, 2, 'beach party.jpg', 0, 1), (3, 3, 'BEACH', 0, 1), (4, 4, 'beach-old.jpg', 0, 1),"
               " (5, 3, 'sunset.jpg', 0, 1);",
               kNs));
  const std::uint64_t gen = SEARCH_SEQUENCE.fetch_add(1) + 1;
  begin_load(kNs, db, gen);
  std::atomic<std::uint64_t> progress{0};
  install_index(kNs, gen, *load_names_blocking(db, kNs, progress));

  // Returns the displayed paths for one query. An empty folder leaves the scope unset, and the
  // null pointer then passed to run_query means the whole namespace.
  auto search = [&](std::string query, std::string folder) {
    std::optional<ScopeMask> scope;
    if (!folder.empty()) scope = *read(db, [&](db::Connection& c) { return dir_ids_in_scope(c, kNs, folder); });
    // Each search takes the newest number; run_query reports Superseded instead of Matches once a
    // later number has been issued.
    const std::uint64_t number = SEARCH_SEQUENCE.fetch_add(1) + 1;
    QueryOutcome out = run_query(kNs, query, scope ? &*scope : nullptr, number);
    EXPECT_EQ(out.kind, QueryOutcome::Kind::Matches);
    auto rows = read(db, [&](db::Connection& c) { return load_hits(c, out.matches.ids); });
    std::vector<std::string> shown;
    for (auto& r : *rows) shown.push_back(r.path + r.name);
    return shown;
  };
  // The exact name ranks first, then the one whose stem equals the query, then the two that merely
  // begin with it, where a space sorts before a hyphen.
  EXPECT_EQ(search("beach", ""), (std::vector<std::string>{"photos/2024/BEACH", "Beach.jpg", "photos/beach party.jpg",
                                                           "photos-old/beach-old.jpg"}));
  EXPECT_EQ(search("beach", "photos/"), (std::vector<std::string>{"photos/2024/BEACH", "photos/beach party.jpg"}));

  // Rename 3 and delete 2, as the store hands them over after its commit.
  exec(db, "UPDATE objects SET name = 'dune' WHERE id = 3; DELETE FROM objects WHERE id = 2;");
  // A rename is a removal plus an addition under the same id. Id 3 is in both lists, so the
  // removal must hit only the old entry and leave "dune" findable.
  NameChanges changes;
  changes.removed = {3, 2};
  changes.added = {{"dune", 3, 3}};
  apply_changes(kNs, std::move(changes));
  EXPECT_EQ(search("beach", "photos/"), (std::vector<std::string>{}));
  // The upper-case query is folded to match, while the shown name is read from the database, which
  // is why the UPDATE has to come before this search.
  EXPECT_EQ(search("DUNE", ""), (std::vector<std::string>{"photos/2024/dune"}));
  forget_index(kNs);
}

}  // namespace
}  // namespace orvo::search
