// One frame of a 100,000-row virtual list while it scrolls: the scroll step
// and the paint of the rows in view.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QApplication>
#include <QPainter>

#include "framework/list_view.h"

namespace {

QApplication& app() {
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "ui_list_bench";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *a;
}

struct Fixture {
  QApplication& application = app();
  std::shared_ptr<orvo::ui::ListState> list = std::make_shared<orvo::ui::ListState>(100000, 24);
  QWidget window;
  orvo::ui::ListView* view = new orvo::ui::ListView(list, &window);
  Fixture() {
    window.resize(900, 700);
    view->setGeometry(0, 0, 900, 700);
  }
  void show() {
    window.show();
    QCoreApplication::processEvents();
  }
};

void BM_ScrollFrame(benchmark::State& state) {
  Fixture f;
  auto& list = f.list;
  auto* view = f.view;
  // A file row: name, size and date columns, a stripe for odd rows.
  view->set_row_painter([](QPainter& p, std::size_t ix, const QRectF& r) {
    if (ix % 2) p.fillRect(r, QColor(245, 245, 245));
    p.drawText(r.adjusted(8, 0, -400, 0), Qt::AlignVCenter, QStringLiteral("object-%1.jpg").arg(ix));
    p.drawText(r.adjusted(500, 0, -250, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("%1 KB").arg(ix % 997));
    p.drawText(r.adjusted(680, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("2026-12-16 21:%1").arg(ix % 60, 2, 10, QChar('0')));
  });
  f.show();
  float dir = 1;
  for (auto _ : state) {
    if (!list->scroll_by(dir * 37)) {
      dir = -dir;
      list->scroll_by(dir * 37);
    }
    view->repaint();
  }
  state.SetLabel(std::to_string(view->last_painted_rows()) + " rows painted");
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_JumpFrame(benchmark::State& state) {
  Fixture f;
  auto& list = f.list;
  auto* view = f.view;
  view->set_row_painter([](QPainter& p, std::size_t ix, const QRectF& r) {
    p.drawText(r, Qt::AlignVCenter, QStringLiteral("object-%1.jpg").arg(ix));
  });
  f.show();
  std::size_t i = 0;
  for (auto _ : state) {
    // Dragging the scrollbar: far jumps through the list.
    list->set_scroll_offset(static_cast<float>((i++ * 7919) % 100000) * 24);
    view->repaint();
  }
}
BENCHMARK(BM_JumpFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
