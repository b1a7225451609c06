// The change feed's reader jobs on a real database file, with a second
// connection writing the journal as the tool server would.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/open.h"
#include "store/changes.h"
#include "store/rows.h"
#include "store/write.h"
#include "support/store_fixture.h"

namespace orvo::store {
void PrintTo(const Change& c, std::ostream* o) { *o << "{" << c.id << ", " << c.ns << ", " << c.path << ", " << c.kind << "}"; }
}  // namespace orvo::store

namespace orvo::db_jobs {
void PrintTo(const ResolvedName& r, std::ostream* o) { *o << "{" << r.ns << ", " << r.name << ", " << r.id << ", " << r.dir << "}"; }

namespace {

using test::ok;

struct Journal {
  std::filesystem::path path = test::fresh_dir("changes") / "metadata.sqlite";
  db::Database db = ok(db::open(path, false));
  db::Connection other = ok(db::open_connection(path));
  // Journal rows reference a namespace row.
  std::vector<std::int64_t> ns = [this] {
    std::vector<std::int64_t> out;
    for (const char* key : {"n0", "n1", "n2"}) out.push_back(ok(store::namespace_id(other, key)));
    return out;
  }();

  void add(std::int64_t ns, const std::string& p, const std::string& kind = "write") {
    ok(store::record_change(other, ns, p, kind, 1));
  }
};

// Counts the statements that begin running on a connection and, once, runs
// `before_rows` as the row query starts (after the first read, before the
// row query has seen anything).
struct Tracer {
  int row_queries = 0;
  std::function<void()> before_rows;

  void attach(db::Connection& c) {
    sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, &Tracer::on_statement, this);
  }
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* t = static_cast<Tracer*>(self);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql.starts_with("SELECT id, ns, path, kind")) {
      ++t->row_queries;
      if (t->before_rows) std::exchange(t->before_rows, nullptr)();
    }
    return 0;
  }
};

TEST(ChangeFeedJobs, EmptyJournalAndAStoppedReader) {
  Journal j;
  EXPECT_EQ(ok(changes_max_id(j.db).wait()), 0);
  auto batch = ok(changes_since(j.db, 0).wait());
  EXPECT_EQ(batch.max_id, 0);
  EXPECT_TRUE(batch.rows.empty());

  const db::Database none;
  EXPECT_EQ(changes_max_id(none).wait().error().full(), "database reader stopped");
  EXPECT_EQ(changes_since(none, 0).wait().error().full(), "database reader stopped");
  EXPECT_EQ(resolve_changes(none, {}).wait().error().full(), "database reader stopped");
}

TEST(ChangeFeedJobs, RowsAfterTheLastIdAndNoRowQueryWhenNothingIsNew) {
  Journal j;
  const auto a = j.ns[0], b = j.ns[1];
  j.add(a, "a.txt");
  j.add(b, "b/", "delete");
  j.add(a, "");
  const auto max = ok(changes_max_id(j.db).wait());
  ASSERT_EQ(max, 3);

  auto batch = ok(changes_since(j.db, 1).wait());
  EXPECT_EQ(batch.max_id, 3);
  EXPECT_EQ(batch.rows, (std::vector<store::Change>{{2, b, "b/", "delete"}, {3, a, "", "write"}}));

  auto c = ok(db::open_connection(j.path));
  Tracer tracer;
  tracer.attach(c);
  for (std::int64_t last : {3, 4, 1'000'000}) {
    auto idle = ok(read_changes_since(c, last));
    EXPECT_EQ(idle.max_id, 3) << last;
    EXPECT_TRUE(idle.rows.empty()) << last;
  }
  EXPECT_EQ(tracer.row_queries, 0);
  EXPECT_EQ(ok(read_changes_since(c, 2)).rows.size(), 1u);
  EXPECT_EQ(tracer.row_queries, 1);
}

// Another program commits between the two reads: its row is answered above
// the largest id, and comes again when the next read starts from there.
TEST(ChangeFeedJobs, ARowCommittedBetweenTheReadsComesAgain) {
  Journal j;
  const auto n = j.ns[2];
  j.add(n, "first");
  auto c = ok(db::open_connection(j.path));
  Tracer tracer;
  tracer.before_rows = [&] { j.add(n, "between"); };
  tracer.attach(c);
  auto batch = ok(read_changes_since(c, 0));
  EXPECT_EQ(batch.max_id, 1);
  EXPECT_EQ(batch.rows, (std::vector<store::Change>{{1, n, "first", "write"}, {2, n, "between", "write"}}));
  auto next = ok(read_changes_since(c, batch.max_id));
  EXPECT_EQ(next.max_id, 2);
  EXPECT_EQ(next.rows, (std::vector<store::Change>{{2, n, "between", "write"}}));
}

// A backlog is read in pages: each page's last id is where the next starts,
// and every row comes exactly once.
TEST(ChangeFeedJobs, ABacklogIsReadInPages) {
  Journal j;
  ok(j.other.exec("BEGIN"));
  for (int i = 0; i < 25'000; ++i) j.add(j.ns[i % 3], "f" + std::to_string(i));
  ok(j.other.exec("COMMIT"));
  std::vector<std::size_t> pages;
  std::int64_t last = 0;
  std::int64_t expect_id = 1;
  for (;;) {
    auto batch = ok(changes_since(j.db, last).wait());
    if (batch.rows.empty()) break;
    pages.push_back(batch.rows.size());
    for (const auto& row : batch.rows) ASSERT_EQ(row.id, expect_id++);
    EXPECT_EQ(batch.max_id, batch.rows.back().id);
    last = batch.max_id;
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{kChangePage, kChangePage, 5'000}));
  EXPECT_EQ(last, 25'000);
}

TEST(ChangeFeedJobs, ResolvingLooksUpEveryKindButDelete) {
  Journal j;
  const auto ns = ok(store::namespace_id(j.other, "resolve"));
  ok(store::upsert_entry(j.other, ns, {{"docs/a.txt", 3, 1}, {"top.txt", 1, 1}}, 1));
  ok(store::upsert_entries(j.other, ns, "docs/sub/", 1));
  auto found = [&](const std::string& p) {
    auto f = ok(store::find_object(j.other, ns, p));
    EXPECT_TRUE(f) << p;
    return ResolvedName{ns, f->name, f->id, f->dir};
  };
  const std::vector<store::Change> rows = {
      {1, ns, "docs/a.txt", "write"},
      {2, ns, "docs/a.txt", "delete"},  // present, but a deletion reloads
      {3, ns, "gone.txt", "write"},     // no index row: reload, like a deletion
      {4, ns, "top.txt", "Delete"},     // only "delete" exactly is a deletion
      {5, ns, "docs/sub/", "write"},
      {6, ns, "", "write"},
      {7, ns + 1, "docs/a.txt", "write"},
      {8, ns, "docs/", "delete"},
  };
  auto r = ok(resolve_changes(j.db, rows).wait());
  EXPECT_EQ(r.found, (std::vector<ResolvedName>{found("docs/a.txt"), found("top.txt"), found("docs/sub/")}));
  EXPECT_EQ(r.found[2].name, "sub");
  EXPECT_EQ(r.reload, (std::vector<std::int64_t>{ns, ns, ns, ns + 1, ns}));
}

}  // namespace
}  // namespace orvo::db_jobs
