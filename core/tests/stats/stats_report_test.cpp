// Connection reports on real databases: summary lines and totals for every
// index state, selections that give no report, the cache (which statements
// run, counted through SQLite's trace) and failing statements.

#include <gtest/gtest.h>

#include "stats/queries.h"
#include "stats/report.h"
#include "store/write.h"
#include "stats_fixture.h"

namespace orvo::stats {
namespace {

using test::File;
using test::must;
using test::StatementLog;
using Runs = std::vector<StatementLog::Run>;

// Ten bytes in three files and two folders; the expected averages, totals and largest file below
// follow from these sizes.
const std::vector<File> kSmall = {{"docs/a.txt", 4, 1}, {"docs/b.txt", 3, 2}, {"pics/c.jpg", 3, 3}};

TEST(StatsSummary, RowsAndTotalsForEveryIndexState) {
  auto c = test::stats_db();
  // The index times all differ, so latest_indexed_at tells which of the requested namespaces were
  // taken into account.
  test::index_files(c, "exact", kSmall, 100);
  const auto partial = test::index_files(c, "partial", {{"x.bin", 7, 1}}, 300);
  const auto rebuilding = test::index_files(c, "rebuilding", {{"y.bin", 11, 1}}, 200);
  const auto running = test::index_files(c, "running", {{"z.bin", 13, 1}}, 400);
  const auto never = must(store::namespace_id(c, "never"));
  // The states are made by writing the bookkeeping tables directly: a cleared totals_exact reads
  // as Partial, a pending rebuild as Updating, and an open index run as running and Updating.
  must(c.prepare("UPDATE namespaces SET totals_exact = 0 WHERE id = ?1")->bind(1, partial).run());
  must(c.prepare("INSERT INTO totals_rebuild (ns, phase) VALUES (?1, 1)")->bind(1, rebuilding).run());
  // A first index run under way: busy, but never indexed, so not counted.
  for (auto ns : {running, never}) {
    must(c.prepare("INSERT INTO index_runs (ns, gen, started_at) VALUES (?1, 9, 1)")->bind(1, ns).run());
  }

  ReportCache cache;
  auto s = must(connection_report(c, {"exact", "partial", "missing", "never"}, "exact", cache));
  ASSERT_EQ(s.summary.rows.size(), 4u);
  EXPECT_EQ(s.summary.rows[0], (ConnectionRow{100, "exact", 1, 3, 10, 2, true, false, TotalsState::Exact}));
  EXPECT_EQ(s.summary.rows[1], (ConnectionRow{300, "partial", 1, 1, 7, 0, true, false, TotalsState::Partial}));
  EXPECT_EQ(s.summary.rows[2],
            (ConnectionRow{std::nullopt, "missing", 0, 0, 0, 0, false, false, TotalsState::Partial}));
  EXPECT_EQ(s.summary.rows[3], (ConnectionRow{std::nullopt, "never", 0, 0, 0, 0, true, true, TotalsState::Updating}));
  // Only "exact" and "partial" count: 3 + 1 objects, 10 + 7 bytes, 2 + 0 folders. "never" is
  // Updating but not indexed, so it must not raise the combined state above Partial.
  EXPECT_EQ(s.summary.objects, 4);
  EXPECT_EQ(s.summary.bytes, 17);
  EXPECT_EQ(s.summary.folders, 2);
  EXPECT_EQ(s.summary.indexed, 2);
  EXPECT_EQ(s.summary.latest_indexed_at, 300);
  EXPECT_EQ(s.summary.totals, TotalsState::Partial);
  EXPECT_FALSE(s.database_unavailable);
  ASSERT_TRUE(s.report);
  EXPECT_EQ(s.report->row, s.summary.rows[0]);
  EXPECT_EQ(s.report->average_size, 3);  // 10 / 3, truncated

  // One counted row that is updating outweighs the partial ones.
  struct Busy {
    const char* key;
    bool running;
    std::int64_t latest;
  };
  // "partial" was indexed at 300, so it stays the latest beside "rebuilding" (200) but gives way
  // to "running" (400).
  for (const auto& b : {Busy{"rebuilding", false, 300}, Busy{"running", true, 400}}) {
    auto u = must(connection_report(c, {"partial", b.key}, std::nullopt, cache));
    EXPECT_EQ(u.summary.totals, TotalsState::Updating) << b.key;
    EXPECT_EQ(u.summary.rows[1].totals, TotalsState::Updating) << b.key;
    EXPECT_EQ(u.summary.rows[1].running, b.running) << b.key;
    EXPECT_EQ(u.summary.latest_indexed_at, b.latest) << b.key;
  }
}

TEST(StatsSummary, NoKeysAndSelectionsWithoutReport) {
  auto c = test::stats_db();
  test::index_files(c, "indexed", kSmall);
  must(store::namespace_id(c, "never"));
  ReportCache cache;
  // Created after the setup, so the log holds none of the indexing statements.
  StatementLog log(c);

  auto none = must(connection_report(c, {}, std::nullopt, cache));
  EXPECT_EQ(none, DashboardStats{});
  // Without keys the stamps are still read once, but no totals are queried.
  EXPECT_EQ(log.take(), (Runs{{1, 0}}));

  struct Case {
    std::vector<std::string> keys;
    std::optional<std::string> selected;
  };
  const std::vector<Case> cases = {
      {{"indexed", "never"}, "never"},      // never indexed
      {{"indexed", "missing"}, "missing"},  // no namespace
      {{"indexed"}, "never"},               // not among the keys
      {{"indexed"}, std::nullopt},
  };
  for (const auto& k : cases) {
    auto s = must(connection_report(c, k.keys, k.selected, cache));
    EXPECT_FALSE(s.report) << k.selected.value_or("-");
    EXPECT_EQ(s.summary.rows.size(), k.keys.size());
    // Statements 4 to 9 belong to a report, so a selection that gives none must not run them.
    // Which of the first three run depends on what the cache already holds.
    for (const auto& run : log.take()) EXPECT_LE(run.number, 3) << k.selected.value_or("-");
  }
}

TEST(StatsSummary, TwoConnectionsOnOneNamespaceShareItsTotals) {
  auto c = test::stats_db();
  test::index_files(c, "shared", kSmall);
  ReportCache cache;
  StatementLog log(c);
  auto s = must(connection_report(c, {"shared", "shared"}, std::nullopt, cache));
  // The repeated key is passed as two ids, and the one namespace yields two equal rows. Each
  // connection counts in full, so the summary has 3 + 3 = 6 objects.
  EXPECT_EQ(log.take(), (Runs{{1, 0}, {2, 2}, {3, 2}}));
  ASSERT_EQ(s.summary.rows.size(), 2u);
  EXPECT_EQ(s.summary.rows[0], s.summary.rows[1]);
  EXPECT_EQ(s.summary.rows[0].objects, 3);
  EXPECT_EQ(s.summary.objects, 6);
  EXPECT_EQ(s.summary.indexed, 2);
}

TEST(StatsCache, RunsOnlyWhatAStampChangeCallsFor) {
  auto c = test::stats_db();
  const auto a = test::index_files(c, "a", kSmall);
  const auto b = test::index_files(c, "b", {{"b/one.txt", 1, 1}});
  must(store::namespace_id(c, "never"));
  ReportCache cache;
  StatementLog log(c);
  const std::vector<std::string> keys = {"a", "b", "never"};

  const auto first = must(connection_report(c, keys, "a", cache));
  // "never" has not been indexed, so statements 2 and 3 get two ids for the three keys. The report
  // then runs both again with its single id.
  Runs full = {{1, 0}, {2, 2}, {3, 2}};
  for (auto run : test::report_statements()) full.push_back(run);
  EXPECT_EQ(log.take(), full);

  // Unchanged stamps: one pass over the namespaces, equal results.
  EXPECT_EQ(must(connection_report(c, keys, "a", cache)), first);
  EXPECT_EQ(log.take(), (Runs{{1, 0}}));

  // Another selection builds only its own report.
  const auto b_first = must(connection_report(c, keys, "b", cache));
  Runs only_report = {{1, 0}};
  for (auto run : test::report_statements()) only_report.push_back(run);
  EXPECT_EQ(log.take(), only_report);

  // The same keys in another order rebuild the summary, not the report.
  auto reordered = must(connection_report(c, {"b", "a", "never"}, "a", cache));
  EXPECT_EQ(log.take(), (Runs{{1, 0}, {2, 2}, {3, 2}}));
  EXPECT_EQ(reordered.report, first.report);
  // Rows follow the order of the requested keys, so b moves from second place to first.
  EXPECT_EQ(reordered.summary.rows[0], first.summary.rows[1]);

  // A change in b: the summary and b's report are rebuilt, a's is reused.
  must(store::upsert_entry(c, b, {{"b/two.txt", 5, 9}}, 9));
  // Drops the statements of the write itself; the next take() shows just what the report call ran.
  log.take();
  auto after = must(connection_report(c, keys, "a", cache));
  EXPECT_EQ(log.take(), (Runs{{1, 0}, {2, 2}, {3, 2}}));
  EXPECT_EQ(after.report, first.report);
  EXPECT_EQ(after.summary.rows[1].objects, 2);
  auto b_after = must(connection_report(c, keys, "b", cache));
  // b's report is rebuilt only now that b is selected. The summary was already renewed by the call
  // before, so it is not read again.
  EXPECT_EQ(log.take(), only_report);
  EXPECT_EQ(b_after.report->row.objects, 2);
  EXPECT_NE(b_after.report, b_first.report);

  // Results are copies: changing one leaves the cache as it was.
  after.summary.rows.clear();
  after.report->largest_files.clear();
  auto again = must(connection_report(c, keys, "a", cache));
  EXPECT_EQ(log.take(), (Runs{{1, 0}}));
  EXPECT_EQ(again.summary.rows.size(), 3u);
  EXPECT_EQ(again.report, first.report);
  // One report for each selected namespace: b's rebuilt report replaced its older one rather than
  // joining it.
  EXPECT_EQ(cache.reports.size(), 2u);
  (void)a;
}

TEST(StatsCache, EachTextIsPreparedOncePerConnection) {
  auto c = test::stats_db();
  test::index_files(c, "a", kSmall);
  test::index_files(c, "b", kSmall);
  // Walks the statements the connection still holds open, so the number grows only when a text is
  // prepared and kept, not when a kept one runs again.
  auto prepared = [&] {
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(c.raw(), s)) ++n;
    return n;
  };
  {
    ReportCache cache;
    must(connection_report(c, {"a", "b"}, "a", cache));
  }
  const int after_first = prepared();
  // Fresh caches build everything again, from the statements kept the first
  // time; only a new number of ids is a new text.
  for (int i = 0; i < 3; ++i) {
    ReportCache cache;
    must(connection_report(c, {"b", "a"}, "b", cache));
  }
  EXPECT_EQ(prepared(), after_first);
  ReportCache cache;
  must(connection_report(c, {"a", "b", "a"}, std::nullopt, cache));
  // Three ids need new texts for statements 2 and 3 only, since their placeholders vary with the
  // number of ids; hence two more.
  EXPECT_EQ(prepared(), after_first + 2);
}

// summary_cached tells how far the call gets: false when reading stamps or totals fails, true when
// the summary is already stored and only the report fails.
struct FailureCase {
  const char* name;
  const char* damage;  // SQL that breaks one statement
  const char* error;   // the full error text
  bool summary_cached;
};

class StatsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StatsFailure, GivesContextOverTheErrorAndNoStatistics) {
  const auto& p = GetParam();
  auto c = test::stats_db();
  test::index_files(c, "a", kSmall);
  test::index_files(c, "b", {{"b.txt", 1, 1}});
  ReportCache cache;
  // A report of b is cached before the damage; it must survive it.
  must(connection_report(c, {"b"}, "b", cache));
  // Copied before the damage, to prove that a failed call neither drops b's report nor adds a
  // partial one for a.
  const auto before = cache.reports;
  test::exec(c, p.damage);

