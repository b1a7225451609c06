// The display texts of a 100,000-row folder as the browser builds them per
// row: size, local date and time, relative time. Beside them the C library's
// way to the same texts (snprintf, localtime_r and strftime) as the peer.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "format/format.h"

namespace {

constexpr std::size_t kRows = 100'000;

struct Row {
  std::uint64_t size;
  std::int64_t modified;
};

// Both benchmarks format this one set, so their times compare like with like. The fixed seed
// repeats the random draws from run to run, while the dates move with the current time.
const std::vector<Row>& rows() {
  static const std::vector<Row> r = [] {
    std::mt19937_64 rng(42);
    // Sizes from bytes to gigabytes; times over the last five years.
    std::uniform_int_distribution<int> magnitude(0, 34);
    // Both ends are included, so an age may be 0 and the oldest is 157,680,000 seconds.
    std::uniform_int_distribution<std::int64_t> age(0, 5 * 365 * 86400);
    const std::int64_t now = orvo::format::now_unix();
    std::vector<Row> out(kRows);
    for (auto& row : out) {
      // Drawing the power of two first spreads the rows over all the units; a plain uniform draw
      // would give almost only gigabytes. Magnitude 0 always yields 0 bytes, 10 yields 0 to 1023,
      // and 34 stays just under 16 GB.
      row.size = rng() % (std::uint64_t{1} << magnitude(rng));
      row.modified = now - age(rng);
    }
    return out;
  }();
  return r;
}

void BM_FormatRows(benchmark::State& state) {
  const auto& data = rows();
  // Read after rows() has run, so unless the clock is set back no row lies in the future.
  const std::int64_t now = orvo::format::now_unix();
  orvo::format::local_datetime(0);  // the zone is looked up once, before the rows
  for (auto _ : state) {
    for (const Row& row : data) {
      std::string size = orvo::format::human_size(row.size);
      std::string time = orvo::format::local_datetime(row.modified);
      std::string ago = orvo::format::relative_time(row.modified, now);
      benchmark::DoNotOptimize(size);
      benchmark::DoNotOptimize(time);
      benchmark::DoNotOptimize(ago);
    }
  }
  state.counters["rows"] = static_cast<double>(data.size());
}
BENCHMARK(BM_FormatRows)->Unit(benchmark::kMillisecond);

void BM_FormatRowsWithLibc(benchmark::State& state) {
  const auto& data = rows();
  const std::int64_t now = orvo::format::now_unix();
  // localtime_r is not required to read the time zone setting itself, so it is loaded here once,
  // outside the timing.
  tzset();
  for (auto _ : state) {
    for (const Row& row : data) {
      char size[32], time[32], ago[32];
      if (row.size < 1024) {
        std::snprintf(size, sizeof size, "%llu B", static_cast<unsigned long long>(row.size));
      } else {
        static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
        double v = static_cast<double>(row.size) / 1024;
        // The value is already in KB here, hence unit 1. For 1,572,864 bytes v starts at 1536, is
        // divided once more to 1.5, and prints as "1.5 MB". The limit of 5 keeps the index inside
        // kUnits.
        int unit = 1;
        while (v >= 1024 && unit < 5) v /= 1024, ++unit;
        std::snprintf(size, sizeof size, "%.1f %s", v, kUnits[unit]);
      }
      const std::time_t t = row.modified;
      std::tm tm{};
      localtime_r(&t, &tm);
      std::strftime(time, sizeof time, "%Y-%m-%d %H:%M", &tm);
      const std::int64_t d = now - row.modified;
      // The tests run from the shortest span up, and integer division drops the remainder: 5,400
      // seconds fails the first two and prints as 1 hour.
      if (d < 60) {
        std::snprintf(ago, sizeof ago, "刚刚");
      } else if (d < 3600) {
        std::snprintf(ago, sizeof ago, "%lld 分钟前", static_cast<long long>(d / 60));
      } else if (d < 86400) {
        std::snprintf(ago, sizeof ago, "%lld 小时前", static_cast<long long>(d / 3600));
      } else {
        std::snprintf(ago, sizeof ago, "%lld 天前", static_cast<long long>(d / 86400));
      }
      // Copied into strings so that this side also pays for building the three std::string results
      // the other benchmark gets.
      std::string a(size), b(time), c(ago);
      benchmark::DoNotOptimize(a);
      benchmark::DoNotOptimize(b);
      benchmark::DoNotOptimize(c);
    }
  }
  state.counters["rows"] = static_cast<double>(data.size());
}
BENCHMARK(BM_FormatRowsWithLibc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
