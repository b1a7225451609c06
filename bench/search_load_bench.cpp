// Loading the name index of 1,000,000 objects from the metadata database
// (a real file, through the reader thread): time per load, and the resident
// memory the index adds per name beyond the names' own bytes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "db/open.h"
#include "db/schema.h"
#include "search/load.h"
#include "search_bench_util.h"

namespace {

using namespace orvo;

constexpr std::int64_t kNs = 1;

// Reads the rows the load reads and drops them: warms SQLite's page cache,
// and on its own times SQLite's share of the load.
std::uint64_t scan(const db::Database& db) {
  auto r = db.submit_read([](db::Connection& c) -> Result<std::uint64_t> {
               auto st = c.prepare("SELECT o.id, o.dir, o.name FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1");
               if (!st) return fail(st.error());
               st->bind(1, kNs);
               std::uint64_t bytes = 0;
               for (;;) {
                 auto row = st->step();
                 if (!row) return fail(row.error());
                 if (!*row) break;
                 bytes += st->text(2).size() + static_cast<std::uint64_t>(st->int64(0) + st->int64(1));
               }
               return bytes;
             })
               .wait();
  return r ? *r : 0;
}

void BM_LoadNames(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / "orvo-load-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "metadata.sqlite";
  const std::uint64_t name_bytes = bench::fill_name_db(path, n);
  auto db = db::open(path, true);
  if (!db) std::abort();

  std::atomic<std::uint64_t> progress{0};
  // Memory first, in a process that has held no index yet, so the allocator
  // has no freed index pages to hand back.
  (void)scan(*db);
  const std::int64_t before = bench::resident_bytes();
  auto held = search::load_names_blocking(*db, kNs, progress);
  if (!held || held->size() != n) std::abort();
  const std::int64_t grown = bench::resident_bytes() - before;
  held = search::NameIndex{};

  for (auto _ : state) {
    auto ix = search::load_names_blocking(*db, kNs, progress);
    if (!ix || ix->size() != n) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(ix);
  }

  const double per_name = static_cast<double>(grown) / static_cast<double>(n);
  state.counters["resident_B_per_name"] = per_name;
  state.counters["beyond_names_B_per_name"] = per_name - static_cast<double>(name_bytes) / static_cast<double>(n);
  state.counters["name_bytes_avg"] = static_cast<double>(name_bytes) / static_cast<double>(n);
  state.counters["threads"] = std::thread::hardware_concurrency();
  std::filesystem::remove_all(dir);
}

void BM_ScanOnly(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / "orvo-scan-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  bench::fill_name_db(dir / "metadata.sqlite", n);
  auto db = db::open(dir / "metadata.sqlite", true);
  if (!db) std::abort();
  (void)scan(*db);
  for (auto _ : state) benchmark::DoNotOptimize(scan(*db));
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ScanOnly)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNames)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
