// The general pages from nothing to their first paint, in a scroll area at
// the content pane's size (760 × 700) as in the settings window: the
// thumbnails page with 500 and with 50 saved connections, the about page,
// and one switch moved on the 500-row page after the view changed.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>

#include "settings/general.h"
#include "settings/view.h"
#include "workspace_window.h"

namespace {

using namespace orvo;

// The remainders fix each row's values, so every run gets the same list: row 5 has endpoint 1,
// bucket-5 and sharing off, since 5 % 3 is 2. With n = 500, 167 rows start with sharing on; n = 0
// gives an empty list.
profiles::ProfileList connections(int n) {
  profiles::ProfileList list;
  const char* endpoints[] = {"https://s3.us-east-1.amazonaws.com", "https://storage.example.net",
                             "https://x.r2.cloudflarestorage.com", "http://127.0.0.1:9000"};
  for (int i = 0; i < n; ++i) {
    profiles::Profile p;
    p.name = "连接-" + std::to_string(i);
    p.endpoint = endpoints[i % 4];
    p.bucket = "bucket-" + std::to_string(i % 7);
    p.shared_thumbnails = i % 3 == 0;
    list.push_back(std::move(p));
  }
  return list;
}

struct Pane {
  // Must stay declared before root: members are built in declaration order, and a QScrollArea
  // needs the QApplication to exist first.
  bool app = (bench::qt_app(), true);
  ui::Handle<settings::SettingsView> view;
  QScrollArea root;
  QVBoxLayout* column = nullptr;

  explicit Pane(int n) {
    view = settings::SettingsView::create(theme::current_theme());
    ui::update(*view, [&](settings::SettingsView& v) {
      v.loading = false;
      v.profiles = connections(n);
    });
    root.setWidgetResizable(true);
    auto* box = new QWidget;
    QFont f = box->font();
    f.setPixelSize(14);
    box->setFont(f);
    column = new QVBoxLayout(box);
    root.setWidget(box);
    root.resize(760, 700);
    // Shown and settled here, so that the window's first show is not counted in the page times.
    root.show();
    QApplication::processEvents();
  }
  // Delivers the posted events, layout requests among them, before repaint() paints at once. The
  // page becomes a child of the scrolled box, yet the caller may delete it sooner.
  QWidget* build(std::string_view title) {
    QWidget* page = settings::render_general_section(*view, title);
    column->insertWidget(0, page);
    QApplication::sendPostedEvents();
    root.repaint();
    return page;
  }
};

void page_to_paint(benchmark::State& state, int n, std::string_view title) {
  Pane pane(n);
  for (auto _ : state) {
    QWidget* page = pane.build(title);
    // Removing the old page stays off the clock, and each pass starts with an empty column.
    state.PauseTiming();
    delete page;
    QApplication::sendPostedEvents();
    state.ResumeTiming();
  }
}

void BM_ThumbnailsPage500(benchmark::State& state) { page_to_paint(state, 500, "共享缩略图"); }
BENCHMARK(BM_ThumbnailsPage500)->Unit(benchmark::kMillisecond);

void BM_ThumbnailsPage50(benchmark::State& state) { page_to_paint(state, 50, "共享缩略图"); }
BENCHMARK(BM_ThumbnailsPage50)->Unit(benchmark::kMillisecond);

void BM_AboutPage(benchmark::State& state) { page_to_paint(state, 0, "关于"); }
BENCHMARK(BM_AboutPage)->Unit(benchmark::kMillisecond);

void BM_OneFlipRedrawn500(benchmark::State& state) {
  Pane pane(500);
  // Built once before timing; the loop redraws this same page.
  pane.build("共享缩略图");
  for (auto _ : state) {
    ui::update(*pane.view, [](settings::SettingsView& v) {
      // Row 1 starts off (1 % 3 is 1), so the first pass turns it on and the next off again.
      v.profiles[1].shared_thumbnails = !v.profiles[1].shared_thumbnails;
      v.notify();
    });
    QApplication::sendPostedEvents();
    pane.root.repaint();
  }
}
BENCHMARK(BM_OneFlipRedrawn500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
