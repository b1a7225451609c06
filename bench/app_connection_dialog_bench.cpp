// The connection dialog opened to its first paint (7 inputs, 22 icon tiles
// with SVG logos): the very first opening of the process, with every cache
// cold, and later openings with the icon and width caches warm; beside a
// bare Qt dialog of the same widgets (7 line edits, 22 tool buttons with the
// same SVG logos, 4 push buttons in a scroll area) built and painted the
// same way. Then 1,000 fitted labels laid out again at a new width with the
// grapheme-width cache warm, beside 1,000 plain Qt labels that elide in the
// middle with QFontMetrics.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/fitted_label.h"
#include "connection/form.h"
#include "connection_view/dialog.h"
#include "profiles/providers.h"
#include "theme/theme.h"
#include "workspace_window.h"

namespace {

using namespace orvo;

// The workspace's window with the dialog piece installed.
struct Installed {
  Installed() {
    bench::qt_app();
    connection_view::install();
  }
};
struct Window : Installed, bench::WorkspaceWindow {
  Window() {
    view->render();
    window.repaint();
  }
  // Opens the dialog and paints the window with it.
  void open_and_paint() {
    connection::ConnectionForm::open(*ws, std::nullopt, &window);
    view->render();
    window.repaint();
  }
  void close() {
    ws->dialog.reset();
    view->render();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

Window& shared_window() {
  static Window* w = new Window;
  return *w;
}

// Registered first, so it is the process's first opening.
void BM_DialogFirstPaint_Cold(benchmark::State& state) {
  Window& w = shared_window();
  for (auto _ : state) w.open_and_paint();
  w.close();
}
BENCHMARK(BM_DialogFirstPaint_Cold)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DialogFirstPaint_Warm(benchmark::State& state) {
  Window& w = shared_window();
  w.open_and_paint();
  w.close();
  for (auto _ : state) {
    w.open_and_paint();
    state.PauseTiming();
    w.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DialogFirstPaint_Warm)->Unit(benchmark::kMillisecond);

// The peer: the same widgets from Qt's stock parts, built and painted over
// the same window.
void BM_BareQtDialog_SameWidgets(benchmark::State& state) {
  Window& w = shared_window();
  auto open = [&] {
    auto* overlay = new QWidget(w.view);
    overlay->setGeometry(w.view->rect());
    auto* dialog = new QWidget(overlay);
    dialog->setFixedWidth(560);
    auto* outer = new QVBoxLayout(dialog);
    outer->addWidget(new QLabel("添加连接"));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    auto* icons = new QWidget;
    auto* grid = new QGridLayout(icons);
    int k = 0;
    auto tile = [&](const QString& text, const QString& svg) {
      auto* b = new QToolButton;
      b->setFixedSize(36, 36);
      if (!svg.isEmpty()) {
        b->setIcon(QIcon(svg));
        b->setIconSize(QSize(19, 19));
      } else {
        b->setText(text);
      }
      grid->addWidget(b, k / 13, k % 13);
      ++k;
    };
    tile("S", {});
    for (const auto& p : providers::presets()) {
      tile(QString::fromUtf8(p.badge.data(), static_cast<qsizetype>(p.badge.size())),
           p.logo ? QStringLiteral(":/orvo/providers/%1.svg")
                           .arg(QString::fromUtf8(p.logo->data(), static_cast<qsizetype>(p.logo->size())))
                     : QString());
    }
    col->addWidget(icons);
    for (int i = 0; i < 7; ++i) {
      col->addWidget(new QLabel(QStringLiteral("field %1").arg(i)));
      col->addWidget(new QLineEdit);
    }
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto* footer = new QHBoxLayout;
    for (const char* t : {"取消", "测试连接", "保存", "保存并连接"}) footer->addWidget(new QPushButton(t));
    outer->addLayout(footer);
    dialog->resize(560, 640);
    dialog->move(310, 60);
    overlay->show();
    w.window.repaint();
    return overlay;
  };
  delete open();
  for (auto _ : state) {
    QWidget* made = open();
    state.PauseTiming();
    delete made;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareQtDialog_SameWidgets)->Unit(benchmark::kMillisecond);

constexpr int kLabels = 1000;

std::string label_text(int i) {
  return "photos/2024/summer-trip/IMG_" + std::to_string(10000 + i) + "-edited-final-version.jpeg";
}

// 1,000 labels in a column whose width alternates, so each pass fits every
// label again.
template <class Make>
void relayout(benchmark::State& state, Make make) {
  bench::qt_app();
  QWidget column;
  auto* layout = new QVBoxLayout(&column);
  layout->setSpacing(0);
  for (int i = 0; i < kLabels; ++i) layout->addWidget(make(i));
  column.resize(240, kLabels * 20);
  column.show();
  layout->activate();
  // Both widths once, so the caches hold them.
  column.resize(241, kLabels * 20);
  layout->activate();
  int k = 0;
  for (auto _ : state) {
    column.resize(240 + (k++ & 1), kLabels * 20);
    layout->activate();
  }
}

void BM_FittedLabels_Relayout1000(benchmark::State& state) {
  const theme::Theme theme = theme::current_theme();
  relayout(state, [&](int i) {
    auto* l = components::with_tooltip("name", label_text(i), theme);
    l->text()->set_font_size(13);
    return l;
  });
}
BENCHMARK(BM_FittedLabels_Relayout1000)->Unit(benchmark::kMicrosecond);

// The peer: a QLabel that elides its text in the middle on every resize.
class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(QString text) : full_(std::move(text)) {
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width())); }

 private:
  QString full_;
};

void BM_QtElidingLabels_Relayout1000(benchmark::State& state) {
  relayout(state, [](int i) { return new ElidingLabel(QString::fromStdString(label_text(i))); });
}
BENCHMARK(BM_QtElidingLabels_Relayout1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
