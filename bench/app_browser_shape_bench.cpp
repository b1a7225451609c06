// The browser's folder and selection models at 100,000 rows, without
// storage: a growing listing of 100 batches of 1,000 rows (in no order, and
// in key order as a bucket lists them), both as each
// batch was taken before the folder model (appended, then every row ordered
// again, in the background from 20,000 rows on) and as it is now (merged
// into the order), with the UI thread's total and its longest stall; then
// select-all and a re-sort. The list frame at 100,000 rows is
// app_browser_view_bench's.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "idle_client.h"
#include "support/qt_app.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

#if __has_include("browser/folder_model.h")
#define ORVO_BENCH_FOLDER_MODEL 1
#endif

namespace {

using namespace orvo;
using namespace orvo::browser;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 100'000;
constexpr std::size_t kBatch = 1'000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Names in no listing order: a live listing is in key order, but the
// browser shows folders first and may sort by size or time.
std::vector<Entry> entries(std::size_t n) {
  static const char* words[] = {"IMG", "report", "Backup", "scan", "notes", "video", "data", "日志", "résumé"};
  std::mt19937_64 rng(5);
  std::vector<Entry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Entry e;
    const bool dir = rng() % 10 == 0;
    e.name = fmt::format("{}_{:06}{}", words[rng() % std::size(words)], rng() % 1'000'000, dir ? "" : ".jpg");
    e.path = "p/" + e.name + (dir ? "/" : "");
    e.is_dir = dir;
    e.size = dir ? 0 : rng() % (64ull << 20);
    e.modified = 1'600'000'000 + static_cast<std::int64_t>(rng() % 200'000'000);
    out.push_back(std::move(e));
  }
  return out;
}

