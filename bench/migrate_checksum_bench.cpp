// A migration's checksums over 1 GiB streamed in 16 KiB chunks, as the copy
// feeds them, beside the peers run in the same process: `openssl speed -evp
// sha256 -bytes 16384` (the SHA-256 figure should sit at its rate) and
// `sha256sum` of a 1 GiB file in the page cache. CRC-32C is timed with the
// processor's instruction where it has one and with the tables.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench_temp.h"
#include "checksum/crc32c.h"
#include "migrate/checksum.h"
#include "support/process.h"

namespace {

constexpr std::size_t kChunk = 16 * 1024;
constexpr std::size_t kTotal = std::size_t{1} << 30;

const std::string& chunk() {
  static const std::string c = [] {
    std::mt19937_64 rng(7);
    std::string s(kChunk, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    return s;
  }();
  return c;
}

void stream(benchmark::State& state, orvo::migrate::ChecksumKind kind) {
  const std::string& c = chunk();
  for (auto _ : state) {
    orvo::migrate::RunningChecksum sum(kind);
    for (std::size_t done = 0; done < kTotal; done += kChunk) sum.update(c);
    benchmark::DoNotOptimize(orvo::migrate::checksum_finish_base64(std::move(sum)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_Sha256_1GiB(benchmark::State& state) { stream(state, orvo::migrate::ChecksumKind::sha256); }
void BM_Crc32c_1GiB(benchmark::State& state) { stream(state, orvo::migrate::ChecksumKind::crc32c); }

// The table code that runs where the processor lacks the CRC-32C
// instruction.
void BM_Crc32cTables_1GiB(benchmark::State& state) {
  const std::string& c = chunk();
  for (auto _ : state) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t done = 0; done < kTotal; done += kChunk)
      crc = orvo::checksum::crc32c_update_portable(crc, c.data(), c.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// OpenSSL's own figure for SHA-256 over 16 KiB blocks, in MB/s.
void BM_OpensslSpeedSha256(benchmark::State& state) {
  double mb_per_s = 0;
  for (auto _ : state) {
    const auto r = orvo::test::run({"openssl", "speed", "-evp", "sha256", "-bytes", "16384", "-seconds", "3"});
    const auto at = r.out.rfind("sha256");
    double kb = 0;
    if (r.exit_code != 0 || at == std::string::npos || std::sscanf(r.out.c_str() + at, "sha256 %lfk", &kb) != 1) {
      state.SkipWithError("openssl speed failed");
      break;
    }
    mb_per_s = kb / 1000;
  }
  state.counters["MB_per_s"] = mb_per_s;
}

// sha256sum of a 1 GiB file, read once before so that it comes from the page
// cache; the best of three, in MB/s.
void BM_Sha256sum_1GiB(benchmark::State& state) {
  const auto file = orvo::bench::TempRoot::fresh("sha") / "data";
  {
    std::ofstream out(file, std::ios::binary);
    const std::string& c = chunk();
    for (std::size_t done = 0; done < kTotal; done += kChunk)
      out.write(c.data(), static_cast<std::streamsize>(c.size()));
  }
  double best = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto r = orvo::test::run({"sha256sum", file.string()});
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (r.exit_code != 0) state.SkipWithError("sha256sum failed");
      if (k > 0 && (best == 0 || kTotal / s / 1e6 > best)) best = kTotal / s / 1e6;
    }
  }
  std::filesystem::remove(file);
  state.counters["MB_per_s"] = best;
}

BENCHMARK(BM_OpensslSpeedSha256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256sum_1GiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha256_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32c_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32cTables_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
