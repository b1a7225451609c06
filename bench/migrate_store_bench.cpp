// The migration job store at the size of a large job, 1,000,000 objects, on
// a real file through the real database threads:
// - the first listing: 5,000 batches of 200 through the writer
//   (add_listed_objects), with the mean batch time of the last tenth over
//   the first tenth (flat means the counters cost the same at the end);
// - refresh_counters over the whole job, beside the floor: the sqlite3 CLI
//   running the same aggregate on the same file;
// - paging the job with objects_after (5,000 reader jobs);
// - next_pending_objects with 64 ids to pass over, reader round trip
//   included.
// Run with `--benchmark_counters_tabular=true`.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "bench_must.h"
#include "bench_temp.h"
#include "db/open.h"
#include "migrate/jobs.h"
#include "migrate/store.h"
#include "runtime/runtime.h"
#include "support/process.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;
constexpr int kBatch = 200;
constexpr int kBatches = kRows / kBatch;

struct Fixture {
  std::filesystem::path file;
  db::Database db;
  std::int64_t job = 0;  // the job that holds the 1,000,000 rows, once listed
  std::vector<double> batch_seconds;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture out;
    out.file = bench::TempRoot::fresh("migrate") / "metadata.sqlite";
    out.db = bench::must(db::open(out.file, true));
    return out;
  }();
  return f;
}

std::int64_t new_job(Fixture& f) {
  migrate::store::NewJob j{"src", "", "", "", "dst", "", "{}", "{}", migrate::Options{}.to_json()};
  return bench::must(db_jobs::migration_insert(f.db, std::move(j), 1).wait());
}

std::vector<migrate::ListedObject> batch(int n) {
  std::vector<migrate::ListedObject> out;
  out.reserve(kBatch);
  for (int k = 0; k < kBatch; ++k) {
    const int i = n * kBatch + k;
    out.push_back({fmt::format("photos/{:04}/img-{:07}.jpg", i / 1000, i), static_cast<std::uint64_t>(i % 5'000'000),
                   fmt::format("{:032x}", static_cast<unsigned>(i) * 2654435761u), 1'700'000'000 + i});
  }
  return out;
}

// Lists the 1,000,000 objects into a new job, batch by batch as the runner
// does, timing each batch; the job then serves the read benchmarks.
void list_job(Fixture& f) {
  const std::int64_t job = new_job(f);
  std::vector<double> seconds;
  seconds.reserve(kBatches);
  auto task = runtime::spawn([&f, job, &seconds]() -> boost::asio::awaitable<Result<void>> {
    for (int n = 0; n < kBatches; ++n) {
      std::vector<migrate::ListedObject> objects = batch(n);
      const auto t0 = Clock::now();
      auto sent = migrate::add_listed_objects(f.db, job, objects);
      Result<void> r = co_await std::move(sent);
      seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      if (!r) co_return r;
    }
    co_return Result<void>();
  });
  auto r = task.wait();
  if (!r) std::abort();
  bench::must(std::move(*r));
  f.job = job;
  f.batch_seconds = std::move(seconds);
}

Fixture& listed() {
  Fixture& f = fixture();
  if (f.job == 0) list_job(f);
  return f;
}

double mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  return std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to),
                         0.0) /
         static_cast<double>(to - from);
}

void BM_AddListedObjects(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    list_job(f);
    state.SetIterationTime(std::accumulate(f.batch_seconds.begin(), f.batch_seconds.end(), 0.0));
  }
  const std::size_t tenth = f.batch_seconds.size() / 10;
  const double total = std::accumulate(f.batch_seconds.begin(), f.batch_seconds.end(), 0.0);
  state.counters["rows_per_sec"] = kRows / total;
  state.counters["first_tenth_batch_us"] = mean(f.batch_seconds, 0, tenth) * 1e6;
  state.counters["last_tenth_batch_us"] =
      mean(f.batch_seconds, f.batch_seconds.size() - tenth, f.batch_seconds.size()) * 1e6;
  state.counters["last_over_first"] = state.counters["last_tenth_batch_us"] / state.counters["first_tenth_batch_us"];
  state.SetItemsProcessed(kRows);
}

// The store's aggregate, with the job id written in for the CLI.
std::string aggregate(std::int64_t job) {
  return fmt::format("SELECT state, COUNT(*), SUM(size) FROM migration_objects WHERE job = {} GROUP BY state", job);
}

// The fastest of five runs of `sql` in the sqlite3 CLI (its own timer,
// after a first run that warms the cache), in milliseconds.
double cli_floor_ms(const Fixture& f, const std::string& sql) {
  std::string script = ".output /dev/null\n" + sql + ";\n.timer on\n";
  for (int k = 0; k < 5; ++k) script += sql + ";\n";
  const auto res = test::run({"sqlite3", "-batch", f.file.string()}, {}, script);
  double best = -1;
  for (auto at = res.out.find("Run Time: real "); at != std::string::npos;
       at = res.out.find("Run Time: real ", at + 1)) {
    double real = 0;
    if (std::sscanf(res.out.c_str() + at, "Run Time: real %lf", &real) == 1 && (best < 0 || real < best)) best = real;
  }
  return best < 0 ? -1 : best * 1000;
}

void BM_RefreshCounters(benchmark::State& state) {
  Fixture& f = listed();
  const std::int64_t job = f.job;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bench::must(db_jobs::migration_counters(f.db, job, 2).wait());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["sqlite3_cli_floor_ms"] = cli_floor_ms(f, aggregate(job));
  // The seven sums evaluated per row, as one statement: what the grouped
  // count replaces.
  state.counters["cli_seven_sums_ms"] = cli_floor_ms(
      f, fmt::format("SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(SUM(state IN ('copied', 'verified')), 0), "
                     "COALESCE(SUM(CASE WHEN state IN ('copied', 'verified') THEN size END), 0), "
                     "COALESCE(SUM(state = 'failed'), 0), COALESCE(SUM(state = 'skipped'), 0), "
                     "COALESCE(SUM(state = 'verified'), 0) FROM migration_objects WHERE job = {}",
                     job));
}

void BM_ObjectsAfterPaging(benchmark::State& state) {
  Fixture& f = listed();
  std::size_t rows = 0, pages = 0;
  for (auto _ : state) {
    std::int64_t cursor = 0;
    for (;;) {
      auto page = bench::must(db_jobs::migration_objects_after(f.db, f.job, cursor).wait());
      ++pages;
      if (page.empty()) break;
      rows += page.size();
      cursor = page.back().id;
    }
  }
  state.counters["rows_per_sec"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["reader_jobs"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
}

void BM_NextPendingPassingOver64(benchmark::State& state) {
  Fixture& f = listed();
  // The first 63 pending rows are in flight, and one far-away row: each
  // fetch reads 64 rows and answers the 64th.
  auto first = bench::must(db_jobs::migration_objects_after(f.db, f.job, 0).wait());
  std::vector<std::int64_t> in_flight;
  for (int k = 0; k < 63; ++k) in_flight.push_back(first[static_cast<std::size_t>(k)].id);
  in_flight.push_back(first.front().id + kRows / 2);
  const std::int64_t expected = first[63].id;
  for (auto _ : state) {
    auto got = bench::must(db_jobs::migration_next_pending(f.db, f.job, in_flight).wait());
    if (!got || got->id != expected) {
      state.SkipWithError("the wrong pending row");
      break;
    }
  }
}

BENCHMARK(BM_AddListedObjects)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshCounters)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsAfterPaging)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextPendingPassingOver64)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