// The batches of a listing whose rows arrive in no order (`in_key_order`
// false), or in key order, as a bucket lists them.
const std::vector<std::vector<RowHandle>>& batches(bool in_key_order = false) {
  static const auto make = [](bool sorted) {
    std::vector<std::vector<RowHandle>> out;
    auto es = entries(kRows);
    if (sorted) std::sort(es.begin(), es.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    for (std::size_t i = 0; i < es.size(); i += kBatch) {
      std::vector<Entry> part(es.begin() + static_cast<std::ptrdiff_t>(i),
                              es.begin() + static_cast<std::ptrdiff_t>(i + kBatch));
      out.push_back(data::rows_from_live(std::move(part)));
    }
    return out;
  };
  static const auto shuffled = make(false);
  static const auto listed = make(true);
  return in_key_order ? listed : shuffled;
}

// Runs `step` as the UI thread would and adds its time; then lets queued
// results land, timing each call that may apply one.
struct UiClock {
  double total = 0;
  double longest = 0;
  void run(const std::function<void()>& step) {
    const auto t0 = Clock::now();
    step();
    add(ms_since(t0));
  }
  void pump() {
    const auto t0 = Clock::now();
    QApplication::processEvents();
    add(ms_since(t0));
  }
  void add(double ms) {
    total += ms;
    longest = std::max(longest, ms);
  }
};

// `take` applies one batch; `finish` the complete list and says whether an
// order of it is under way, which the UI thread then waits for (the wait is
// not counted; the calls that may apply it are).
void growing_load(benchmark::State& state, const std::function<void(Browser&, const std::vector<RowHandle>&)>& take,
                  const std::function<bool(Browser&, SharedRows)>& finish) {
  test::qt_app();
  UiClock clock;
  for (auto _ : state) {
    auto b = Browser::create(bench::idle_client(), shared_text("b"), "k");
    ui::update(*b, [](Browser& x) { data::apply_view(data::ListedRows(x)); });
    clock = {};
    std::vector<RowHandle> accumulated;
    for (const auto& batch : batches(state.range(0) == 1)) {
      accumulated.insert(accumulated.end(), batch.begin(), batch.end());
      clock.run([&] { ui::update(*b, [&](Browser& x) { take(x, batch); }); });
      clock.pump();
    }
    auto complete = std::make_shared<const RowList>(RowList::of(std::move(accumulated)));
    const auto shown = b->folder_model.visible;
    bool ordering = false;
    clock.run([&] { ui::update(*b, [&](Browser& x) { ordering = finish(x, complete); }); });
    while (ordering && b->folder_model.visible == shown) {
      clock.pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (b->folder_model.visible->size() != kRows || b->folder_model.rows != complete) state.SkipWithError("the rows are not all shown");
  }
  state.counters["ui_total_ms"] = clock.total;
  state.counters["ui_longest_ms"] = clock.longest;
}

// As the load took a batch before: all rows ordered again.
void BM_GrowingLoadReorderEachBatch(benchmark::State& state) {
  growing_load(
      state,
      [](Browser& x, const std::vector<RowHandle>& batch) {
        RowList grown = *x.folder_model.rows;
        grown.append(batch);
        x.folder_model.rows = std::make_shared<const RowList>(std::move(grown));
        data::apply_view(data::ListedRows(x));
      },
      [](Browser& x, SharedRows complete) {
        x.folder_model.rows = complete;
        x.listing.cache.insert(x.folder, complete);
        data::apply_view(data::ListedRows(x));
        return complete->size() >= kInlineOrderRows;
      });
}
// Arg 0: rows in no order; 1: in key order.
BENCHMARK(BM_GrowingLoadReorderEachBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#ifdef ORVO_BENCH_FOLDER_MODEL
// As it takes one now: merged into the order.
void BM_GrowingLoadMergeEachBatch(benchmark::State& state) {
  growing_load(
      state, [](Browser& x, const std::vector<RowHandle>& batch) { data::add_batch(data::ListedRows(x), batch); },
      [](Browser& x, SharedRows complete) {
        return !data::take_complete(data::ListedRows(x), x.folder, std::move(complete));
      });
}
BENCHMARK(BM_GrowingLoadMergeEachBatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

ui::Handle<Browser> full_browser() {
  test::qt_app();
  auto b = Browser::create(bench::idle_client(), shared_text("b"), "k");
  std::vector<RowHandle> all;
  for (const auto& batch : batches()) all.insert(all.end(), batch.begin(), batch.end());
  ui::update(*b, [&](Browser& x) {
    x.folder_model.rows = std::make_shared<const RowList>(RowList::of(std::move(all)));
    data::apply_view(data::ListedRows(x));
  });
  while (b->folder_model.visible->size() != kRows) QApplication::processEvents(QEventLoop::AllEvents, 5);
  return b;
}

// Ctrl+A at 100,000 rows, the summary of 100,000 entries included.
void BM_SelectAll(benchmark::State& state) {
  auto b = full_browser();
  for (auto _ : state) {
    ui::update(*b, [](Browser& x) {
      x.selection_model.rows.clear();
      select_all(Navigator(x));
    });
    QApplication::processEvents();
  }
  state.counters["selected"] = static_cast<double>(b->selection_model.rows.size());
}
BENCHMARK(BM_SelectAll)->Unit(benchmark::kMillisecond)->UseRealTime();

// A click on the sort header at 100,000 rows with every row selected: the
// UI thread's part (starting the order, applying it) as a counter, the time
// until the new order shows as the figure.
void BM_Resort(benchmark::State& state) {
  auto b = full_browser();
  ui::update(*b, [](Browser& x) { select_all(Navigator(x)); });
  UiClock clock;
  for (auto _ : state) {
    const auto before = b->folder_model.visible;
    clock.run([&] {
      ui::update(*b, [](Browser& x) {
        x.folder_model.sort_ascending = !x.folder_model.sort_ascending;
        data::apply_view(data::ListedRows(x));
      });
    });
    while (b->folder_model.visible == before) {
      clock.pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.counters["ui_longest_ms"] = clock.longest;
  state.counters["selected"] = static_cast<double>(b->selection_model.rows.size());
}
BENCHMARK(BM_Resort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
