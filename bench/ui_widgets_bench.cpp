// Per-frame costs of the widget kit: a frame of fitted labels served from the
// width cache, fitting and measuring on a miss, the scrollbar's estimate over
// a 100,000-row list, and a cached tinted icon.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontDatabase>

#include "components/fitted_text.h"
#include "framework/list_state.h"
#include "icons/icon_renderer.h"
#include "scrollbar/list_scrollbar.h"

namespace {

QApplication& app() {
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "ui_widgets_bench";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *a;
}

std::vector<std::string> names(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back("backups/2026/quarterly-report-final-version-" + std::to_string(i) + "-对象.parquet");
  return out;
}

// 60 labels (a screenful of rows) at an unchanged width: one lookup each.
void BM_FittedLabelsFrameCached(benchmark::State& state) {
  app();
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const auto labels = names(60);
  for (const auto& l : labels) orvo::text_fit::width_cache().fitted(l, font, 13, 180);
  for (auto _ : state)
    for (const auto& l : labels) benchmark::DoNotOptimize(orvo::text_fit::width_cache().fitted(l, font, 13, 180));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(labels.size()));
}
BENCHMARK(BM_FittedLabelsFrameCached);

// The fitting algorithm alone, on measured widths.
void BM_EllipsizeMiddle(benchmark::State& state) {
  app();
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const std::string text = names(1)[0];
  const auto widths = orvo::text_fit::measure_graphemes(text, font, 13);
  for (auto _ : state) benchmark::DoNotOptimize(orvo::text_fit::ellipsize_middle(text, widths, 9, 180));
}
BENCHMARK(BM_EllipsizeMiddle);

// A miss: shaping a label once for its cluster widths.
void BM_MeasureGraphemes(benchmark::State& state) {
  app();
  const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const std::string text = names(1)[0];
  for (auto _ : state) benchmark::DoNotOptimize(orvo::text_fit::measure_graphemes(text, font, 13));
}
BENCHMARK(BM_MeasureGraphemes);

// What each paint of the scrollbar computes over a 100,000-row list.
void BM_ScrollbarSyncAndEstimate(benchmark::State& state) {
  orvo::ui::ListState list(100000, 24);
  list.set_scroll_top({50000, 3});
  list.layout(QSizeF(800, 700));
  orvo::scrollbar::ListScrollbarState s;
  s.sync(list);
  for (auto _ : state) {
    s.sync(list);
    const auto e = s.estimate(list);
    benchmark::DoNotOptimize(orvo::scrollbar::thumb_geometry(e.content, e.viewport, e.offset, 700, 24));
  }
}
BENCHMARK(BM_ScrollbarSyncAndEstimate);

void BM_TintedIconCached(benchmark::State& state) {
  app();
  const QString path = QStringLiteral("icons/folder.svg");
  orvo::icons::tinted(path, 16, Qt::red, 2.0);
  for (auto _ : state) benchmark::DoNotOptimize(orvo::icons::tinted(path, 16, Qt::red, 2.0));
}
BENCHMARK(BM_TintedIconCached);

void BM_TintedIconRender(benchmark::State& state) {
  app();
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(orvo::icons::tinted(QStringLiteral("icons/settings.svg"), 16, QColor::fromRgb(i++ & 0xffffff), 2.0));
}
BENCHMARK(BM_TintedIconRender);

}  // namespace

BENCHMARK_MAIN();
