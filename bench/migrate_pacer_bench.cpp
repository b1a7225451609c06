// The run's bandwidth pacer on the real clock: 16 tasks each paying 1 MiB
// chunks at a limit of 4 MiB/s until 128 MiB have moved; the achieved rate
// beside the limit (it should lie between 0.9 and 1.05 times it).

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "migrate/pacer.h"
#include "runtime/runtime.h"

namespace {

using namespace orvo;

void BM_Pacer16Callers128MiB(benchmark::State& state) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kLimit = 4 * kMiB;
  double rate = 0;
  for (auto _ : state) {
    migrate::Pacer pacer(kLimit);
    migrate::RunControl control;
    const auto start = std::chrono::steady_clock::now();
    std::vector<runtime::Task<bool>> callers;
    for (int i = 0; i < 16; ++i) {
      callers.push_back(runtime::spawn([pacer, control]() mutable -> boost::asio::awaitable<bool> {
        for (int k = 0; k < 8; ++k) {
          auto paying = pacer.acquire(kMiB, control);
          if (!co_await std::move(paying)) co_return false;
        }
        co_return true;
      }));
    }
    for (auto& c : callers) {
      if (auto ok = c.wait(); !ok || !*ok) state.SkipWithError("a caller failed");
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rate = static_cast<double>(128 * kMiB) / s;
  }
  state.counters["limit_bytes_per_s"] = static_cast<double>(kLimit);
  state.counters["achieved_bytes_per_s"] = rate;
  state.counters["ratio"] = rate / static_cast<double>(kLimit);
  state.counters["cores"] = std::thread::hardware_concurrency();
}

BENCHMARK(BM_Pacer16Callers128MiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
