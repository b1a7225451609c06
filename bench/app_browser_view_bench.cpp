// Frames of the browser view over a folder of 100,000 rows, on the offscreen
// platform: scrolling the list and the tiles with the fitted names and tile
// labels cached, and the first list frame after a width change, which
// refits every name in view. Its peer is ui_list_bench's bare list frame,
// run right after this one.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/view/view.h"
#include "framework/list_state.h"
#include "framework/list_view.h"
#include "idle_client.h"
#include "support/qt_app.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace {

using namespace orvo;
using browser::Browser;

struct Fixture {
  ui::Handle<Browser> b;
  std::unique_ptr<browser::view::BrowserView> view;

  explicit Fixture(browser::ViewMode mode) {
    test::qt_app();
    b = Browser::create(bench::idle_client(), browser::shared_text("bench"), "k");
    b->layout.text_font = test::fixed_test_font();
    std::vector<Entry> entries;
    entries.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
      Entry e;
      e.name = i % 7 == 0
                   ? fmt::format("holiday-{:06}-at-the-seaside-with-the-whole-family-and-friends-{}.jpg", i, i % 13)
                   : fmt::format("photo-{:06}.jpg", i);
      e.path = e.name;
      e.size = static_cast<std::uint64_t>(i) * 37;
      e.modified = 1700000000 + i;
      entries.push_back(std::move(e));
    }
    ui::update(*b, [&](Browser& x) {
      x.folder_model.rows = browser::data::rows_from_cached(std::move(entries));
      x.layout.mode = mode;
      browser::data::apply_view(browser::data::ListedRows(x));
      x.layout.width = 1000;
    });
    // Above 20,000 rows the order is made in the background.
    while (b->folder_model.visible->size() != 100000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    view = std::make_unique<browser::view::BrowserView>(b);
    view->resize(1000, 700);
    view->show();
    QCoreApplication::processEvents();
    view->render();
    QCoreApplication::processEvents();
  }
  ui::ListView* list() const { return view->file_list(); }
  // One scroll step and the paint of the rows in view.
  void scroll_frame(float& dir) {
    ui::ListState& state = *list()->state();
    if (!state.scroll_by(dir * 37)) {
      dir = -dir;
      state.scroll_by(dir * 37);
    }
    list()->repaint();
  }
};

void scroll(benchmark::State& state, browser::ViewMode mode) {
  Fixture f(mode);
  float dir = 1;
  for (int i = 0; i < 3000; ++i) f.scroll_frame(dir);  // every name in reach fitted once
  for (auto _ : state) f.scroll_frame(dir);
  state.SetLabel(std::to_string(f.list()->last_painted_rows()) + " items painted");
}

void BM_ListScrollFrame(benchmark::State& state) { scroll(state, browser::ViewMode::List); }
BENCHMARK(BM_ListScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_TileScrollFrame(benchmark::State& state) { scroll(state, browser::ViewMode::Tiles); }
BENCHMARK(BM_TileScrollFrame)->Unit(benchmark::kMicrosecond);

// The browser's width moves by 40 px: the name column changes, the cache
// empties and the names in view are measured and fitted again.
void BM_FirstListFrameAfterWidthChange(benchmark::State& state) {
  Fixture f(browser::ViewMode::List);
  bool wide = false;
  for (auto _ : state) {
    wide = !wide;
    f.b->layout.width = wide ? 1040 : 1000;
    f.view->render();
    f.list()->repaint();
  }
  state.SetLabel(std::to_string(f.list()->last_painted_rows()) + " names fitted");
}
BENCHMARK(BM_FirstListFrameAfterWidthChange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
