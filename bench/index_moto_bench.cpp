// An index run of a 20,000-key bucket on moto, from empty to finished with
// folder totals, against `rclone lsf -R` of the same bucket (seeded once).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "db/open.h"
#include "indexer/run.h"
#include "storage/objects.h"
#include "store/rows.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;

struct Bucket {
  std::string name;
  storage::StorageClient client;
};

const Bucket& big_bucket() {
  static Bucket* b = [] {
    const auto& srv = test::moto();
    std::string name = "bench-index";
    srv.create_bucket(name);
    auto c = test::client_for(srv, name);
    std::atomic<std::size_t> next{0};
    std::vector<runtime::Task<bool>> workers;
    for (int w = 0; w < 32; ++w) {
      workers.push_back(runtime::spawn([&c, &next]() -> asio::awaitable<bool> {
        for (;;) {
          const std::size_t i = next++;
          if (i >= 20000) co_return true;
          auto key = fmt::format("{}/{:02}/{:05}.dat", "abcdefghij"[i % 10], i % 37, i);
          std::vector<std::uint8_t> body(1, 'x');
          auto r = co_await storage::write(c, std::move(key), std::move(body));
          if (!r) co_return false;
        }
      }));
    }
    for (auto& w : workers) w.wait();
    return new Bucket{name, c};
  }();
  return *b;
}

void BM_IndexRunMoto(benchmark::State& state) {
  const auto& b = big_bucket();
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-index-moto-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = tmpl;
  int round = 0;
  std::int64_t objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = db::open(dir / fmt::format("metadata-{}.sqlite", round++), false);
    if (!db) {
      state.SkipWithError(db.error().full().c_str());
      break;
    }
    auto ns = db->submit_write([](db::Connection& c) { return store::namespace_id(c, "bench"); }).wait();
    state.ResumeTiming();
    auto task = runtime::spawn([db = *db, ns = *ns, client = b.client]() {
      return indexer::index_namespace(db, ns, client, std::make_shared<indexer::IndexProgress>(),
                                      std::make_shared<std::atomic<bool>>(false));
    });
    auto outcome = task.wait();
    if (!outcome || !std::holds_alternative<indexer::Completed>(*outcome)) {
      state.SkipWithError("the run did not complete");
      break;
    }
    objects = std::get<indexer::Completed>(*outcome).objects;
  }
  state.counters["rows"] = static_cast<double>(objects);
  std::filesystem::remove_all(dir);
}

void BM_RcloneLsf(benchmark::State& state) {
  const auto& b = big_bucket();
  const auto env = test::rclone_env(test::moto());
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = test::run({"rclone", "lsf", "-R", "t:" + b.name}, env);
    n = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  state.counters["lines"] = static_cast<double>(n);
}

BENCHMARK(BM_IndexRunMoto)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneLsf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
