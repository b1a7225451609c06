// Against moto on loopback, seeded once per run: a recursive listing of a
// 20,000-key bucket by the sharded lister, by one sequential listing and by
// `rclone lsf -R`; and moving a 2,000-object folder, ours against
// `rclone move` (server-side copies on the same server).

#include <benchmark/benchmark.h>

#include <atomic>

#include <fmt/format.h>

#include "storage/copy_move.h"
#include "storage/listing.h"
#include "storage/objects.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;

void seed(const storage::StorageClient& c, const std::vector<std::string>& keys) {
  std::atomic<std::size_t> next{0};
  std::vector<runtime::Task<bool>> workers;
  for (int w = 0; w < 32; ++w) {
    workers.push_back(runtime::spawn([&c, &keys, &next]() -> asio::awaitable<bool> {
      for (;;) {
        const std::size_t i = next++;
        if (i >= keys.size()) co_return true;
        auto key = keys[i];
        std::vector<std::uint8_t> body(1, 'x');
        auto r = co_await storage::write(c, std::move(key), std::move(body));
        if (!r) co_return false;
      }
    }));
  }
  for (auto& w : workers) w.wait();
}

struct Bucket {
  std::string name;
  storage::StorageClient client;
};

const Bucket& big_bucket() {
  static Bucket* b = [] {
    const auto& srv = test::moto();
    std::string name = "bench-listing";
    srv.create_bucket(name);
    auto c = test::client_for(srv, name);
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i) {
      keys.push_back(fmt::format("{}/{:02}/{:05}.dat", "abcdefghij"[i % 10], i % 37, i));
    }
    seed(c, keys);
    return new Bucket{name, c};
  }();
  return *b;
}

void BM_ShardedLister(benchmark::State& state) {
  const auto& b = big_bucket();
  std::size_t n = 0;
  for (auto _ : state) {
    auto rx = std::make_shared<storage::ListingReceiver>(storage::spawn_walk(b.client, "/"));
    n = test::await([rx]() -> asio::awaitable<std::size_t> {
      std::size_t count = 0;
      while (auto batch = co_await rx->next()) {
        if (*batch) count += (*batch)->size();
      }
      co_return count;
    });
  }
  state.counters["keys"] = static_cast<double>(n);
}

void BM_SequentialListing(benchmark::State& state) {
  const auto& b = big_bucket();
  std::size_t n = 0;
  for (auto _ : state) {
    n = test::await([&b]() -> asio::awaitable<std::size_t> {
      storage::ListOptions opts;
      opts.path = "/";
      opts.recursive = true;
      auto l = b.client.list(std::move(opts));
      std::size_t count = 0;
      while (auto item = co_await l.next()) {
        if (*item) ++count;
      }
      co_return count;
    });
  }
  state.counters["keys"] = static_cast<double>(n);
}

void BM_RcloneLsf(benchmark::State& state) {
  const auto& b = big_bucket();
  const auto env = test::rclone_env(test::moto());
  std::size_t n = 0;
  for (auto _ : state) {
    auto r = test::run({"rclone", "lsf", "-R", "--files-only", "t:" + b.name}, env);
    n = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  state.counters["keys"] = static_cast<double>(n);
}

std::vector<std::string> folder_keys(const std::string& folder) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back(fmt::format("{}{:02}/{:04}", folder, i % 20, i));
  return keys;
}

void BM_MoveFolderOurs(benchmark::State& state) {
  const auto& srv = test::moto();
  static const std::string name = [&] {
    srv.create_bucket("bench-move-ours");
    return std::string("bench-move-ours");
  }();
  auto c = test::client_for(srv, name);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string from = fmt::format("src{}/", round), to = fmt::format("dst{}/", round);
    ++round;
    seed(c, folder_keys(from));
    state.ResumeTiming();
    auto r = test::await([&]() { return storage::copy_or_move(c, from, to, true, nullptr); });
    if (!r) state.SkipWithError(r.error().full().c_str());
  }
}

void BM_MoveFolderRclone(benchmark::State& state) {
  const auto& srv = test::moto();
  static const std::string name = [&] {
    srv.create_bucket("bench-move-rclone");
    return std::string("bench-move-rclone");
  }();
  auto c = test::client_for(srv, name);
  const auto env = test::rclone_env(srv);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string from = fmt::format("src{}/", round), to = fmt::format("dst{}/", round);
    ++round;
    seed(c, folder_keys(from));
    state.ResumeTiming();
    auto r = test::run({"rclone", "move", "t:" + name + "/" + from, "t:" + name + "/" + to}, env);
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
}

BENCHMARK(BM_ShardedLister)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialListing)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneLsf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveFolderOurs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveFolderRclone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
