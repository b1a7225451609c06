// An index run of a 20,000-key bucket on moto, from empty to finished with
// folder totals, against `rclone lsf -R` of the same bucket (seeded once).

#include <benchmark/benchmark.h>

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "index_bench_db.h"
#include "indexer/run.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace {

using namespace orvo;

struct Bucket {
  std::string name;
  storage::StorageClient client;
};

// The first call creates and fills the bucket; both benchmarks call this ahead of their loops, so
// seeding is never timed.
const Bucket& big_bucket() {
  static Bucket* b = [] {
    const auto& srv = test::moto();
    std::string name = "bench-index";
    srv.create_bucket(name);
    auto c = test::client_for(srv, name);
    std::vector<std::string> keys;
    // The number i keeps every key unique. As 10 and 37 share no factor, the keys fall into 370
    // folders of about 54 files; i = 47 gives "h/10/00047.dat".
    for (int i = 0; i < 20000; ++i) keys.push_back(fmt::format("{}/{:02}/{:05}.dat", "abcdefghij"[i % 10], i % 37, i));
    if (auto err = test::write_keys(c, keys); !err.empty()) throw std::runtime_error(err);
    return new Bucket{name, c};
  }();
  return *b;
}

void BM_IndexRunMoto(benchmark::State& state) {
  const auto& b = big_bucket();
  bench::BenchDatabases dbs;
  std::int64_t objects = 0;
  for (auto _ : state) {
    // Every round gets a new database file, so each run starts from empty, and opening it is kept
    // out of the time.
    state.PauseTiming();
    auto target = dbs.next();
    if (!target) {
      state.SkipWithError(target.error().full().c_str());
      break;
    }
    state.ResumeTiming();
    // The task owns its database handle and its copy of the client. Nothing here keeps the false
    // flag, so this benchmark never sets it.
    auto task = runtime::spawn([t = std::move(*target), client = b.client]() {
      return indexer::index_namespace(t.db, t.ns, client, std::make_shared<indexer::IndexProgress>(),
                                      std::make_shared<std::atomic<bool>>(false));
    });
    auto outcome = task.wait();
    // A run can return without an error and still not be Completed; std::get below would throw on
    // any other alternative.
    if (!outcome || !std::holds_alternative<indexer::Completed>(*outcome)) {
      state.SkipWithError("the run did not complete");
      break;
    }
    objects = std::get<indexer::Completed>(*outcome).objects;
  }
  state.counters["rows"] = static_cast<double>(objects);
}

void BM_RcloneLsf(benchmark::State& state) {
  const auto& b = big_bucket();
  std::size_t n = 0;
  // The listing is collected in full before it is counted; n keeps the count of the last round.
  for (auto _ : state) n = test::rclone_tree(test::moto(), b.name).size();
  state.counters["lines"] = static_cast<double>(n);
}

// Wall time is what counts, since the work happens outside the benchmark's own thread, which
// mostly waits. The round count is fixed at three instead of being chosen by the library.
BENCHMARK(BM_IndexRunMoto)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneLsf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
