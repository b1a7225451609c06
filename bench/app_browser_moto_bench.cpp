// A browser listing a 100,000-object folder on moto (seeded once per run):
// the time to the first rows applied and to "就绪", beside `rclone lsf` of
// the same folder in the same run. No index: the live listing alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <QApplication>

#include "browser/browser.h"
#include "browser/data.h"
#include "moto_bench.h"
#include "support/qt_app.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kObjects = 100'000;
const std::string kBucket = "browser-listing-100k";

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
    while (b->loading) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      if (!shown && !b->rows->empty()) {
        shown = true;
        first = std::chrono::duration<double>(Clock::now() - t0).count();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ready = std::chrono::duration<double>(Clock::now() - t0).count();
    if (*b->status_text != browser::kReady || b->rows->size() != static_cast<std::size_t>(kObjects)) {
      state.SkipWithError(b->status_text->c_str());
    }
    state.SetIterationTime(ready);
  }
  state.counters["first_rows_s"] = first;
  state.counters["ready_s"] = ready;
}
BENCHMARK(BM_BrowserListing)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerRcloneLsf(benchmark::State& state) {
  const std::string target = "t:" + seeded_bucket() + "/big/";
  for (auto _ : state) state.SetIterationTime(bench::rclone_seconds(state, {"lsf", target}));
}
BENCHMARK(BM_PeerRcloneLsf)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
