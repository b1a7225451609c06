// The settings window opened from the workspace to its first paint (8
// inputs, 6 section rows): the process's first opening with every cache
// cold, then later ones with the glyphs cached. And one keystroke in the
// search box to the repainted content pane, alternating between a search
// that lists four pages and one that lists two.

#include <benchmark/benchmark.h>

#include <QApplication>

#include "settings/install.h"
#include "settings/view.h"
#include "settings/window.h"
#include "workspace_window.h"

namespace {

using namespace orvo;

struct Installed {
  Installed() {
    bench::qt_app();
    settings::install();
  }
};
struct Window : Installed, bench::WorkspaceWindow {
  settings::window::SettingsWindow* open_and_paint() {
    ui::update(*ws, [](workspace_model::Workspace& w) { workspace_model::neighbours().open_settings_window(w); });
    auto* win = qobject_cast<settings::window::SettingsWindow*>(ws->windows.settings_window.data());
    if (win) win->repaint();
    return win;
  }
  void close() {
    if (auto* win = ws->windows.settings_window.data()) delete win;
    ws->windows.settings_window.clear();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
};

Window& shared_window() {
  static Window* w = new Window;
  return *w;
}

// Registered first, so it is the process's first opening.
void BM_SettingsFirstPaint_Cold(benchmark::State& state) {
  Window& w = shared_window();
  for (auto _ : state) {
    if (!w.open_and_paint()) state.SkipWithError("the window did not open");
  }
  w.close();
}
BENCHMARK(BM_SettingsFirstPaint_Cold)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SettingsFirstPaint_Warm(benchmark::State& state) {
  Window& w = shared_window();
  w.open_and_paint();
  w.close();
  for (auto _ : state) {
    if (!w.open_and_paint()) state.SkipWithError("the window did not open");
    state.PauseTiming();
    w.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SettingsFirstPaint_Warm)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
  Window& w = shared_window();
  auto* win = w.open_and_paint();
  if (!win) {
    state.SkipWithError("the window did not open");
    return;
  }
  auto& input = *win->view()->search_input;
  QWidget* pane = win->findChild<QWidget*>("settings-sections");
  bool longer = false;
  for (auto _ : state) {
    const std::string_view text = longer ? "agent" : "缓存";
    longer = !longer;
    ui::update(input, [&](text_input::TextInput& i) { i.replace_range(0, i.text().size(), text, false, false); });
    pane->repaint();
  }
  w.close();
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
