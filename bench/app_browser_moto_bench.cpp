// A browser listing a 100,000-object folder on moto (seeded once per run):
// the time to the first rows applied and to "就绪", beside `rclone lsf` of
// the same folder in the same run. No index: the live listing alone.
// Then with the index, a 1,000- and a 100,000-object folder listed once
// before, opened in a new browser: the time to the stored rows on screen
// and to the live listing complete, beside `rclone lsf` of each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <tuple>
#include <utility>
#include <thread>

#include <QApplication>

#include "browser/browser.h"
#include "bench_temp.h"
#include "browser/data.h"
#include "db/open.h"
#include "moto_bench.h"
#include "store/index_jobs.h"
#include "support/qt_app.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kObjects = 100'000;
const std::string kBucket = "browser-listing-100k";
constexpr int kSmall = 1'000;
const std::string kSmallBucket = "browser-listing-1k";

const std::string& seeded_bucket() {
  static const std::string& name = [] () -> const std::string& {
    const std::string& b = bench::bucket(kBucket);
    std::vector<std::string> keys;
    keys.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) keys.push_back(fmt::format("big/{:06}.dat", i));
    bench::seed(test::client_for(test::moto(), b), keys);
    return b;
  }();
  return name;
}

const std::string& seeded_small_bucket() {
  static const std::string& name = [] () -> const std::string& {
    const std::string& b = bench::bucket(kSmallBucket);
    std::vector<std::string> keys;
    keys.reserve(kSmall);
    for (int i = 0; i < kSmall; ++i) keys.push_back(fmt::format("big/{:06}.dat", i));
    bench::seed(test::client_for(test::moto(), b), keys);
    return b;
  }();
  return name;
}

void BM_BrowserListing(benchmark::State& state) {
  test::qt_app();
  const auto client = test::client_for(test::moto(), seeded_bucket());
  double first = 0, ready = 0;
  for (auto _ : state) {
    auto b = browser::Browser::create(client, browser::shared_text("bench"), "bench");
    const auto t0 = Clock::now();
    ui::update(*b, [](browser::Browser& x) {
      x.folder = "big/";
      browser::data::load_listing(x);
    });
    bool shown = false;
    while (b->listing.loading) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!shown && !b->folder_model.rows->empty()) {
        shown = true;
        first = std::chrono::duration<double>(Clock::now() - t0).count();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ready = std::chrono::duration<double>(Clock::now() - t0).count();
    if (*b->status.text != browser::kReady || b->folder_model.rows->size() != static_cast<std::size_t>(kObjects)) {
      state.SkipWithError(b->status.text->c_str());
    }
    state.SetIterationTime(ready);
  }
  state.counters["first_rows_s"] = first;
  state.counters["ready_s"] = ready;
}
BENCHMARK(BM_BrowserListing)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

// Loads "big/" in a new browser on the index and waits for "就绪"; the
// seconds to the stored rows on screen (0 when none came) and to the end.
std::pair<double, double> indexed_load(const storage::StorageClient& client, const db::Database& database,
                                       const std::string& key, std::int64_t ns, std::size_t objects,
                                       benchmark::State& state) {
  auto b = browser::Browser::create(client, browser::shared_text("bench"), key);
  b->database = database;
  b->namespace_id = ns;
  const auto t0 = Clock::now();
  ui::update(*b, [](browser::Browser& x) {
    x.folder = "big/";
    browser::data::load_listing(x);
  });
  double stored = 0;
  while (b->listing.loading) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (stored == 0 && b->listing.cached_at) stored = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double ready = std::chrono::duration<double>(Clock::now() - t0).count();
  if (*b->status.text != browser::kReady || b->folder_model.rows->size() != objects) state.SkipWithError(b->status.text->c_str());
  return {stored, ready};
}

void BM_BrowserIndexedListing(benchmark::State& state) {
  test::qt_app();
  const bool small = state.range(0) == kSmall;
  const std::string& bucket = small ? seeded_small_bucket() : seeded_bucket();
  const auto objects = static_cast<std::size_t>(state.range(0));
  const auto client = test::client_for(test::moto(), bucket);
  auto opened = db::open(bench::TempRoot::fresh("db") / "metadata.sqlite", false);
  if (!opened) return state.SkipWithError(opened.error().full().c_str());
  const std::string key = "bench-" + bucket;
  auto id = db_jobs::namespace_id(*opened, key).wait();
  if (!id) return state.SkipWithError(id.error().full().c_str());
  // Listed once, so the folder has stored rows; the write-back runs on after
  // "就绪": wait until the index holds it.
  indexed_load(client, *opened, key, *id, objects, state);
  for (int i = 0; i < 600; ++i) {
    auto n = opened->submit_read([ns = *id](db::Connection& c) -> Result<std::int64_t> {
      ORVO_TRY(st, c.prepare("SELECT COUNT(*) FROM objects o JOIN dirs d ON d.id = o.dir "
                             "WHERE d.ns = ?1 AND d.path = 'big/'"));
      st.bind(1, ns);
      ORVO_TRY(row, st.step());
      return row ? st.int64(0) : 0;
    }).wait();
    if (n && *n == static_cast<std::int64_t>(objects)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  double stored = 0, ready = 0;
  for (auto _ : state) {
    std::tie(stored, ready) = indexed_load(client, *opened, key, *id, objects, state);
    state.SetIterationTime(ready);
  }
  state.counters["stored_rows_s"] = stored;
  state.counters["ready_s"] = ready;
}
BENCHMARK(BM_BrowserIndexedListing)->Arg(kSmall)->Arg(kObjects)->Unit(benchmark::kMillisecond)->UseManualTime()
    ->Iterations(3);

void BM_PeerRcloneLsfSmall(benchmark::State& state) {
  const std::string target = "t:" + seeded_small_bucket() + "/big/";
  for (auto _ : state) state.SetIterationTime(bench::rclone_seconds(state, {"lsf", target}));
}
BENCHMARK(BM_PeerRcloneLsfSmall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneLsf(benchmark::State& state) {
  const std::string target = "t:" + seeded_bucket() + "/big/";
  for (auto _ : state) state.SetIterationTime(bench::rclone_seconds(state, {"lsf", target}));
}
BENCHMARK(BM_PeerRcloneLsf)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
