// The dashboard on the offscreen platform: one frame of a connection's page
// with a full report (target under 8 ms): after the measure switch (the
// parts that read it rebuilt), after a new report (the whole page rebuilt),
// after new totals of other connections (the page kept), painted alone, and
// kept and painted when nothing changed, beside a bare Qt frame that
// replaces as many plain labels in one column as the page shows texts; and the per-render load
// check with 200 profiles and an unchanged request (target under 50 µs)
// beside building the 200 keys alone.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "components/fitted_text.h"
#include "dashboard/load.h"
#include "dashboard/painted.h"
#include "dashboard/view.h"
#include "db/open.h"
#include "format/format.h"
#include "persistence/writer.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"
#include "workspace_window.h"

namespace {

using namespace orvo;

stats::DashboardStats full_report(const std::string& key) {
  const std::int64_t now = format::now_unix();
  stats::ConnectionRow row;
  row.key = key;
  row.indexed_at = now - 300;
  row.objects = 200'000;
  row.bytes = 123'456'789'012;
  row.folders = 4'000;
  row.present = true;
  stats::DashboardStats s;
  s.summary.rows = {row};
  s.summary.objects = row.objects;
  s.summary.bytes = row.bytes;
  s.summary.indexed = 1;
  stats::ConnectionReport r;
  r.row = row;
  r.average_size = row.bytes / row.objects;
  const char* exts[] = {"jpg", "png", "txt", "pdf", "mp4", "json", "log", "csv", ""};
  for (int i = 0; i < 9; ++i) {
    r.types_by_bytes.push_back({exts[i], 10'000'000'000 - i * 1'000'000'000LL, 20'000 - i * 1000});
    r.types_by_count.push_back({exts[8 - i], 9'000'000'000 - i * 900'000'000LL, 22'000 - i * 1500});
  }
  r.monthly.series = {"jpg", "png", "txt", "pdf", "mp4", "json", "其他"};
  for (int m = 0; m < 12; ++m) {
    stats::MonthRow month;
    month.key = "2025-" + std::to_string(m + 1);
    month.label = std::to_string(m + 1) + "月";
    for (int k = 0; k < 7; ++k) {
      month.bytes.push_back((m + 1) * (k + 1) * 100'000'000LL);
      month.counts.push_back((m + 1) * (k + 1) * 10);
    }
    r.monthly.months.push_back(month);
  }
  const char* labels[] = {"< 1 KB", "1–16 KB", "16–256 KB", "256 KB–1 MB", "1–16 MB", "16–128 MB", "128 MB–1 GB", "≥ 1 GB"};
  for (int b = 0; b < 8; ++b) r.size_buckets.push_back({labels[b], (b + 1) * 1000});
  for (int i = 0; i < 10; ++i) {
    r.largest_folders.push_back({"folder-" + std::to_string(i) + "/sub/", 1'000'000'000LL - i, 500 + i, 3});
    r.largest_files.push_back({now - i * 100, "folder-1/big-file-" + std::to_string(i) + ".bin",
                               "big-file-" + std::to_string(i) + ".bin", 900'000'000LL - i});
    r.recent_files.push_back({now - i * 3600, "recent/report-" + std::to_string(i) + ".pdf",
                              "report-" + std::to_string(i) + ".pdf", 1000 + i});
  }
  s.report = r;
  return s;
}

struct Page {
  bool app = (bench::qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;
  QWidget window;
  QWidget* body = nullptr;
  QImage image{910, 760, QImage::Format_ARGB32_Premultiplied};

  Page() {
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
    profiles::Profile p;
    p.name = "archive";
    p.endpoint = "https://s3.example.com";
    p.region = "us-east-1";
    p.bucket = "bucket-000";
    ws->profiles = {p};
    ws->state.sync_connections(ws->profiles);
    ws->theme = theme::current_theme();
    ws->windows.main_window = &window;
    ws->dashboard->stats = full_report(profiles::storage_identity(p));
    ws->dashboard->key = profiles::storage_identity(p);
    new QVBoxLayout(&window);
    window.resize(910, 760);
    window.show();
    frame([](workspace_model::Workspace&) {});
  }
  // What a changed input costs: the body rebuilt and laid out, and the turn
  // of the event loop that paints the window and drops the old content.
  template <class Change>
  void frame(Change change) {
    change(*ws);
    QWidget* next = dashboard::render_body(*ws, body);
    if (next != body) {
      body = next;
      window.layout()->addWidget(body);
    }
    window.layout()->activate();
    // One turn of the event loop: layouts, polish; the replaced content goes.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void paint() {
    QPainter p(&image);
    window.render(&p);
  }
  // The texts the page shows: in labels, fitted texts and painted pieces.
  int texts() const {
    int n = 0;
    for (QWidget* w : body->findChildren<QWidget*>()) {
      if (qobject_cast<QLabel*>(w) || qobject_cast<text_fit::FittedText*>(w)) ++n;
      if (auto* p = qobject_cast<dashboard::Painted*>(w)) n += static_cast<int>(p->texts().size());
    }
    return n;
  }
  int widgets() const { return static_cast<int>(body->findChildren<QWidget*>().size()); }
};

Page& page() {
  static Page* p = new Page;
  return *p;
}

void BM_ConnectionPageFrame(benchmark::State& state) {
  auto& pg = page();
  for (auto _ : state) pg.frame([](workspace_model::Workspace& w) { w.dashboard->counts = !w.dashboard->counts; });
  state.counters["texts"] = pg.texts();
  state.counters["widgets"] = pg.widgets();
}
BENCHMARK(BM_ConnectionPageFrame)->Unit(benchmark::kMillisecond);

// A refreshed report with other numbers: every part of the page anew.
void BM_ConnectionPageNewReportFrame(benchmark::State& state) {
  auto& pg = page();
  std::int64_t step = 1;
  for (auto _ : state) {
    pg.frame([&](workspace_model::Workspace& w) {
      w.dashboard->stats->report->row.objects += step;
      step = -step;
    });
  }
  state.counters["widgets"] = pg.widgets();
}
BENCHMARK(BM_ConnectionPageNewReportFrame)->Unit(benchmark::kMillisecond);

// A refresh while another connection indexes: new totals, the same page.
void BM_ConnectionPageOtherNumbersFrame(benchmark::State& state) {
  auto& pg = page();
  std::int64_t step = 1;
  for (auto _ : state) {
    pg.frame([&](workspace_model::Workspace& w) {
      w.dashboard->stats->summary.objects += step;
      step = -step;
    });
  }
}
BENCHMARK(BM_ConnectionPageOtherNumbersFrame)->Unit(benchmark::kMillisecond);

// The paint alone of the page as it stands.
void BM_ConnectionPagePaint(benchmark::State& state) {
  auto& pg = page();
  for (auto _ : state) pg.paint();
}
BENCHMARK(BM_ConnectionPagePaint)->Unit(benchmark::kMillisecond);

// The peer: as many plain labels in one column as the page shows texts,
// replacing the last ones in the same shown window, with the same turn of
// the event loop.
void BM_BareQtLabelsFrame(benchmark::State& state) {
  const int n = page().texts();
  QWidget window;
  new QVBoxLayout(&window);
  window.resize(910, 760);
  window.show();
  QWidget* content = nullptr;
  for (auto _ : state) {
    if (content) content->deleteLater();
    content = new QWidget;
    auto* l = new QVBoxLayout(content);
    for (int i = 0; i < n; ++i) l->addWidget(new QLabel(QString("label %1").arg(i)));
    window.layout()->addWidget(content);
    window.layout()->activate();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  state.counters["labels"] = n;
}
BENCHMARK(BM_BareQtLabelsFrame)->Unit(benchmark::kMillisecond);

// A frame in which nothing the page shows changed: the inputs compared,
// the page kept and painted.
void BM_ConnectionPageUnchangedFrame(benchmark::State& state) {
  auto& pg = page();
  for (auto _ : state) {
    if (dashboard::render_body(*pg.ws, pg.body) != pg.body) state.SkipWithError("rebuilt");
    pg.paint();
  }
}
BENCHMARK(BM_ConnectionPageUnchangedFrame)->Unit(benchmark::kMillisecond);

struct Many {
  bool app = (bench::qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;
  Many() {
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 200; ++i) {
      profiles::Profile p;
      p.name = "connection-" + std::to_string(i);
      p.endpoint = "https://s3.example.com";
      p.region = "us-east-1";
      p.bucket = "bucket-" + std::to_string(i);
      ws->profiles.push_back(p);
    }
    dashboard::spawn_load(*ws, false);
    while (ws->dashboard->load) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

void BM_SpawnLoadUnchanged200(benchmark::State& state) {
  static Many m;
  const auto before = m.ws->dashboard->gate->started();
  for (auto _ : state) dashboard::spawn_load(*m.ws, false);
  if (m.ws->dashboard->gate->started() != before) state.SkipWithError("an unchanged request started a load");
}
BENCHMARK(BM_SpawnLoadUnchanged200)->Unit(benchmark::kMicrosecond);

// The peer: the 200 keys alone, the least any check of the request must do.
void BM_Keys200(benchmark::State& state) {
  static Many m;
  for (auto _ : state) benchmark::DoNotOptimize(dashboard::connection_keys(*m.ws));
}
BENCHMARK(BM_Keys200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
