// The index run's own cost without a server: 1,000,000 generated keys from
// an in-memory page source into a fresh metadata database file, from empty
// to finished with folder totals and the name index loaded again; and the
// same store steps driven one by one, to show where the time goes.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "index_bench_db.h"
#include <chrono>

#include "indexer/run.h"
#include "search/load.h"
#include "store/totals_rebuild.h"
#include "runtime/runtime.h"

namespace {

namespace asio = boost::asio;
using namespace orvo;

constexpr std::size_t kKeys = 1'000'000;

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Keys in key order by construction: 100 top folders, 100 below each, 100
// files in each of those; about 30 bytes a key.
std::string key_at(std::size_t i) {
  return fmt::format("d{:03}/s{:03}/file-{:07}.dat", i / 10'000, i / 100 % 100, i);
}

Entry entry_at(std::size_t pos) {
  Entry e;
  e.path = key_at(pos);
  e.name = e.path.substr(e.path.rfind('/') + 1);
  // Sizes and dates scattered as in real buckets.
  e.size = mix(pos) % (64u << 20);
  e.modified = 1'600'000'000 + static_cast<std::int64_t>(mix(pos * 3) % 60'000'000);
  e.etag = fmt::format("{:032x}", mix(pos + 1));
  return e;
}

struct GeneratedSource : listing::ShardSource {
  struct List : listing::EntryList {
    std::size_t pos;
    explicit List(std::size_t p) : pos(p) {}
    asio::awaitable<std::optional<Result<Entry>>> next() override {
      if (pos >= kKeys) co_return std::nullopt;
      co_return std::optional<Result<Entry>>(entry_at(pos++));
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

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Remembers when the last page was saved: the listing and the saves end
// there, the finish and the totals follow.
struct Quiet : indexer::RunControl {
  bool cancelled() override { return false; }
  void publish(std::uint64_t, std::uint64_t, std::int64_t) override { last = Clock::now(); }
  Clock::time_point last;
};

double reload_names(const db::Database& db, std::int64_t ns) {
  const auto t = Clock::now();
  std::atomic<std::uint64_t> progress{0};
  auto names = search::load_names_blocking(db, ns, progress);
  if (!names) std::abort();
  return seconds(Clock::now() - t);
}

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
    auto control = std::make_shared<Quiet>();
    const auto t0 = Clock::now();
    auto task = runtime::spawn([t = *target, io = std::move(io), control]() mutable {
      return indexer::index_with(t.db, t.ns, std::move(io), control);
    });
    auto outcome = task.wait();
    const auto t1 = Clock::now();
    const double reload = reload_names(target->db, target->ns);
    state.SetIterationTime(seconds(Clock::now() - t0));
    state.counters["saves_s"] = seconds(control->last - t0);
    state.counters["finish_totals_s"] = seconds(t1 - control->last);
    state.counters["reload_s"] = reload;
    if (!outcome || !std::holds_alternative<indexer::Completed>(*outcome)) {
      state.SkipWithError("the run did not complete");
      break;
    }
    objects = std::get<indexer::Completed>(*outcome).objects;
    if (!std::get<indexer::Completed>(*outcome).totals_exact) state.SkipWithError("totals not exact");
  }
  state.counters["rows"] = static_cast<double>(objects);
}

BENCHMARK(BM_IndexRunMillionKeys)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same keys through the same store jobs, one stage at a time: pages of
// 1,000, the finish (sweep and merge into the sort indexes), the totals
// rebuild, the name-index load.
void BM_IndexRunMillionKeysByStage(benchmark::State& state) {
  bench::BenchDatabases dbs;
  for (auto _ : state) {
    auto target = dbs.next();
    if (!target) {
      state.SkipWithError(target.error().full().c_str());
      break;
    }
    const auto& db = target->db;
    const auto ns = target->ns;
    auto must = [&](auto r) {
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().full().c_str());
        std::abort();
      }
      if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
    };
    const auto t0 = Clock::now();
    const auto run = must(store::begin_index_run_job(db, ns, 1).wait());
    for (std::size_t p = 0; p < kKeys / 1000; ++p) {
      store::ShardPage page{0, {}, ""};
      page.entries.reserve(1000);
      for (std::size_t i = p * 1000; i < (p + 1) * 1000; ++i) page.entries.push_back(entry_at(i));
      page.after = page.entries.back().path;
      must(store::save_index_page_job(db, std::move(page), ns, run.gen, 2).wait());
    }
    must(store::save_index_page_job(db, store::ShardDone{0}, ns, run.gen, 2).wait());
    const auto t1 = Clock::now();
    must(store::finish_index_run_job(db, ns, run.gen, 3, true).wait());
    const auto t2 = Clock::now();
    std::int64_t steps = 0;
    for (;; ++steps) {
      if (must(store::rebuild_totals_step_job(db, ns).wait()).done) break;
    }
    const auto t3 = Clock::now();
    const double reload = reload_names(db, ns);
    state.SetIterationTime(seconds(Clock::now() - t0));
    state.counters["saves_s"] = seconds(t1 - t0);
    state.counters["finish_s"] = seconds(t2 - t1);
    state.counters["totals_s"] = seconds(t3 - t2);
    state.counters["totals_steps"] = static_cast<double>(steps);
    state.counters["reload_s"] = reload;
  }
}
BENCHMARK(BM_IndexRunMillionKeysByStage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
