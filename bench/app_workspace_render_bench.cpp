// The workspace's render: one pass and the paint of the window with 200
// saved connections and four open browsers, with the palette parsed on every
// render and with the theme reused; the same window of plain labels painted
// for scale; and the frames of the sidebar's 0.2 s animation at 60 Hz.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QLabel>

#include "framework/timers.h"
#include "theme/theme.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;

struct Pane : workspace_model::BrowserPane {
  QLabel* label;
  explicit Pane(int i) : label(new QLabel(QString("browser %1").arg(i))) {}
  ~Pane() override { delete label; }  // the view gives the widget back when it goes
  void focus() override {}
  void reveal(const std::string&) override {}
  QWidget* view() override { return label; }
  bool can_go_back() const override { return true; }
};

// Stand-ins for the dashboard's tabs and body (labels, as cheap as
// anything those draw), in place before the window's first render.
struct DashboardPieces {
  DashboardPieces() {
    bench::qt_app();
    auto& pieces = workspace_model::view_pieces();
    pieces.dashboard_tab = [](workspace_model::Workspace&, std::optional<std::size_t> p, QWidget* current) -> QWidget* {
      return current ? current : new QLabel(p ? QString("tab %1").arg(*p) : QString("总览"));
    };
    pieces.dashboard_body = [](workspace_model::Workspace&, QWidget* current) -> QWidget* {
      return current ? current : new QLabel("dashboard");
    };
  }
};

// The window with 200 profiles and four browsers.
struct Window : DashboardPieces, bench::WorkspaceWindow {
  Window() {
    for (int i = 0; i < 200; ++i) {
      profiles::Profile p;
      p.name = "connection-" + std::to_string(i);
      p.endpoint = "https://s3.example.com";
      p.bucket = "bucket-" + std::to_string(i);
      ws->profiles.push_back(p);
    }
    ws->state.sync_connections(ws->profiles);
    for (int i = 0; i < 4; ++i) ws->browsers.push_back({ws->state.connections[i].id, std::make_shared<Pane>(i)});
    view->render();
    QApplication::processEvents();
  }
  void frame() {
    view->render();
    window.repaint();
  }
};

void render_and_paint(benchmark::State& state, bool parse_every_render, bool browser) {
  Window w;
  shell::WorkspaceView::set_parse_theme_every_render(parse_every_render);
  if (browser) w.ws->selection = w.ws->state.connections[2].id;
  // Alternating widths make every pass lay the window out again.
  int k = 0;
  for (auto _ : state) {
    w.window.resize(1180 + (k++ & 1), 760);
    w.frame();
  }
  shell::WorkspaceView::set_parse_theme_every_render(true);
}

void BM_RenderAndPaint_Dashboard_ParsedEachRender(benchmark::State& s) { render_and_paint(s, true, false); }
void BM_RenderAndPaint_Dashboard_ThemeCached(benchmark::State& s) { render_and_paint(s, false, false); }
void BM_RenderAndPaint_Browser_ParsedEachRender(benchmark::State& s) { render_and_paint(s, true, true); }
BENCHMARK(BM_RenderAndPaint_Dashboard_ParsedEachRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderAndPaint_Dashboard_ThemeCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderAndPaint_Browser_ParsedEachRender)->Unit(benchmark::kMicrosecond);

// The palette's share: parsed and built as each render does.
void BM_ThemeParseAndBuild(benchmark::State& state) {
  bench::qt_app();
  for (auto _ : state) benchmark::DoNotOptimize(theme::current_theme());
}
BENCHMARK(BM_ThemeParseAndBuild)->Unit(benchmark::kMicrosecond);

// For scale: a window of the same size and about as many labels in layouts,
// resized and painted.
void BM_PlainLabelsWindowPaint(benchmark::State& state) {
  bench::qt_app();
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* side = new QVBoxLayout;
  auto* column = new QVBoxLayout;
  row->addLayout(side);
  row->addLayout(column, 1);
  for (int i = 0; i < 3; ++i) side->addWidget(new QLabel("button"));
  auto* tabs = new QHBoxLayout;
  for (int i = 0; i < 7; ++i) tabs->addWidget(new QLabel(QString("tab %1").arg(i)));
  column->addLayout(tabs);
  column->addWidget(new QLabel("dashboard"), 1);
  column->addWidget(new QLabel("尚未索引"));
  window.resize(1180, 760);
  window.show();
  QApplication::processEvents();
  int k = 0;
  for (auto _ : state) {
    window.resize(1180 + (k++ & 1), 760);
    window.repaint();
  }
}
BENCHMARK(BM_PlainLabelsWindowPaint)->Unit(benchmark::kMicrosecond);

// One toggle and every frame of its animation at 60 Hz on the manual clock;
// the slowest frame is reported beside the mean.
void BM_SidebarToggleFrames(benchmark::State& state) {
  Window w;
  ui::ScopedManualTimers clock;
  double slowest = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    w.ws->toggle_sidebar(&w.window);
    for (int f = 0; f <= 13; ++f) {  // 0 to 208 ms
      const auto start = std::chrono::steady_clock::now();
      w.frame();
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      slowest = std::max(slowest, ms);
      ++frames;
      clock.advance(16ms);
    }
    state.PauseTiming();
    QApplication::processEvents();  // the queued frame requests
    state.ResumeTiming();
  }
  state.counters["slowest_frame_ms"] = slowest;
  state.counters["frames"] = static_cast<double>(frames);
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_SidebarToggleFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
