// Listing a synthetic bucket through the sharded lister: keys come from a
// local page source that makes them on the fly, so the only memory that can
// grow with the key count is the lister's own. Peak RSS is reported after
// each size; it must not follow the key count.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "listing/sharded.h"
#include "runtime/runtime.h"

namespace {

namespace asio = boost::asio;
using orvo::Entry;
using orvo::Result;

// Keys "data/..." in order: the i-th key of the sorted order is computed,
// and start-after is found by binary search over the index.
struct Generated : orvo::listing::ShardSource {
  std::uint64_t n;
  explicit Generated(std::uint64_t count) : n(count) {}
  static std::string ranked(std::uint64_t r) { return fmt::format("k/{:012}", r); }
  struct List : orvo::listing::EntryList {
    std::uint64_t pos, n;
    asio::awaitable<std::optional<Result<Entry>>> next() override {
      if (pos >= n) co_return std::nullopt;
      Entry e;
      e.path = ranked(pos++);
      e.name = e.path.substr(2);
      e.size = 1;
      co_return std::optional<Result<Entry>>(std::move(e));
    }
  };
  asio::awaitable<Result<std::unique_ptr<orvo::listing::EntryList>>> list_from(
      std::optional<std::string> after) const override {
    std::uint64_t pos = 0;
    if (after) {
      std::uint64_t lo = 0, hi = n;
      while (lo < hi) {
        const std::uint64_t mid = (lo + hi) / 2;
        if (ranked(mid) <= *after) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      pos = lo;
    }
    auto l = std::make_unique<List>();
    l->pos = pos;
    l->n = n;
    std::unique_ptr<orvo::listing::EntryList> out = std::move(l);
    co_return out;
  }
};

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ShardedListingOfGeneratedKeys(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t listed = 0;
  for (auto _ : state) {
    auto src = std::make_shared<Generated>(n);
    auto task = orvo::runtime::spawn([src]() -> asio::awaitable<std::uint64_t> {
      auto stream = orvo::listing::lister("k/", src);
      std::uint64_t count = 0;
      while (auto b = co_await stream.next()) {
        if (*b) count += (*b)->size();
      }
      co_return count;
    });
    listed = task.wait().value_or(0);
  }
  if (listed != n) state.SkipWithError("keys lost or repeated");
  state.counters["keys"] = static_cast<double>(listed);
  state.counters["keys_per_s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_ShardedListingOfGeneratedKeys)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
