// File-type icons as the browser paints them: 40 list rows at 16 px, and one
// 64 px tile icon with its shadow and badge once the shadow is cached. Beside
// them the kit's cached SVG glyphs drawn the same way as the peer.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "file_icon/paint.h"
#include "icons/icon.h"
#include "icons/icon_renderer.h"
#include "support/qt_app.h"

namespace {

using orvo::file_icon::IconKind;
using orvo::file_icon::Variant;

// A 16 px icon in a 24 px row leaves 8 px, hence the offset of 4 above it in both list benchmarks;
// 40 rows make the surface 960 px high.
constexpr int kRowHeight = 24;
constexpr int kRows = 40;

// The list's backing store: rows of 24 px, icons 16 px.
QImage list_surface() {
  QImage image(320, kRowHeight * kRows, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  return image;
}

// Cycles through the enumerators 0 to 7, so 40 rows show each kind five times: row 8 is kind 0
// again.
IconKind row_kind(int row) { return static_cast<IconKind>(row % 8); }

void BM_ListIcons16(benchmark::State& state) {
  orvo::test::qt_app();
  QImage image = list_surface();
  // Opened once, outside the timed loop, and declared after the image so that it ends before the
  // image it paints on is destroyed.
  QPainter p(&image);
  for (auto _ : state) {
    for (int row = 0; row < kRows; ++row)
      orvo::file_icon::paint(p, QRectF(8, row * kRowHeight + 4, 16, 16), row_kind(row), Variant::LightSurface);
  }
  // One iteration paints all the rows, so the reported time is for 40 icons, not for one.
  state.counters["icons"] = kRows;
}
BENCHMARK(BM_ListIcons16)->Unit(benchmark::kMicrosecond);

void BM_ListGlyphs16Peer(benchmark::State& state) {
  orvo::test::qt_app();
  QImage image = list_surface();
  QPainter p(&image);
  // Must keep eight entries, since the loop indexes it with row % 8.
  const orvo::components::Icon glyphs[] = {orvo::components::Icon::Folder,   orvo::components::Icon::Image,
                                           orvo::components::Icon::Archive,  orvo::components::Icon::FileText,
                                           orvo::components::Icon::Film,     orvo::components::Icon::Music,
                                           orvo::components::Icon::Code,     orvo::components::Icon::File};
  for (auto _ : state) {
    for (int row = 0; row < kRows; ++row) {
      // The pixmap is asked for again on every row, so the lookup is timed along with the drawing.
      // QColor built from an RGB number ignores the alpha bits, so the tint is opaque.
      const QPixmap pm = orvo::icons::tinted(orvo::components::icon_path(glyphs[row % 8]), 16, QColor(0x3f93f7), 1);
      p.drawPixmap(QPointF(8, row * kRowHeight + 4), pm);
    }
  }
  state.counters["icons"] = kRows;
}
BENCHMARK(BM_ListGlyphs16Peer)->Unit(benchmark::kMicrosecond);

void BM_TileIcon64(benchmark::State& state) {
  orvo::test::qt_app();
  // 16 + 64 + 16 = 96: the tile has a 16 px margin on each side, room for what is painted around
  // the icon.
  QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  const auto kind = static_cast<IconKind>(state.range(0));
  orvo::file_icon::paint(p, QRectF(16, 16, 64, 64), kind, Variant::LightSurface);  // fills the caches
  for (auto _ : state) orvo::file_icon::paint(p, QRectF(16, 16, 64, 64), kind, Variant::LightSurface);
}
// Runs twice, once per kind, with the enumerator's number in the benchmark's name.
BENCHMARK(BM_TileIcon64)
    ->ArgName("kind")
    ->Arg(static_cast<int>(IconKind::Folder))
    ->Arg(static_cast<int>(IconKind::Image))
    ->Unit(benchmark::kMicrosecond);

void BM_TileGlyph64Peer(benchmark::State& state) {
  orvo::test::qt_app();
  QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  const QString path = orvo::components::icon_path(orvo::components::Icon::Image);
  // The path is built once before the loop; only the tinted lookup and the draw are timed.
  for (auto _ : state) p.drawPixmap(QPointF(16, 16), orvo::icons::tinted(path, 64, QColor(0xec72b0), 1));
}
BENCHMARK(BM_TileGlyph64Peer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