  auto r = connection_report(c, {"a", "b"}, "a", cache);
  ASSERT_FALSE(r) << "got statistics";
  EXPECT_EQ(r.error().full(), p.error);
  EXPECT_EQ(cache.reports, before);
  // The earlier call left a summary and stamps for b alone. Two rows and two stamps therefore mean
  // that the failing call stored its own, while one stamp means that it stopped before that.
  EXPECT_EQ(cache.summary.has_value() && cache.summary->rows.size() == 2, p.summary_cached);
  EXPECT_EQ(cache.stamps.size(), p.summary_cached ? 2u : 1u);
}

// The cases follow the order of work: stamps, then the summary, then the report, and the context
// at the start of the error text names the stage. The last three damage only what the report
// reads, so the summary of both keys succeeds first.
INSTANTIATE_TEST_SUITE_P(
    Statements, StatsFailure,
    ::testing::Values(
        FailureCase{"StampsTableGone", "DROP TABLE totals_rebuild",
                    "reading index stamps: no such table: totals_rebuild", false},
        FailureCase{"StampOfWrongType", "UPDATE namespaces SET gen = 'g' WHERE key = 'b'",
                    "reading index stamps: column 3 is not an integer", false},
        FailureCase{"RootFoldersOfWrongType", "UPDATE dirs SET folders = 'x' WHERE path = ''",
                    "summarizing connections: column 2 is not an integer", false},
        FailureCase{"SizeOfWrongType", "UPDATE objects SET size = 'big' WHERE name = 'a.txt'",
                    "summarizing connections: column 3 is not an integer", false},
        FailureCase{"FolderBytesOfWrongType", "UPDATE dirs SET bytes = 'x' WHERE path = 'docs/'",
                    "reading a connection report: column 2 is not an integer", true},
        FailureCase{"RecentFilesIndexGone", "DROP INDEX objects_files_by_modified",
                    "reading a connection report: no such index: objects_files_by_modified", true},
        FailureCase{"ModifiedOfWrongType", "UPDATE objects SET modified = 'soon' WHERE name = 'c.jpg'",
                    "reading a connection report: column 4 is neither an integer nor NULL", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatsCache, FailingReportKeepsTheNewSummaryAndRetriesOnlyTheReport) {
  auto c = test::stats_db();
  test::index_files(c, "a", kSmall);
  ReportCache cache;
  // SQLite reports a missing index only for a statement that names it with INDEXED BY, so dropping
  // it makes the report fail instead of merely run slower.
  test::exec(c, "DROP INDEX objects_files_by_size");
  StatementLog log(c);
  auto failed = connection_report(c, {"a"}, "a", cache);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "reading a connection report: no such index: objects_files_by_size");
  // The context wraps the SQLite error rather than replacing it, so a caller can still reach the
  // original code domain through source().
  ASSERT_TRUE(failed.error().source());
  EXPECT_EQ(failed.error().source()->code_domain(), db::kSqliteDomain);
  // Clears the statements of the failed attempt, and the next take() those of the repair, so that
  // only the retry is measured.
  log.take();

  test::exec(c, "CREATE INDEX objects_files_by_size ON objects(size DESC, dir, name, modified) WHERE is_dir = 0");
  log.take();
  auto s = must(connection_report(c, {"a"}, "a", cache));
  // The summary stored by the failed call still matches the stamps, so statements 2 and 3 do not
  // run for it again; they appear once each, for the report.
  Runs only_report = {{1, 0}};
  for (auto run : test::report_statements()) only_report.push_back(run);
  EXPECT_EQ(log.take(), only_report);
  ASSERT_TRUE(s.report);
  EXPECT_EQ(s.report->largest_files.front().key, "docs/a.txt");
}

TEST(StatsUnavailable, ListsEveryKeyAndCountsNothing) {
  // Needs no connection, so the keys can still be listed when the database cannot be read.
  const auto s = unavailable_stats({"k1", "k2"});
  EXPECT_TRUE(s.database_unavailable);
  EXPECT_FALSE(s.report);
  ASSERT_EQ(s.summary.rows.size(), 2u);
  EXPECT_EQ(s.summary.rows[1], (ConnectionRow{std::nullopt, "k2", 0, 0, 0, 0, false, false, TotalsState::Partial}));
  // The rows themselves say Partial, but none of them is indexed, so nothing lowers the combined
  // state from Exact.
  EXPECT_EQ(s.summary.totals, TotalsState::Exact);
  EXPECT_EQ(s.summary.indexed, 0);
  EXPECT_FALSE(s.summary.latest_indexed_at);
}

}  // namespace
}  // namespace orvo::stats
