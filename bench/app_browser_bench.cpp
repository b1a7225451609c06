// The browser model on large folders, without storage: the visible order of
// 1,000,000 rows of realistic names (a one-character filter and each sort
// key) beside `LC_ALL=C sort` of the same names in the same run; the longest
// stretch the UI thread spends on one background order; the UI-thread time
// of a growing load of 1,000,000 rows fed batch by batch; the folder-size
// rewrite of a 100,000-row listing; and the resident memory of 1,000,000
// rows with their row cache entry beyond the bytes of their names and paths.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <QApplication>
#include <fmt/format.h>

#include "bench_temp.h"
#include "idle_client.h"
#include "browser/browser.h"
#include "browser/data.h"
#include "support/qt_app.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace {

using namespace orvo;
using namespace orvo::browser;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRows = 1'000'000;

// Names as a photo, document and log folder holds them: a word, a date or
// counter, an extension; one in ten a folder.
std::vector<Entry> realistic_entries(std::size_t n, std::uint64_t seed = 7) {
  static const char* words[] = {"IMG",     "report", "invoice", "Backup", "draft", "scan",  "export",
                                "Meeting", "notes",  "video",   "song",   "data",  "résumé", "日志"};
  static const char* exts[] = {"jpg", "pdf", "png", "docx", "xlsx", "mp4", "txt", "csv", "JPG", "gz"};
  std::mt19937_64 rng(seed);
  std::vector<Entry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Entry e;
    const bool dir = rng() % 10 == 0;
    e.name = fmt::format("{}_{:04}{:02}{:02}_{:06}", words[rng() % std::size(words)], 2015 + rng() % 10,
                         1 + rng() % 12, 1 + rng() % 28, i);
    if (!dir) e.name += fmt::format(".{}", exts[rng() % std::size(exts)]);
    e.path = "photos/2024/" + e.name + (dir ? "/" : "");
    e.is_dir = dir;
    e.size = dir ? 0 : rng() % (64ull << 20);
    e.modified = 1'600'000'000 + static_cast<std::int64_t>(rng() % 200'000'000);
    e.etag = fmt::format("{:016x}{:016x}", rng(), rng());
    out.push_back(std::move(e));
  }
  return out;
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Resident memory of 1,000,000 rows, their list and a row cache entry,
// beyond the bytes of their names and paths; first, before other
// benchmarks leave freed memory behind to reuse.
void BM_RowMemory(benchmark::State& state) {
  for (auto _ : state) {
    const std::size_t before = resident_bytes();
    auto entries = realistic_entries(kRows, 17);
    std::size_t text_bytes = 0;
    for (const auto& e : entries) text_bytes += e.name.size() + e.path.size();
    RowCache cache;
    auto rows = data::rows_from_cached(std::move(entries));
    cache.insert("photos/2024/", rows);
    const std::size_t after = resident_bytes();
    const double per_row = (static_cast<double>(after) - static_cast<double>(before) -
                            static_cast<double>(text_bytes)) /
                           static_cast<double>(kRows);
    state.counters["bytes_per_row_beyond_texts"] = per_row;
    state.counters["text_bytes_per_row"] = static_cast<double>(text_bytes) / static_cast<double>(kRows);
    benchmark::DoNotOptimize(rows.get());
  }
}
BENCHMARK(BM_RowMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

const SharedRows& million_rows() {
  static const SharedRows rows = data::rows_from_cached(realistic_entries(kRows));
  return rows;
}

void BM_VisibleOrder(benchmark::State& state) {
  const auto key = static_cast<SortKey>(state.range(0));
  const bool filtered = state.range(1) != 0;
  const auto& rows = million_rows();
  FolderSizeMap sizes;
  for (std::size_t i = 0; i < rows->size(); i += 10) {
    if ((*rows)[i].entry.is_dir) sizes[(*rows)[i].path()] = {static_cast<std::int64_t>(i), 1, 0};
  }
  std::size_t kept = 0;
  for (auto _ : state) {
    auto order = model::visible_order(*rows, filtered ? "a" : "", key, true, &sizes, false);
    kept = order.size();
    benchmark::DoNotOptimize(order.data());
  }
  state.counters["rows_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_VisibleOrder)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"key", "filter_a"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peer: `LC_ALL=C sort` of the same million names, from a file.
void BM_PeerCSort(benchmark::State& state) {
  const auto dir = bench::TempRoot::fresh("names");
  const auto file = dir / "names.txt";
  {
    std::ofstream out(file);
    const auto& rows = million_rows();
    for (std::size_t i = 0; i < rows->size(); ++i) out << (*rows)[i].name() << '\n';
  }
  const std::string cmd = "LC_ALL=C sort -o /dev/null '" + file.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("sort failed");
  }
}
BENCHMARK(BM_PeerCSort)->Unit(benchmark::kMillisecond)->UseRealTime();

void pump_until(const std::function<bool()>& done) {
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A background order of 1,000,000 rows: the UI thread's part is starting it
// and applying the result; the counter is the longer of the two.
void BM_BackgroundOrderUiStretch(benchmark::State& state) {
  test::qt_app();
  auto b = Browser::create(bench::idle_client(), shared_text("b"), "k");
  b->folder_model.rows = million_rows();
  double longest = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ui::update(*b, [](Browser& x) {
      x.folder_model.sort_ascending = !x.folder_model.sort_ascending;
      data::apply_view(data::ListedRows(x));
    });
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    const auto before = b->folder_model.visible;
    // The apply runs inside processEvents: time each call that applied it.
    for (;;) {
      const auto p0 = Clock::now();
      QApplication::processEvents();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
      if (b->folder_model.visible != before) {
        longest = std::max(longest, ms);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  state.counters["ui_longest_ms"] = longest;
}
BENCHMARK(BM_BackgroundOrderUiStretch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A growing load of 1,000,000 rows in batches of 1,000 built off the UI
// thread: the UI thread appends each batch and recomputes the order (in the
// background from 20,000 rows on), then takes the complete list and caches
// it, as the load's steps do. The counter is the UI thread's total.
void BM_GrowingLoadUiTime(benchmark::State& state) {
  test::qt_app();
  std::vector<std::vector<RowHandle>> batches;
  {
    auto entries = realistic_entries(kRows, 11);
    for (std::size_t i = 0; i < entries.size(); i += 1000) {
      std::vector<Entry> part(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(i)),
                              std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(i + 1000)));
      batches.push_back(data::rows_from_live(std::move(part)));
    }
  }
  double ui_ms = 0;
  for (auto _ : state) {
    auto b = Browser::create(bench::idle_client(), shared_text("b"), "k");
    std::vector<RowHandle> accumulated;
    ui_ms = 0;
    for (const auto& batch : batches) {
      const auto t0 = Clock::now();
      accumulated.insert(accumulated.end(), batch.begin(), batch.end());
      ui::update(*b, [&](Browser& x) {
        RowList grown = *x.folder_model.rows;
        grown.append(batch);
        x.folder_model.rows = std::make_shared<const RowList>(std::move(grown));
        data::apply_view(data::ListedRows(x));
      });
      ui_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      const auto p0 = Clock::now();
      QApplication::processEvents();
      ui_ms += std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
    }
    const auto t0 = Clock::now();
    ui::update(*b, [&](Browser& x) {
      auto complete = std::make_shared<const RowList>(RowList::of(std::move(accumulated)));
      x.folder_model.rows = complete;
      x.listing.cache.insert(x.folder, complete);
      data::apply_view(data::ListedRows(x));
    });
    ui_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto before = b->folder_model.visible;
    pump_until([&] { return b->folder_model.visible != before && b->folder_model.visible->size() == kRows; });
  }
  state.counters["ui_total_ms"] = ui_ms;
}
BENCHMARK(BM_GrowingLoadUiTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The folder-size answer of a 100,000-row listing: the rows rewritten off
// the UI thread (its own figure), then applied on the UI thread (the order
// recomputed in the background: only its start counts).
void BM_FolderSizeRewrite(benchmark::State& state) {
  test::qt_app();
  auto entries = realistic_entries(100'000, 13);
  store::FolderTotalsReport report;
  auto sizes = std::make_shared<FolderSizeMap>();
  for (const auto& e : entries) {
    if (!e.is_dir) continue;
    report.children.push_back({e.path, 1 << 20, 3, 1});
    (*sizes)[e.path] = {1 << 20, 3, 1};
  }
  auto rows = data::rows_from_cached(std::move(entries));
  auto b = Browser::create(bench::idle_client(), shared_text("b"), "k");
  double off_ui_ms = 0;
  for (auto _ : state) {
    b->folder_model.rows = rows;
    const auto t0 = Clock::now();
    auto rewritten = data::rows_with_sizes(*rows, *sizes, false);
    off_ui_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const auto t1 = Clock::now();
    ui::update(*b, [&](Browser& x) { data::apply_folder_sizes(x, report, rewritten, sizes); });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t1).count());
  }
  state.counters["folders"] = static_cast<double>(report.children.size());
  state.counters["rewrite_off_ui_ms"] = off_ui_ms;
}
BENCHMARK(BM_FolderSizeRewrite)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
