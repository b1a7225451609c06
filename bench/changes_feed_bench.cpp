// The change feed's reader jobs over a journal of 100,000 rows: an idle
// poll (nothing new) beside a bare reader round trip, and one full page
// beside the same statement run straight on a connection.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench_temp.h"
#include "db/open.h"
#include "store/changes.h"
#include "store/rows.h"
#include "bench_must.h"

namespace {

using orvo::Result;
using orvo::db::Connection;
using orvo::db::Database;

// Besides the row count, this is the cursor of the benchmarks below: a poll after id 100,000 finds
// nothing only while the journal's ids run from 1 to kRows, one per recorded change in a fresh
// database.
constexpr std::int64_t kRows = 100'000;

using orvo::bench::must;

// The members are initialised in the order they are declared, and that order matters: the path
// comes first, then the database is opened on it, and only then a second connection to the same
// file.
struct Journal {
  std::filesystem::path path = orvo::bench::TempRoot::fresh("changes") / "metadata.sqlite";
  Database db = must(orvo::db::open(path, false));
  Connection c = must(orvo::db::open_connection(path));
  Journal() {
    const auto ns = must(orvo::store::namespace_id(c, "bench"));
    // One transaction spans all the inserts; otherwise SQLite would commit each of the 100,000 on
    // its own and set-up would take far longer.
    must(c.exec("BEGIN"));
    for (std::int64_t i = 0; i < kRows; ++i) {
      must(orvo::store::record_change(c, ns, "docs/f" + std::to_string(i) + ".txt", "write", 1));
    }
    must(c.exec("COMMIT"));
  }
};

Journal& journal() {
  // Built on the first call, which each benchmark makes before its timing loop, and never deleted,
  // so the database stays open until the process ends.
  static Journal* j = new Journal;
  return *j;
}

void BM_IdlePoll(benchmark::State& state) {
  auto& j = journal();
  for (auto _ : state) {
    auto batch = must(orvo::db_jobs::changes_since(j.db, kRows).wait());
    benchmark::DoNotOptimize(batch);
  }
}
BENCHMARK(BM_IdlePoll);

void BM_ReaderRoundTripPeer(benchmark::State& state) {
  auto& j = journal();
  for (auto _ : state) {
    auto r = j.db.submit_read([](Connection&) -> Result<int> { return 1; }).wait();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReaderRoundTripPeer);

void BM_FullPage(benchmark::State& state) {
  auto& j = journal();
  for (auto _ : state) {
    // Starting after id 80,000 leaves 20,000 rows to read, so the page comes back full as long as
    // kChangePage is not above that.
    auto batch = must(orvo::db_jobs::changes_since(j.db, kRows - 20'000).wait());
    benchmark::DoNotOptimize(batch);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(orvo::db_jobs::kChangePage));
}
BENCHMARK(BM_FullPage)->Unit(benchmark::kMillisecond);

// The floor: the page's statement stepped on this thread, rows not kept.
void BM_FullPageStatementPeer(benchmark::State& state) {
  auto& j = journal();
  for (auto _ : state) {
    // Prepared anew in every iteration, so the cost of preparing is part of the measured time.
    auto st = must(j.c.prepare("SELECT id, ns, path, kind FROM changes WHERE id > ?1 ORDER BY id LIMIT ?2"));
    st.bind_all(kRows - 20'000, static_cast<std::int64_t>(orvo::db_jobs::kChangePage));
    // Summing the ids makes the loop read a column of each row and gives it a result to keep; path
    // and kind are stepped over unread.
    std::int64_t n = 0;
    while (must(st.step())) n += st.int64(0);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(orvo::db_jobs::kChangePage));
}
BENCHMARK(BM_FullPageStatementPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
