// The files' sort indexes across index runs: a run's new files wait outside
// them and join when the run finishes (merged row by row, or both indexes
// built again), a reader of the same file keeps working throughout, and a
// process killed half way through a run, or through its finish, leaves the
// indexes whole for the run that resumes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/index_run.h"
#include "store/listing.h"
#include "store/rows.h"
#include "support/store_fixture.h"

namespace orvo::store {
namespace {

using test::ok;
using test::scalar;

// The dashboard's two sort-index queries, as the statistics write them.
constexpr const char* kLargestFiles =
    "SELECT d.path, o.name, o.size, o.modified FROM objects o INDEXED BY objects_files_by_size "
    "JOIN dirs d ON d.id = o.dir WHERE o.is_dir = 0 AND o.unsorted = 0 AND d.ns = ?1 "
    "ORDER BY o.size DESC, o.name ASC LIMIT 10";
constexpr const char* kRecentFiles =
    "SELECT d.path, o.name, o.size, o.modified FROM objects o INDEXED BY objects_files_by_modified "
    "JOIN dirs d ON d.id = o.dir WHERE o.is_dir = 0 AND o.modified IS NOT NULL AND o.unsorted = 0 AND d.ns = ?1 "
    "ORDER BY o.modified DESC, o.name ASC LIMIT 10";

Entry file(std::size_t i, std::size_t salt = 0) {
  Entry e;
  e.path = fmt::format("t{:02}/f{:05}.bin", i / 40, i);
  e.size = (i * 7919 + salt) % 100'003;
  // Every fifth file without a date: it belongs to the size index only.
  if (i % 5 != 0) e.modified = static_cast<std::int64_t>(1'600'000'000 + (i * 104'729 + salt) % 9'000'000);
  return e;
}

std::vector<ShardPage> pages_of(std::size_t from, std::size_t n, std::size_t per_page = 100) {
  std::vector<ShardPage> out;
  for (std::size_t i = from; i < from + n; i += per_page) {
    ShardPage page{0, {}, ""};
    for (std::size_t k = i; k < std::min(i + per_page, from + n); ++k) page.entries.push_back(file(k));
    page.after = page.entries.back().path;
    out.push_back(std::move(page));
  }
  return out;
}

void index_all(db::Connection& c, std::int64_t ns, std::size_t from, std::size_t n) {
  const auto run = ok(begin_index_run(c, ns, 1));
  for (auto& page : pages_of(from, n)) ok(save_index_page(c, ns, run.gen, 2, page));
  ok(save_index_page(c, ns, run.gen, 2, ShardDone{0}));
  ok(finish_index_run(c, ns, run.gen, 3));
}

std::string plan(db::Connection& c, const char* sql) {
  auto st = c.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
  EXPECT_TRUE(st) << st.error().full();
  if (!st) return "";
  st->bind(1, std::int64_t{1});
  std::string out;
  while (*st->step()) out.append(st->text(3)).push_back('\n');
  return out;
}

// The rows a query gives, one line each.
std::vector<std::string> rows(db::Connection& c, const char* sql, std::int64_t ns) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().full();
  if (!st) return {};
  st->bind(1, ns);
  std::vector<std::string> out;
  for (;;) {
    auto more = st->step();
    EXPECT_TRUE(more) << more.error().full();
    if (!more || !*more) break;
    out.push_back(fmt::format("{}{} {} {}", st->text(0), st->text(1), st->int64(2),
                              st->opt_int64(3) ? std::to_string(*st->opt_int64(3)) : "-"));
  }
  return out;
}

