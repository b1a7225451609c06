// The cost of one database job: submit to the writer thread and get the
// reply, awaited on the core runtime or waited for on a plain thread.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "db/open.h"
#include "runtime/runtime.h"

namespace {

using orvo::Result;
using orvo::db::Connection;
using orvo::db::Database;

Database bench_db() {
  static Database* db = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("orvo-db-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto opened = orvo::db::open(dir / "metadata.sqlite", true);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().full().c_str());
      std::abort();
    }
    return new Database(std::move(*opened));
  }();
  return *db;
}

void BM_WriterRoundTripBlocking(benchmark::State& state) {
  Database db = bench_db();
  for (auto _ : state) {
    auto reply = db.submit_write([](Connection&) -> Result<int> { return 1; });
    benchmark::DoNotOptimize(reply.wait());
  }
}
BENCHMARK(BM_WriterRoundTripBlocking);

void BM_WriterRoundTripAwaited(benchmark::State& state) {
  Database db = bench_db();
  // The timing loop itself runs in a task on the core runtime.
  auto task = orvo::runtime::spawn([db, &state]() -> boost::asio::awaitable<int> {
    for (auto _ : state) {
      auto reply = db.submit_write([](Connection&) -> Result<int> { return 1; });
      auto r = co_await reply.result();
      benchmark::DoNotOptimize(r);
    }
    co_return 0;
  });
  (void)task.wait();
}
BENCHMARK(BM_WriterRoundTripAwaited);

// A job that does a little SQL, for scale.
void BM_WriterRoundTripWithInsert(benchmark::State& state) {
  Database db = bench_db();
  std::int64_t i = 0;
  for (auto _ : state) {
    auto reply = db.submit_write([k = ++i](Connection& c) -> Result<std::int64_t> {
      auto st = c.prepare("INSERT OR REPLACE INTO namespaces (id, key) VALUES (?2 % 1000, ?1)");
      if (!st) return std::unexpected(st.error());
      st->bind_all(std::to_string(k), k);
      return st->run();
    });
    benchmark::DoNotOptimize(reply.wait());
  }
}
BENCHMARK(BM_WriterRoundTripWithInsert);

}  // namespace

BENCHMARK_MAIN();
