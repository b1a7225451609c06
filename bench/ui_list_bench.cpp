// One frame of a 100,000-row virtual list while it scrolls: the scroll step
// and the paint of the rows in view.
//
// With assistive tools listening, run it on X11 with Qt's bridge on the
// accessibility bus, e.g. inside dbus-run-session and xvfb-run:
//   dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress
//   QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ui_list_bench
// The label says whether accessibility was on.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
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
    view->set_row_text([](std::size_t ix) { return QStringLiteral("object-%1.jpg").arg(ix); });
  }
  void show() {
    window.show();
    QCoreApplication::processEvents();
    // The bridge joins the accessibility bus asynchronously.
    if (std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
      QDeadlineTimer deadline(10000);
      while (!QAccessible::isActive() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }
  static std::string accessibility() { return QAccessible::isActive() ? ", accessibility on" : ", accessibility off"; }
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
  state.SetLabel(std::to_string(view->last_painted_rows()) + " rows painted" + Fixture::accessibility());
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
  state.SetLabel(std::to_string(view->last_painted_rows()) + " rows painted" + Fixture::accessibility());
}
BENCHMARK(BM_JumpFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
