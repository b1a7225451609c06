// list_source of a fresh job over a 100,000-key bucket on moto (seeded once)
// beside `rclone lsf -R` of the same bucket in the same run; then the same
// re-listing again with every row unchanged, its rate over the whole and
// over the first and the last tenth of the rows written. Needs a Secret
// Service (the job's keys): run it inside dbus-run-session with
// gnome-keyring unlocked, as the tests are.

#include <benchmark/benchmark.h>

#include <thread>

#include "bench_temp.h"
#include "db/open.h"
#include "migrate/create.h"
#include "migrate/list_source.h"
#include "moto_bench.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;
constexpr int kKeys = 100'000;

const std::string& seeded() {
  static const std::string name = [] {
    const std::string& b = bench::bucket("migrate-list");
    bench::seed(test::client_for(test::moto(), b), bench::folder_keys("", kKeys));
    return b;
  }();
  return name;
}

void BM_ListSource100k(benchmark::State& state) {
  const std::string& b = seeded();
  auto client = test::client_for(test::moto(), b);
  auto opened = db::open(bench::TempRoot::fresh("list") / "metadata.sqlite", true);
  if (!opened) return state.SkipWithError(opened.error().full().c_str());
  db::Database db = *opened;
  profiles::Profile source;
  source.name = "src";
  source.endpoint = test::moto().endpoint;
  source.bucket = b;
  profiles::Profile target = source;
  target.bucket = "elsewhere";
  auto id = test::await([=]() { return migrate::create_job(db, source, target, "", "", "", "t/", {}); });
  if (!id) return state.SkipWithError(id.error().full().c_str());
  auto relist = [&](std::uint64_t* marked) {
    const auto t0 = Clock::now();
    auto r = test::await([&]() { return migrate::list_source(db, *id, client); });
    if (!r) state.SkipWithError(r.error().full().c_str());
    else *marked = *r;
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  double first = 0, again = 0;
  std::uint64_t marked_first = 0, marked_again = 0;
  for (auto _ : state) {
    first = relist(&marked_first);
    again = relist(&marked_again);
  }
  const double rclone = bench::rclone_seconds(state, {"lsf", "-R", "t:" + b});
  state.counters["fresh_s"] = first;
  state.counters["rclone_lsf_s"] = rclone;
  state.counters["fresh_over_rclone"] = first / rclone;
  state.counters["marked_fresh"] = static_cast<double>(marked_first);
  state.counters["unchanged_s"] = again;
  state.counters["unchanged_objects_per_s"] = static_cast<double>(kKeys) / again;
  state.counters["marked_unchanged"] = static_cast<double>(marked_again);
  state.counters["cores"] = std::thread::hardware_concurrency();
}

BENCHMARK(BM_ListSource100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