// Both indexes hold every file of the table (the dated ones for the date
// index), no file waits outside them, and the dashboard's queries are
// answered from them.
void expect_sorted(db::Connection& c) {
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE unsorted <> 0"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects INDEXED BY objects_files_by_size WHERE is_dir = 0 AND unsorted = 0"),
            scalar(c, "SELECT count(*) FROM objects WHERE is_dir = 0"));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects INDEXED BY objects_files_by_modified "
                      "WHERE is_dir = 0 AND modified IS NOT NULL AND unsorted = 0"),
            scalar(c, "SELECT count(*) FROM objects WHERE is_dir = 0 AND modified IS NOT NULL"));
  EXPECT_EQ(test::text(c, "PRAGMA integrity_check"), "ok");
  EXPECT_NE(plan(c, kLargestFiles).find("USING INDEX objects_files_by_size"), std::string::npos)
      << plan(c, kLargestFiles);
  EXPECT_NE(plan(c, kRecentFiles).find("USING INDEX objects_files_by_modified"), std::string::npos)
      << plan(c, kRecentFiles);
}

// The ten largest and newest files worked out from the table alone.
std::vector<std::string> expected_top(db::Connection& c, bool by_date, std::int64_t ns) {
  const std::string sql = by_date ? fmt::format("SELECT d.path, o.name, o.size, o.modified FROM objects o NOT INDEXED "
                                                "JOIN dirs d ON d.id = o.dir WHERE o.is_dir = 0 AND o.modified IS NOT "
                                                "NULL AND d.ns = ?1 ORDER BY o.modified DESC, o.name ASC LIMIT 10")
                                  : fmt::format("SELECT d.path, o.name, o.size, o.modified FROM objects o NOT INDEXED "
                                                "JOIN dirs d ON d.id = o.dir WHERE o.is_dir = 0 AND d.ns = ?1 "
                                                "ORDER BY o.size DESC, o.name ASC LIMIT 10");
  return rows(c, sql.c_str(), ns);
}

std::string index_sql(db::Connection& c) {
  return test::text(c, "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE name LIKE "
                       "'objects_files_by_%' ORDER BY name)");
}

