// checksum_by_reading of a 1 GiB object (SHA-256, pinned to its ETag)
// beside `rclone hashsum sha256 --download` of the same object in the same
// run, with the growth of this process's peak memory during the read; on
// moto and on s3rver. On moto also curl fetching the same 8 MiB ranges 4 at
// a time (to /dev/null): moto reads the whole object for every ranged GET,
// so that is the floor of any reader keeping the ranges on this server,
// where rclone's one GET is not. s3rver serves a range from the file.

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

#include "migrate/read.h"
#include "moto_bench.h"

namespace {

using namespace orvo;
constexpr std::uint64_t kSize = 1ull << 30;

void seed(const storage::StorageClient& client) {
  auto written = test::await([client]() -> storage::Async<void> {
    auto opening = client.open_write("big");
    auto w = co_await std::move(opening);
    if (!w) co_return std::unexpected(w.error());
    const std::string piece = test::pattern(8 << 20, 5);
    for (std::uint64_t done = 0; done < kSize; done += piece.size()) {
      auto writing = w->write(piece);
      if (auto r = co_await std::move(writing); !r) co_return r;
    }
    auto closing = w->close();
    co_return co_await std::move(closing);
  });
  if (!written) throw std::runtime_error(written.error().full());
}

double rclone_seconds(benchmark::State& state, const test::S3Server& server, const std::vector<std::string>& args,
                      std::string* out) {
  std::vector<std::string> argv{"rclone"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  auto r = test::run(argv, test::rclone_env(server));
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  *out = std::move(r.out);
  return s;
}

void read_1gib(benchmark::State& state, const test::S3Server& server, const std::string& b, bool curl_ranges) {
  auto client = test::client_for(server, b);
  const std::string etag = *test::stat_entry(client, "big").etag;
  double ours = 0, peak_growth_mib = 0;
  std::string sum;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    const long before = test::peak_kb();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = test::await([&]() {
      return migrate::checksum_by_reading(client, "big", kSize, migrate::ChecksumKind::sha256, migrate::Pacer(0),
                                          migrate::RunControl{}, etag);
    });
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak_growth_mib = static_cast<double>(test::peak_kb() - before) / 1024;
    if (!r) state.SkipWithError(r.error().full().c_str());
    else sum = r->substr(7);
  }
  if (curl_ranges) {
    const std::string script = fmt::format(
        "seq 0 {} | xargs -P 4 -I@ sh -c 'curl -sf --aws-sigv4 aws:amz:{}:s3 --user \"$1:$2\" "
        "-r $((@ * 8388608))-$((@ * 8388608 + 8388607)) -o /dev/null \"$3\"' sh '{}' '{}' '{}'",
        kSize / (8 << 20) - 1, server.region, server.access_key, server.secret_key,
        fmt::format("{}/{}/big", server.endpoint, b));
    const auto c0 = std::chrono::steady_clock::now();
    if (test::run({"bash", "-c", script}).exit_code != 0) state.SkipWithError("curl failed");
    const double curl = std::chrono::duration<double>(std::chrono::steady_clock::now() - c0).count();
    state.counters["curl_ranges_s"] = curl;
    state.counters["ours_over_curl_ranges"] = ours / curl;
  }
  std::string out;
  const double rclone = rclone_seconds(state, server, {"hashsum", "sha256", "--download", "t:" + b + "/big"}, &out);
  if (out.substr(0, 64) != sum) state.SkipWithError("the two digests differ");
  state.counters["ours_s"] = ours;
  state.counters["rclone_s"] = rclone;
  state.counters["ours_over_rclone"] = ours / rclone;
  state.counters["peak_growth_MiB"] = peak_growth_mib;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void BM_ChecksumByReading1GiB(benchmark::State& state) {
  static const std::string b = [] {
    const std::string& name = bench::bucket("migrate-read");
    seed(test::client_for(test::moto(), name));
    return name;
  }();
  read_1gib(state, test::moto(), b, true);
}

void BM_ChecksumByReading1GiBS3rver(benchmark::State& state) {
  static const std::string b = [] {
    const std::string name = "migrate-read";
    test::s3rver().create_bucket(name);
    seed(test::client_for(test::s3rver(), name));
    return name;
  }();
  read_1gib(state, test::s3rver(), b, false);
}

BENCHMARK(BM_ChecksumByReading1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChecksumByReading1GiBS3rver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
