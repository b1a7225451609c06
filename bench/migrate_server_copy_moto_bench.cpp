// Server-side copies between two buckets of one moto on loopback, side by
// side with rclone copying server-side within one remote on the same server
// and keys in the same run: 2,000 objects of 64 KiB with 16 copies in flight
// (each one stat and one copy, as a migration makes them; with the TCP
// connections opened, from `ss -tan` before and after), and 10 objects of
// 100 MiB by multipart copy in 5 MiB parts. Both are copied on Ceph's RADOS
// Gateway too (started by this program), beside rclone on the same gateway.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "migrate/metadata.h"
#include "migrate/s3.h"
#include "moto_bench.h"
#include "support/rgw.h"

namespace {

using namespace orvo;

constexpr int kSmall = 2000;
constexpr std::size_t kSmallSize = 64 << 10;
constexpr int kInFlight = 16;
constexpr int kBig = 10;
constexpr std::size_t kBigSize = 100u << 20;

profiles::Profile side(const std::string& bucket, const test::S3Server& srv) {
  profiles::Profile p;
  p.endpoint = srv.endpoint;
  p.region = srv.region;
  p.bucket = bucket;
  p.access_key_id = srv.access_key;
  p.secret_access_key = srv.secret_key;
  return p;
}

struct Buckets {
  explicit Buckets(const test::S3Server& s) : srv(s) {}
  const test::S3Server& srv;
  std::string src = bench::bucket("bench-ssc-src", srv);
  std::string dst = bench::bucket("bench-ssc-dst", srv);
  migrate::s3::CopyClient client = *migrate::s3::server_side_copier(side(src, srv), side(dst, srv));
  storage::StorageClient writer = test::client_for(srv, src);
  bool small_seeded = false;
  bool big_seeded = false;
};

template <const test::S3Server& (*Server)() = test::moto>
Buckets& buckets() {
  static auto* b = new Buckets(Server());
  return *b;
}

// Sockets to or from the server's port in any state: those closed stay in
// TIME-WAIT for a minute, so the difference over a run counts what it opened.
long sockets_of(const test::S3Server& srv) {
  auto r = test::run({"ss", "-tanH"}, {});
  const std::string port = ":" + srv.host.substr(srv.host.rfind(':') + 1) + " ";
  long n = 0;
  for (auto at = r.out.find(port); at != std::string::npos; at = r.out.find(port, at + 1)) ++n;
  return n;
}

// Every key copied with `kInFlight` tasks each taking the next key.
bool copy_all(const migrate::s3::CopyClient& c, const std::vector<std::string>& keys, const std::string& to) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<runtime::Task<bool>> tasks;
  for (int i = 0; i < kInFlight; ++i) {
    tasks.push_back(runtime::spawn([&]() -> boost::asio::awaitable<bool> {
      for (std::size_t k = next++; k < keys.size(); k = next++) {
        auto read = migrate::read_copy_metadata(std::nullopt, c.source, keys[k]);
        auto m = co_await std::move(read);
        if (!m) {
          ++failed;
          continue;
        }
        const std::string target = to + keys[k];
        auto copy = migrate::s3::server_side_copy(c, keys[k], target, *m, m->size);
        auto r = co_await std::move(copy);
        if (!r) {
          if (failed++ == 0) std::fprintf(stderr, "%s\n", r.error().full().c_str());
        }
      }
      co_return true;
    }));
  }
  for (auto& t : tasks) t.wait();
  return failed == 0;
}

void copy_small(benchmark::State& state, Buckets& b) {
  std::vector<std::string> keys;
  for (int i = 0; i < kSmall; ++i) keys.push_back(fmt::format("small/{:02}/{:04}", i % 20, i));
  if (!b.small_seeded) {
    const std::string body = test::pattern(kSmallSize, 3);
    std::atomic<std::size_t> next{0};
    std::vector<runtime::Task<bool>> tasks;
    for (int i = 0; i < kInFlight; ++i) {
      tasks.push_back(runtime::spawn([&]() -> boost::asio::awaitable<bool> {
        for (std::size_t k = next++; k < keys.size(); k = next++) {
          auto p = std::make_shared<const std::string>(body);
          storage::http::Body bytes{p, *p};
          // g++ 12 destroys a temporary of a co_await expression twice: no
          // temporaries with owners there.
          auto put = b.writer.put(keys[k], std::move(bytes));
          co_await std::move(put);
        }
        co_return true;
      }));
    }
    for (auto& t : tasks) t.wait();
    b.small_seeded = true;
  }
  double ours = 0, theirs = 0;
  long opened = 0;
  int run = 0;
  for (auto _ : state) {
    const long before = sockets_of(b.srv);
    const auto start = std::chrono::steady_clock::now();
    if (!copy_all(b.client, keys, fmt::format("ours-{}/", run))) state.SkipWithError("a copy failed");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    opened = std::max(opened, sockets_of(b.srv) - before);
    state.PauseTiming();
    theirs += bench::rclone_seconds_on(b.srv, state, {"copy", "t:" + b.src + "/small", fmt::format("t:{}/rclone-{}", b.dst, run),
                                            "--transfers", std::to_string(kInFlight)});
    state.ResumeTiming();
    ++run;
  }
  state.counters["objects_per_s"] = kSmall * run / ours;
  state.counters["rclone_objects_per_s"] = kSmall * run / theirs;
  state.counters["tcp_opened"] = static_cast<double>(opened);
  state.counters["ratio"] = ours / theirs;
}
void BM_ServerSideCopySmall(benchmark::State& state) { copy_small(state, buckets()); }
BENCHMARK(BM_ServerSideCopySmall)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
void BM_ServerSideCopySmallRgw(benchmark::State& state) { copy_small(state, buckets<test::rgw>()); }
BENCHMARK(BM_ServerSideCopySmallRgw)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void copy_multipart(benchmark::State& state, Buckets& b) {
  std::vector<std::string> keys;
  for (int i = 0; i < kBig; ++i) keys.push_back(fmt::format("big/{:02}", i));
  if (!b.big_seeded) {
    const std::string body = test::pattern(kBigSize, 5);
    for (const auto& k : keys) test::put_object(b.writer, k, body);
    b.big_seeded = true;
  }
  auto c = b.client;
  c.limits.single_copy_max = c.limits.part_size = 5u << 20;
  double ours = 0, theirs = 0;
  int run = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!copy_all(c, keys, fmt::format("ours-{}/", run))) state.SkipWithError("a copy failed");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    theirs += bench::rclone_seconds_on(b.srv, state,
                                       {"copy", "t:" + b.src + "/big", fmt::format("t:{}/rclone-{}", b.dst, run),
                                        "--s3-copy-cutoff", "5M", "--transfers", std::to_string(kInFlight)});
    state.ResumeTiming();
    ++run;
  }
  state.counters["seconds"] = ours / run;
  state.counters["rclone_seconds"] = theirs / run;
  state.counters["ratio"] = ours / theirs;
}
void BM_ServerSideCopyMultipart(benchmark::State& state) { copy_multipart(state, buckets()); }
BENCHMARK(BM_ServerSideCopyMultipart)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
void BM_ServerSideCopyMultipartRgw(benchmark::State& state) { copy_multipart(state, buckets<test::rgw>()); }
BENCHMARK(BM_ServerSideCopyMultipartRgw)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
