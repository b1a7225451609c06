// The browser's search runs over 1,000,000 synthetic names in a real
// metadata database, timed from the end of the 150 ms debounce (stepped on
// manual timers) to the rows applied to the browser: with a warm name index
// (p95 over many queries), with a cold one (the first search, its load
// included), and a burst of five keystrokes 200 ms apart on a cold index
// (loads counted). search_load_bench and search_query_bench time the core
// parts alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "browser/browser.h"
#include "browser/search.h"
#include "search/query.h"
#include "search/registry.h"
#include "search_bench_util.h"
#include "idle_client.h"
#include "support/qt_app.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace {

using namespace orvo;
using namespace orvo::browser;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kNames = 1'000'000;
constexpr std::int64_t kNs = 1;

const db::Database& database() {
  static const db::Database db = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("orvo-app-search-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    bench::fill_name_db(dir / "metadata.sqlite", kNames);
    auto opened = db::open(dir / "metadata.sqlite", true);
    if (!opened) std::abort();
    return *opened;
  }();
  return db;
}

struct Searcher {
  ui::ScopedManualTimers timers;
  ui::Handle<Browser> b;
  Searcher() {
    test::qt_app();
    b = Browser::create(bench::idle_client(), shared_text("b"), "k");
    b->database = database();
    b->namespace_id = kNs;
    ui::update(*b, [](Browser& x) { open_search(browser::Searcher(x)); });
  }
  void type(const std::string& text) {
    ui::update(*b, [&](Browser& x) {
      x.search.input->replace_range(0, x.search.input->text().size(), text, false, false);
    });
  }
  // Seconds from the end of the debounce to the rows applied.
  double finish() {
    const auto start = Clock::now();
    timers.advance(kSearchDebounce);
    while (b->search.running) {
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      std::this_thread::yield();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = {"report", "img_2019", "会议", "snappy.csv", "résumé", "budget-final",
                                             "part-0042", "v7.md", "quarterly", "team offsite", "hdr.jpg", "x"};
  return q;
}

void BM_SearchWarm(benchmark::State& state) {
  Searcher s;
  s.type("warm-up");
  s.finish();  // loads the index
  std::vector<double> times;
  std::size_t i = 0;
  std::uint64_t shown = 0;
  for (auto _ : state) {
    s.type(queries()[i++ % queries().size()]);
    const double t = s.finish();
    state.SetIterationTime(t);
    times.push_back(t);
    shown += s.b->search.results->size();
  }
  std::sort(times.begin(), times.end());
  state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)] * 1000.0;
  state.counters["max_ms"] = times.back() * 1000.0;
  state.counters["rows_avg"] = static_cast<double>(shown) / static_cast<double>(times.size());
  state.counters["threads"] = std::thread::hardware_concurrency();
}

void BM_SearchCold(benchmark::State& state) {
  Searcher s;
  for (auto _ : state) {
    orvo::search::forget_index(kNs);
    s.type("quarterly");
    state.SetIterationTime(s.finish());
  }
}

void BM_BurstOnColdIndex(benchmark::State& state) {
  Searcher s;
  double loads = 0;
  for (auto _ : state) {
    orvo::search::forget_index(kNs);
    const std::uint64_t before = orvo::search::SEARCH_SEQUENCE.load();
    const auto start = Clock::now();
    const char* typed[] = {"b", "bu", "bud", "budg", "budget"};
    for (int k = 0; k < 4; ++k) {
      s.type(typed[k]);
      s.timers.advance(std::chrono::milliseconds(200));
      QApplication::processEvents();
    }
    s.type(typed[4]);
    s.finish();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Each run that matched took one number, and the one load one more.
    loads += static_cast<double>(orvo::search::SEARCH_SEQUENCE.load() - before) - 1.0;
  }
  state.counters["loads_per_burst"] = loads / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SearchWarm)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCold)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BurstOnColdIndex)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
