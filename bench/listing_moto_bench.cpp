// Against moto on loopback, seeded once per run: a recursive listing of a
// 20,000-key bucket by the sharded lister, by one sequential listing and by
// `rclone lsf -R`; the same two listings of a 20,000-key bucket with evenly
// spread keys behind a proxy that holds every request back as a distant
// server would, where more shard readers do pay; and moving a 2,000-object folder, ours against
// `rclone move` (server-side copies on the same server). The listings also
// report, per run, the CPU seconds moto and the client spent and the list
// requests moto answered: moto serves one request at a time and does the
// whole bucket's work for each, so where its CPU time is close to the wall
// time the server is the limit, and fewer requests is what is left to win.
// The 20,000-key listings run on Ceph's RADOS Gateway too, beside rclone on
// the same gateway (started by this program; its requests are not counted).

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "listing/live.h"
#include "moto_bench.h"
#include "transfer/copy_move.h"
#include "storage/objects.h"
#include "support/fault_proxy.h"
#include "support/objects_namespace.h"
#include "support/rgw.h"
#include "support/test_env.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;

struct Costs {
  double server_cpu = 0;  // s
  double client_cpu = 0;  // s, this process and its finished children
  std::size_t lists = 0;  // list requests of the bucket in moto's log
};

double cpu_of(const rusage& u) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

