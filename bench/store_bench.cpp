// Store costs that dashboards and the indexer depend on: index page saves
// through the writer thread, saving a large folder listing, and rebuilding
// the folder totals of a big namespace.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "db/open.h"
#include "db/schema.h"
#include "store/index_run.h"
#include "store/listing.h"
#include "store/rows.h"
#include "store/totals_rebuild.h"

namespace {

using namespace orvo;

std::filesystem::path fresh_path(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("orvo-store-bench-{}-{}", ::getpid(), name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir / "metadata.sqlite";
}

template <class T>
T must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().full().c_str());
    std::abort();
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

store::Entry entry(std::string path, std::uint64_t size) {
  store::Entry e;
  e.path = std::move(path);
  e.size = size;
  e.modified = 1'700'000'000;
  e.etag = "0123456789abcdef0123456789abcdef";
  return e;
}

// Pages of 1,000 keys, 50 files a folder, through the writer job.
void BM_IndexPageSave(benchmark::State& state) {
  auto db = must(db::open(fresh_path("pages"), true));
  const auto ns = must(db.submit_write([](db::Connection& c) { return store::namespace_id(c, "bench"); }).wait());
  const auto run = must(store::begin_index_run_job(db, ns, 1).wait());
  std::int64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store::ShardPage page{0, {}, ""};
    page.entries.reserve(1000);
    for (int i = 0; i < 1000; ++i, ++next) {
      page.entries.push_back(entry(fmt::format("data/f{:05}/obj-{:08}.bin", next / 50, next), 4096 + next % 1000));
    }
    page.after = page.entries.back().path;
    state.ResumeTiming();
    must(store::save_index_page_job(db, std::move(page), ns, run.gen, 2).wait());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_IndexPageSave)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

std::vector<store::Entry> listing(int n, std::uint64_t size) {
  std::vector<store::Entry> out;
  for (int i = 0; i < n; ++i) {
    auto e = entry(fmt::format("big/file-{:06}.txt", i), size + i);
    e.name = e.path.substr(4);
    out.push_back(std::move(e));
  }
  return out;
}

// A 10,000-entry folder saved over its earlier listing, every entry changed
// (state.range(0) = 1) or none (0).
void BM_SaveListing10k(benchmark::State& state) {
  auto c = must(db::open_connection(fresh_path(state.range(0) ? "listing-changed" : "listing-same")));
  must(db::create_schema(c));
  const auto ns = must(store::namespace_id(c, "bench"));
  const auto a = listing(10'000, 100);
  const auto b = listing(10'000, 200);
  must(store::save_listing(c, ns, "big/", a, 1));
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const auto& next = state.range(0) != 0 && flip ? b : a;
    benchmark::DoNotOptimize(must(store::save_listing(c, ns, "big/", next, 2)));
  }
}
BENCHMARK(BM_SaveListing10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 1,000,000 files in 20,000 folders (200 top folders of 99 subfolders).
void BM_TotalsRebuild1M(benchmark::State& state) {
  auto c = must(db::open_connection(fresh_path("rebuild")));
  must(db::create_schema(c));
  const auto ns = must(store::namespace_id(c, "bench"));
  must(c.exec(R"(
    BEGIN;
    INSERT INTO dirs (ns, path, last_used) VALUES (1, '', 0);
    WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 199)
      INSERT INTO dirs (ns, path, last_used) SELECT 1, 't' || i || '/', 0 FROM t;
    WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 199),
                   s(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM s WHERE j < 98)
      INSERT INTO dirs (ns, path, last_used) SELECT 1, 't' || i || '/s' || j || '/', 0 FROM t, s;
    INSERT INTO objects (dir, name, is_dir, size)
      SELECT (SELECT id FROM dirs WHERE path = ''), substr(path, 1, length(path) - 1), 1, 0
      FROM dirs WHERE path GLOB 't*/' AND path NOT GLOB 't*/*/';
    INSERT INTO objects (dir, name, is_dir, size)
      SELECT p.id, substr(d.path, length(p.path) + 1, length(d.path) - length(p.path) - 1), 1, 0
      FROM dirs d JOIN dirs p ON p.path = substr(d.path, 1, instr(d.path, '/'))
      WHERE d.path GLOB 't*/s*/';
    WITH RECURSIVE f(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM f WHERE k < 49)
      INSERT INTO objects (dir, name, is_dir, size)
      SELECT d.id, 'file-' || k, 0, 1000 + k FROM dirs d, f WHERE d.path <> '';
    COMMIT;
  )"));
  std::int64_t steps = 0;
  for (auto _ : state) {
    for (;;) {
      ++steps;
      if (must(store::rebuild_totals_step(c, ns)).done) break;
    }
  }
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["files"] = 0;
  auto st = must(c.prepare("SELECT count(*) FROM objects WHERE is_dir = 0"));
  (void)must(st.step());
  state.counters["files"] = static_cast<double>(st.int64(0));
}
BENCHMARK(BM_TotalsRebuild1M)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
