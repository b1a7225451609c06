// The browser's bucket jobs on moto with a real index, each through the
// handle the browser gives them: a new folder, a delete of 100 objects
// (favourites and index steps included; the objects are seeded and indexed
// afresh, untimed, before each iteration) and the preview's save of a 64 KiB
// text with its version guard.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_temp.h"
#include "preview/load/jobs.h"
#include "db/open.h"
#include "jobs/browser_jobs.h"
#include "moto_bench.h"
#include "objects/read.h"
#include "objects/upkeep.h"
#include "objects/write.h"
#include "runtime/run_on_core.h"
#include "support/qt_app.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// All three benchmarks share this bucket and stay apart by key: "made/" for new folders, "del/"
// for deletes, "edit.conf" for saves.
const std::string kBucket = "bucket-jobs";

// The browser's handle over a fresh index.
objects::Namespace browser_handle(const std::string& hint) {
  ::setenv("XDG_CONFIG_HOME", bench::TempRoot::fresh("config").c_str(), 1);
  auto opened = db::open(bench::TempRoot::fresh(hint) / "metadata.sqlite", false);
  // There is no benchmark state here to mark as skipped, so a failed open throws out of the
  // calling benchmark.
  if (!opened) throw std::runtime_error(opened.error().full());
  const auto client = test::client_for(test::moto(), bench::bucket(kBucket));
  return objects::Namespace{client, "bench-" + kBucket, {}, *opened, objects::kCopiesInFlight, false, true};
}

void BM_NewFolder(benchmark::State& state) {
  const auto ns = browser_handle("db-folder");
  int n = 0;
  for (auto _ : state) {
    // The counter gives each iteration a folder of its own: "made/0000/", then "made/0001/", up to
    // "made/0029/" at 30 iterations.
    const std::string folder = fmt::format("made/{:04}/", n++);
    const auto t0 = Clock::now();
    // The wait keeps the captured references alive until the job ends, and puts the handover to
    // the core and back into the measured time.
    auto r = runtime::run_on_core([&] { return jobs::create_folder(folder, ns); }).wait();
    state.SetIterationTime(seconds_since(t0));
    if (!r) return state.SkipWithError(r.error().full().c_str());
  }
}
BENCHMARK(BM_NewFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

void BM_Delete100(benchmark::State& state) {
  const auto ns = browser_handle("db-delete");
  const auto keys = bench::folder_keys("del/", 100);
  for (auto _ : state) {
    // The timed delete removes these objects, so each iteration has to put them back first.
    bench::seed(ns.client, keys);
    std::vector<Entry> selection;
    for (const auto& k : keys) {
      auto indexed = runtime::run_on_core([&] { return objects::record_write(ns, k, 1, std::int64_t{1}); }).wait();
      if (!indexed) return state.SkipWithError(indexed.error().full().c_str());
      Entry e;
      e.path = k;
      // The name is what follows the last slash; for a key without one, rfind gives npos, npos + 1
      // wraps to 0 and the whole key is the name.
      e.name = k.substr(k.rfind('/') + 1);
      selection.push_back(std::move(e));
    }
    const auto t0 = Clock::now();
    auto r = runtime::run_on_core([&] { return jobs::delete_selection(selection, ns.identity, ns); }).wait();
    state.SetIterationTime(seconds_since(t0));
    if (!r) return state.SkipWithError(r.error().full().c_str());
  }
}
// The count is fixed because the library would otherwise choose it from the manual time alone,
// which leaves out the seeding and indexing.
BENCHMARK(BM_Delete100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_PreviewSave64KiB(benchmark::State& state) {
  test::qt_app();
  const auto ns = browser_handle("db-save");
  std::string text;
  while (text.size() < (64u << 10)) text += "an edited line of a config file, 40 chars\n";
  // The line is 42 bytes with its newline, so the loop stops at 1,561 lines or 65,562 bytes; this
  // cuts the last 26 to leave exactly 65,536.
  text.resize(64u << 10);
  auto first = runtime::run_on_core([&] {
                 return objects::put_derived(ns, "edit.conf", std::vector<std::uint8_t>(text.begin(), text.end()),
                                             std::nullopt);
               }).wait();
  if (!first) return state.SkipWithError(first.error().full().c_str());
  auto meta = runtime::run_on_core([&] { return objects::properties(ns, "edit.conf"); }).wait();
  if (!meta) return state.SkipWithError(meta.error().full().c_str());
  std::optional<std::string> etag = meta->etag;
  for (auto _ : state) {
    jobs::SaveRequest req;
    req.path = "edit.conf";
    req.content = text;
    req.expected_etag = etag;
    req.content_type = "text/plain";
    const auto t0 = Clock::now();
    auto r = jobs::save_preview(ns, std::move(req)).wait();
    state.SetIterationTime(seconds_since(t0));
    if (!r) return state.SkipWithError(r.error().full().c_str());
    // A save can succeed as a call and still hold another outcome than SavedPreview; that ends the
    // run, as there is no new etag to go on with.
    const auto* saved = std::get_if<jobs::SavedPreview>(&*r);
    if (!saved) return state.SkipWithError("conflict");
    // The next save must expect the version this one wrote; with the old etag its guard would no
    // longer match the object.
    etag = saved->meta.etag;
  }
}
BENCHMARK(BM_PreviewSave64KiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
