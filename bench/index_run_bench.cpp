// The index run's own cost without a server: 1,000,000 generated keys from
// an in-memory page source into a fresh metadata database file, from empty
// to finished with folder totals.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "index_bench_db.h"
#include "indexer/run.h"
#include "runtime/runtime.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;

constexpr std::size_t kKeys = 1'000'000;

// Keys in key order by construction: 100 top folders, 100 below each, 100
// files in each of those; about 30 bytes a key.
std::string key_at(std::size_t i) {
  return fmt::format("d{:03}/s{:03}/file-{:07}.dat", i / 10'000, i / 100 % 100, i);
}

struct GeneratedSource : listing::ShardSource {
  struct List : listing::EntryList {
    std::size_t pos;
    explicit List(std::size_t p) : pos(p) {}
    asio::awaitable<std::optional<Result<store::Entry>>> next() override {
      if (pos >= kKeys) co_return std::nullopt;
      store::Entry e;
      e.path = key_at(pos);
      e.name = e.path.substr(e.path.rfind('/') + 1);
      e.size = pos % 4096;
      e.modified = 1'700'000'000;
      e.etag = "0123456789abcdef0123456789abcdef";
      ++pos;
      co_return std::optional<Result<store::Entry>>(std::move(e));
    }
  };
  asio::awaitable<Result<std::unique_ptr<listing::EntryList>>> list_from(
      std::optional<std::string> after) const override {
    std::size_t lo = 0, hi = kKeys;
    if (after) {
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (key_at(mid) <= *after) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
    std::unique_ptr<listing::EntryList> l = std::make_unique<List>(lo);
    co_return l;
  }
};

struct Quiet : indexer::RunControl {
  bool cancelled() override { return false; }
  void publish(std::uint64_t, std::uint64_t, std::int64_t) override {}
};

void BM_IndexRunMillionKeys(benchmark::State& state) {
  bench::BenchDatabases dbs;
  std::int64_t objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = dbs.next();
    if (!target) {
      state.SkipWithError(target.error().full().c_str());
      break;
    }
    state.ResumeTiming();
    indexer::RunIo io;
    io.source = std::make_shared<GeneratedSource>();
    auto task = runtime::spawn([t = std::move(*target), io = std::move(io)]() mutable {
      return indexer::index_with(t.db, t.ns, std::move(io), std::make_shared<Quiet>());
    });
    auto outcome = task.wait();
    if (!outcome || !std::holds_alternative<indexer::Completed>(*outcome)) {
      state.SkipWithError("the run did not complete");
      break;
    }
    objects = std::get<indexer::Completed>(*outcome).objects;
    if (!std::get<indexer::Completed>(*outcome).totals_exact) state.SkipWithError("totals not exact");
  }
  state.counters["rows"] = static_cast<double>(objects);
}

BENCHMARK(BM_IndexRunMillionKeys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