Costs costs_now(const std::string& bucket, const test::S3Server& srv = test::moto()) {
  Costs c;
  std::ifstream stat("/proc/" + std::to_string(srv.pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // utime and stime are the 14th and 15th fields, counted after the
  // parenthesised command name.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  unsigned long long ut = 0, st = 0;
  rest >> ut >> st;
  c.server_cpu = static_cast<double>(ut + st) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  rusage self{}, kids{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &kids);
  c.client_cpu = cpu_of(self) + cpu_of(kids);
  if (&srv != &test::moto()) return c;
  std::ifstream log(test::temp_root() / "moto.log");
  const std::string get = "\"GET /" + bucket + "?";
  while (std::getline(log, line)) {
    if (line.find(get) != std::string::npos) ++c.lists;
  }
  return c;
}

void report_costs(benchmark::State& state, const Costs& before, const Costs& after) {
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["server_cpu_s"] = (after.server_cpu - before.server_cpu) / runs;
  state.counters["client_cpu_s"] = (after.client_cpu - before.client_cpu) / runs;
  state.counters["requests"] = static_cast<double>(after.lists - before.lists) / runs;
}

struct Bucket {
  std::string name;
  storage::StorageClient client;
  const test::S3Server* server = nullptr;
};

template <const test::S3Server& (*Server)() = test::moto>
const Bucket& big_bucket() {
  static Bucket* b = [] {
    const auto& srv = Server();
    const std::string& name = bench::bucket("bench-listing", srv);
    auto c = test::client_for(srv, name);
    std::vector<std::string> keys;
    for (int i = 0; i < 20000; ++i) {
      keys.push_back(fmt::format("{}/{:02}/{:05}.dat", "abcdefghij"[i % 10], i % 37, i));
    }
    bench::seed(c, keys);
    return new Bucket{name, c, &srv};
  }();
  return *b;
}

// Through a proxy that holds every request back 500 ms: the waits overlap
// when requests run side by side, so there more shard readers pay even
// though moto itself answers one at a time. Keys spread evenly, so split
// keys cut shards into halves of similar size.
const Bucket& far_bucket() {
  static Bucket* b = [] {
    const auto& srv = test::moto();
    const std::string& name = bench::bucket("bench-listing-far");
    std::vector<std::string> keys;
    for (std::uint32_t i = 0; i < 20000; ++i) keys.push_back(fmt::format("{:08x}.dat", i * 2654435761u));
    bench::seed(test::client_for(srv, name), keys);
    auto* proxy = new test::FaultProxy(srv.host);
    proxy->set_delay(std::chrono::milliseconds(500));
    return new Bucket{name, test::client_for(srv, name, test::fast_policy(), false, proxy->endpoint()), &srv};
  }();
  return *b;
}

std::size_t sharded_walk(const storage::StorageClient& c) {
  auto rx = std::make_shared<listing::ListingReceiver>(listing::spawn_walk(c, "/"));
  return test::await([rx]() -> asio::awaitable<std::size_t> {
    std::size_t count = 0;
    while (auto batch = co_await rx->next()) {
      if (*batch) count += (*batch)->size();
    }
    co_return count;
  });
}

std::size_t sequential_walk(const storage::StorageClient& c) {
  return test::await([&c]() -> asio::awaitable<std::size_t> {
    storage::ListOptions opts;
    opts.path = "/";
    opts.recursive = true;
    auto l = c.list(std::move(opts));
    std::size_t count = 0;
    while (auto item = co_await l.next()) {
      if (*item) ++count;
    }
    co_return count;
  });
}

template <std::size_t (*Walk)(const storage::StorageClient&)>
void walk_bench(benchmark::State& state, const Bucket& b) {
  std::size_t n = 0;
  const Costs before = costs_now(b.name, *b.server);
  for (auto _ : state) n = Walk(b.client);
  report_costs(state, before, costs_now(b.name, *b.server));
  state.counters["keys"] = static_cast<double>(n);
}

void BM_ShardedLister(benchmark::State& state) { walk_bench<sharded_walk>(state, big_bucket()); }
void BM_SequentialListing(benchmark::State& state) { walk_bench<sequential_walk>(state, big_bucket()); }
void BM_ShardedListerFarServer(benchmark::State& state) { walk_bench<sharded_walk>(state, far_bucket()); }
void BM_SequentialListingFarServer(benchmark::State& state) { walk_bench<sequential_walk>(state, far_bucket()); }

void rclone_lsf(benchmark::State& state, const Bucket& b) {
  std::size_t n = 0;
  const Costs before = costs_now(b.name, *b.server);
  for (auto _ : state) {
    std::string out;
    bench::rclone_seconds_on(*b.server, state, {"lsf", "-R", "--files-only", "t:" + b.name}, &out);
    n = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }
  report_costs(state, before, costs_now(b.name, *b.server));
  state.counters["keys"] = static_cast<double>(n);
}
void BM_RcloneLsf(benchmark::State& state) { rclone_lsf(state, big_bucket()); }
void BM_ShardedListerRgw(benchmark::State& state) { walk_bench<sharded_walk>(state, big_bucket<test::rgw>()); }
void BM_SequentialListingRgw(benchmark::State& state) { walk_bench<sequential_walk>(state, big_bucket<test::rgw>()); }
void BM_RcloneLsfRgw(benchmark::State& state) { rclone_lsf(state, big_bucket<test::rgw>()); }

void BM_MoveFolderOurs(benchmark::State& state) {
  const auto& srv = test::moto();
  const std::string& name = bench::bucket("bench-move-ours");
  auto c = test::client_for(srv, name);
  const auto ns = test::namespace_for(c);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string from = fmt::format("src{}/", round), to = fmt::format("dst{}/", round);
    ++round;
    bench::seed(c, bench::folder_keys(from));
    state.ResumeTiming();
    auto r = test::await([&]() { return transfer::copy_or_move(ns, from, to, true, nullptr); });
    if (!r) state.SkipWithError(r.error().full().c_str());
  }
}

void BM_MoveFolderRclone(benchmark::State& state) {
  const auto& srv = test::moto();
  const std::string& name = bench::bucket("bench-move-rclone");
  auto c = test::client_for(srv, name);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string from = fmt::format("src{}/", round), to = fmt::format("dst{}/", round);
    ++round;
    bench::seed(c, bench::folder_keys(from));
    state.ResumeTiming();
    bench::rclone_seconds(state, {"move", "t:" + name + "/" + from, "t:" + name + "/" + to});
  }
}

BENCHMARK(BM_ShardedLister)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialListing)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneLsf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShardedListerRgw)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialListingRgw)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RcloneLsfRgw)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShardedListerFarServer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequentialListingFarServer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveFolderOurs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveFolderRclone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