TEST(StoreSortIndexes, RunFilesJoinTheIndexesWhenTheRunFinishes) {
  struct Case {
    std::size_t before;  // files indexed earlier, in another namespace
    std::size_t added;   // files the run adds
  };
  // Few new files against many merge row by row; many against few build
  // both indexes again; either way the outcome is the same.
  for (const Case k : {Case{0, 450}, Case{2000, 150}, Case{150, 2000}}) {
    SCOPED_TRACE(fmt::format("{} before, {} added", k.before, k.added));
    auto c = test::fresh_store();
    const std::string fresh_indexes = index_sql(c);
    const auto other = ok(namespace_id(c, "other"));
    const auto ns = ok(namespace_id(c, "ns"));
    if (k.before != 0) index_all(c, other, 100'000, k.before);
    expect_sorted(c);

    const auto run = ok(begin_index_run(c, ns, 1));
    for (auto& page : pages_of(0, k.added)) ok(save_index_page(c, ns, run.gen, 2, page));
    ok(save_index_page(c, ns, run.gen, 2, ShardDone{0}));
    // While the run lasts its files wait outside the indexes; the queries
    // still answer, from what the indexes hold.
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE unsorted = 1"), static_cast<std::int64_t>(k.added));
    EXPECT_TRUE(rows(c, kLargestFiles, ns).empty());
    EXPECT_EQ(rows(c, kLargestFiles, other), expected_top(c, false, other));

    ok(finish_index_run(c, ns, run.gen, 3));
    expect_sorted(c);
    EXPECT_EQ(rows(c, kLargestFiles, ns), expected_top(c, false, ns));
    EXPECT_EQ(rows(c, kRecentFiles, ns), expected_top(c, true, ns));
    EXPECT_EQ(rows(c, kLargestFiles, other), expected_top(c, false, other));
    EXPECT_EQ(index_sql(c), fresh_indexes);

    // A second run of the same keys, a tenth of them changed, adds nothing
    // new: changed rows move inside the indexes at once.
    const auto again = ok(begin_index_run(c, ns, 4));
    for (auto& page : pages_of(0, k.added)) {
      for (std::size_t i = 0; i < page.entries.size(); i += 10) page.entries[i].size += 1'000'000;
      ok(save_index_page(c, ns, again.gen, 5, page));
    }
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE unsorted = 1"), 0);
    EXPECT_EQ(rows(c, kLargestFiles, ns), expected_top(c, false, ns));
    ok(save_index_page(c, ns, again.gen, 5, ShardDone{0}));
    ok(finish_index_run(c, ns, again.gen, 6));
    expect_sorted(c);
  }
}

TEST(StoreSortIndexes, AFinishMakesMissingIndexesAgain) {
  // Dropped by hand, or by anything else: the next finished run brings them
  // back, with or without new files of its own.
  for (bool adds_files : {true, false}) {
    SCOPED_TRACE(adds_files ? "a run with new files" : "a run with nothing new");
    auto c = test::fresh_store();
    const std::string fresh_indexes = index_sql(c);
    const auto ns = ok(namespace_id(c, "ns"));
    index_all(c, ns, 0, 300);
    ok(c.exec("DROP INDEX objects_files_by_modified"));
    index_all(c, ns, 0, adds_files ? 350 : 300);
    EXPECT_EQ(index_sql(c), fresh_indexes);
    expect_sorted(c);
  }
}

TEST(StoreSortIndexes, ListingSavesAndWritesDuringARunStayInTheIndexes) {
  auto c = test::fresh_store();
  const auto ns = ok(namespace_id(c, "ns"));
  const auto run = ok(begin_index_run(c, ns, 1));
  ok(save_index_page(c, ns, run.gen, 2, pages_of(0, 50)[0]));
  // The browser saves a folder the run has not reached and one it has.
  std::vector<Entry> listed;
  for (std::size_t i = 0; i < 3; ++i) {
    Entry e;
    e.name = fmt::format("late{}.txt", i);
    e.path = "z/" + e.name;
    e.size = 10 + i;
    listed.push_back(e);
  }
  ok(save_listing(c, ns, "z/", listed, 3));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE unsorted = 0 AND is_dir = 0"), 3);
  // A file the run inserted and the browser then changed keeps waiting.
  Entry changed = file(0);
  changed.name = changed.path.substr(4);
  changed.size = 5;
  ok(save_listing(c, ns, "t00/", {changed}, 3));
  EXPECT_EQ(scalar(c, "SELECT unsorted FROM objects WHERE name = 'f00000.bin'"), 1);
  ok(save_index_page(c, ns, run.gen, 4, ShardDone{0}));
  ok(finish_index_run(c, ns, run.gen, 5));
  expect_sorted(c);
}

TEST(StoreSortIndexes, AnotherConnectionReadsThroughARunAndItsFinish) {
  std::filesystem::path path;
  auto c = test::fresh_store(&path);
  const auto ns = ok(namespace_id(c, "ns"));
  // The other program: its own connection, statements prepared before the
  // run and kept in its cache across the indexes being built again.
  auto reader = ok(db::open_connection(path));
  EXPECT_TRUE(rows(reader, kLargestFiles, ns).empty());

  const auto run = ok(begin_index_run(c, ns, 1));
  auto pages = pages_of(0, 600);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    ok(save_index_page(c, ns, run.gen, 2, pages[p]));
    EXPECT_TRUE(rows(reader, kLargestFiles, ns).empty());
    EXPECT_TRUE(rows(reader, kRecentFiles, ns).empty());
    // Its listings see the run's rows as soon as a page is saved.
    auto listed = ok(cached_listing(reader, ns, "t00/"));
    EXPECT_FALSE(listed.has_value());
    EXPECT_EQ(scalar(reader, "SELECT count(*) FROM objects WHERE is_dir = 0"), static_cast<std::int64_t>((p + 1) * 100));
  }
  // A read transaction open across the finish keeps its snapshot, indexes
  // included, and ends cleanly.
  ok(reader.exec("BEGIN"));
  EXPECT_TRUE(rows(reader, kLargestFiles, ns).empty());
  ok(save_index_page(c, ns, run.gen, 2, ShardDone{0}));
  ok(finish_index_run(c, ns, run.gen, 3));
  EXPECT_TRUE(rows(reader, kLargestFiles, ns).empty());
  ok(reader.exec("COMMIT"));
  EXPECT_EQ(rows(reader, kLargestFiles, ns), expected_top(c, false, ns));
  EXPECT_EQ(rows(reader, kRecentFiles, ns), expected_top(c, true, ns));
  auto listed = ok(cached_listing(reader, ns, "t00/"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->entries.size(), 40u);
}

// Runs `child` in a forked process that kills itself with SIGKILL from
// inside it, and checks it died so.
template <class F>
void killed_in(F child) {
  const pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    child();
    ::_exit(3);  // the kill never came
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
}

TEST(StoreSortIndexes, AProcessKilledHalfWayThroughARunLeavesTheIndexesWhole) {
  std::filesystem::path path;
  std::string fresh_indexes;
  {
    auto c = test::fresh_store(&path);
    fresh_indexes = index_sql(c);
  }
  const auto pages = pages_of(0, 800);
  // Killed between pages: half the files saved, waiting outside the indexes.
  killed_in([&] {
    auto c = db::open_connection(path);
    if (!c) return;
    const auto ns = store::namespace_id(*c, "ns");
    const auto run = begin_index_run(*c, *ns, 1);
    for (std::size_t p = 0; p < pages.size() / 2; ++p) {
      if (!save_index_page(*c, *ns, run->gen, 2, pages[p])) return;
    }
    ::raise(SIGKILL);
  });
  auto c = ok(db::open_connection(path));
  const auto ns = ok(namespace_id(c, "ns"));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE unsorted = 1"), 400);
  EXPECT_TRUE(rows(c, kLargestFiles, ns).empty());
  EXPECT_NE(plan(c, kLargestFiles).find("USING INDEX objects_files_by_size"), std::string::npos);
  EXPECT_NE(plan(c, kRecentFiles).find("USING INDEX objects_files_by_modified"), std::string::npos);

  // The restarted program resumes the run; this time it is killed inside
  // the finish, while the indexes are being built again.
  {
    const auto run = ok(begin_index_run(c, ns, 5));
    ASSERT_TRUE(run.resumed);
    for (std::size_t p = pages.size() / 2; p < pages.size(); ++p) ok(save_index_page(c, ns, run.gen, 6, pages[p]));
    ok(save_index_page(c, ns, run.gen, 6, ShardDone{0}));
  }
  c = db::Connection();
  killed_in([&] {
    auto k = db::open_connection(path);
    if (!k) return;
    static bool building = false;
    sqlite3_trace_v2(
        k->raw(), SQLITE_TRACE_STMT,
        [](unsigned, void*, void*, void* sql) -> int {
          if (std::string_view(static_cast<const char*>(sql)).starts_with("CREATE INDEX")) building = true;
          return 0;
        },
        nullptr);
    sqlite3_progress_handler(
        k->raw(), 50,
        [](void*) -> int {
          if (building) ::raise(SIGKILL);
          return 0;
        },
        nullptr);
    const auto gen = store::namespace_gen(*k, 1);
    (void)finish_index_run(*k, 1, *gen, 7);
  });
  c = ok(db::open_connection(path));
  // Nothing of the finish stayed: the run is still there, its files still
  // wait, and the indexes are those from before, whole.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM index_runs"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM objects WHERE unsorted = 1"), 800);
  EXPECT_TRUE(rows(c, kLargestFiles, ns).empty());
  EXPECT_EQ(test::text(c, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(index_sql(c), fresh_indexes);

  const auto run = ok(begin_index_run(c, ns, 8));
  ASSERT_TRUE(run.resumed);
  EXPECT_TRUE(run.shards.empty());
  ok(finish_index_run(c, ns, run.gen, 9));
  expect_sorted(c);
  EXPECT_EQ(rows(c, kLargestFiles, ns), expected_top(c, false, ns));
  EXPECT_EQ(rows(c, kRecentFiles, ns), expected_top(c, true, ns));
}

}  // namespace
}  // namespace orvo::store
