// Deleting a 10,000-object folder through the browser's delete job on moto,
// its favourites and index steps included, beside `rclone purge` of the
// same folder in the same run. The folder is seeded afresh (untimed) before
// each iteration.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_temp.h"
#include "db/open.h"
#include "favorites/favorites.h"
#include "jobs/browser_jobs.h"
#include "moto_bench.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "runtime/run_on_core.h"
#include "store/index_jobs.h"
#include "store/listing_jobs.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kObjects = 10'000;
const std::string kBucket = "delete-folder-10k";

std::vector<std::string> keys() { return bench::folder_keys("del/", kObjects); }

void BM_DeleteJob(benchmark::State& state) {
  ::setenv("XDG_CONFIG_HOME", bench::TempRoot::fresh("config").c_str(), 1);
  // Opened after the config home points at a fresh directory, so both the database and the
  // favourites file belong to this run alone.
  auto opened = db::open(bench::TempRoot::fresh("db") / "metadata.sqlite", false);
  if (!opened) return state.SkipWithError(opened.error().full().c_str());
  db::Database db = *opened;
  // One key ties the run together: the index id, the favourites and the namespace handed to the
  // job all use it, so the job's favourites and index steps find the rows seeded here.
  const std::string ns_key = "bench-" + kBucket;
  auto id = db_jobs::namespace_id(db, ns_key).wait();
  if (!id) return state.SkipWithError(id.error().full().c_str());
  const auto client = test::client_for(test::moto(), bench::bucket(kBucket));
  const auto all = keys();
  std::vector<store::WrittenFile> written;
  for (const auto& k : all) written.push_back({k, 1, 1});
  for (auto _ : state) {
    bench::seed(client, all);
    // Runs every iteration because the previous delete took these entries out; with an empty index
    // the later iterations would time less work.
    if (!db_jobs::upsert_entry(db, written, *id, 1).wait()) return state.SkipWithError("index seed failed");
    // One favourite lies under del/ and one outside it, and the file is rewritten each time so
    // every iteration starts from the same two.
    const auto file = paths::config_file("favorites.json");
    (void)paths::create_config_dir_for(file);
    (void)platform::replace_file(file, favorites::to_json({{ns_key, "del/03/0003", false}, {ns_key, "keep", false}}));
    // The selection is the single folder entry, not its 10,000 keys.
    Entry folder;
    folder.path = "del/";
    folder.is_dir = true;
    // The clock starts after objects, index and favourites are in place, and wait() holds this
    // thread until the job has its result.
    const auto t0 = Clock::now();
    auto r = runtime::run_on_core([&] {
               const objects::Namespace ns{client, ns_key, {}, db, objects::kCopiesInFlight, false, true};
               return jobs::delete_selection({folder}, ns_key, ns);
             }).wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!r) return state.SkipWithError(r.error().full().c_str());
  }
}
// Manual time keeps the seeding out of the figure, and the fixed count bounds how often 10,000
// objects are uploaded.
BENCHMARK(BM_DeleteJob)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRclonePurge(benchmark::State& state) {
  const auto client = test::client_for(test::moto(), bench::bucket(kBucket));
  const auto all = keys();
  for (auto _ : state) {
    bench::seed(client, all);
    // The target is t:delete-folder-10k/del, and the helper returns the seconds to report.
    state.SetIterationTime(bench::rclone_seconds(state, {"purge", "t:" + kBucket + "/del"}));
  }
}
BENCHMARK(BM_PeerRclonePurge)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
