// The preview pane on the offscreen platform against moto: switching among
// four cached previews (code, office, image, text), each open measured to its
// redrawn browser view; and the longest stall of the UI thread, seen by a
// 1 ms probe timer, while a 64 MiB image and a 10 MiB text load through the
// real job and are applied and drawn. Peers in the same run: a bare QLabel
// given a new text and repainted, and the probe on an idle UI thread.
// Web views are the kit's fake here (the engine does not run offscreen), so
// the office switch counts the page and the panel, not the engine's view.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "preview/open.h"
#include "preview/zip_fixture.h"
#include "browser/view/view.h"
#include "moto_bench.h"
#include "storage/objects.h"
#include "support/qt_app.h"
#include "webview/fake_webview.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace {

using namespace orvo;
using browser::Browser;

const std::string& preview_bucket() { return bench::bucket("preview-pane-bench"); }
storage::StorageClient client() { return test::client_for(test::moto(), preview_bucket()); }

std::string png_of(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

// A 4000 × 4000 uncompressed BMP: 61 MiB on the wire, 61 MiB decoded.
std::string big_bmp() {
  QImage img(4000, 4000, QImage::Format_RGB32);
  img.fill(qRgb(40, 120, 200));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "BMP");
  return out.toStdString();
}

std::string code_text(std::size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += "fn item_" + std::to_string(i) + "() -> u32 { let x = " + std::to_string(i) + "; x * 2 }\n";
  s.resize(bytes);
  return s;
}

struct Pane {
  webview::FakeBackend fake;
  ui::Handle<Browser> b;
  std::unique_ptr<browser::view::BrowserView> view;
  Pane() {
    test::qt_app();
    webview::set_backend(fake.backend());
    b = Browser::create(client(), browser::shared_text("bench"), "k");
    ui::update(*b, [](Browser& x) {
      x.layout.width = 1200;
      x.layout.inspector_open = true;
    });
    view = std::make_unique<browser::view::BrowserView>(b);
    view->resize(1200, 800);
    view->show();
    QCoreApplication::processEvents();
  }
  ~Pane() {
    view.reset();
    b.reset();
    webview::set_backend(webview::webengine_backend());
  }
  void open(const Entry& e) {
    ui::update(*b, [&](Browser& x) { preview::load::open_preview(preview::PaneWork(x), e, false); });
  }
  // The open's effects delivered, the view drawn again and painted.
  void redraw() {
    QCoreApplication::processEvents();
    view->repaint();
  }
  void wait_loaded() {
    while (b->preview.loading) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    redraw();
  }
};

void BM_SwitchCachedPreviews(benchmark::State& state) {
  const auto c = client();
  const auto docx = test::make_zip({{"word/document.xml",
                                     "<w:document><w:body>" +
                                         [] {
                                           std::string p;
                                           for (int i = 0; i < 400; ++i)
                                             p += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) +
                                                  " of the quarterly report.</w:t></w:r></w:p>";
                                           return p;
                                         }() +
                                         "</w:body></w:document>"}});
  test::put_object(c, "switch/main.rs", code_text(200 * 1024));
  test::put_object(c, "switch/report.docx", std::string(docx.begin(), docx.end()));
  test::put_object(c, "switch/photo.png", png_of(1920, 1080));
  test::put_object(c, "switch/notes.txt", code_text(50 * 1024));
  std::vector<Entry> entries;
  for (const char* k : {"switch/main.rs", "switch/report.docx", "switch/photo.png", "switch/notes.txt"})
    entries.push_back(test::stat_entry(c, k));
  Pane pane;
  for (const auto& e : entries) {
    pane.open(e);
    pane.wait_loaded();
  }
  if (pane.b->preview.cache.size() != 4) state.SkipWithError("the four previews are not all cached");
  std::size_t i = 0;
  double worst = 0;
  double by_kind[4] = {0, 0, 0, 0};
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    pane.open(entries[i % entries.size()]);
    pane.redraw();
    const double ms = t.nsecsElapsed() / 1e6;
    worst = std::max(worst, ms);
    by_kind[i % entries.size()] += ms;
    ++i;
    if (pane.b->preview.loading) state.SkipWithError("a switch read storage");
  }
  state.counters["worst_ms"] = worst;
  const double rounds = static_cast<double>(i) / entries.size();
  state.counters["code_ms"] = by_kind[0] / rounds;
  state.counters["office_ms"] = by_kind[1] / rounds;
  state.counters["image_ms"] = by_kind[2] / rounds;
  state.counters["text_ms"] = by_kind[3] / rounds;
}
BENCHMARK(BM_SwitchCachedPreviews)->Unit(benchmark::kMillisecond)->Iterations(200);

// The peer: a bare label given a new text and repainted.
void BM_BareLabelRedraw(benchmark::State& state) {
  test::qt_app();
  QLabel label;
  label.resize(360, 40);
  label.show();
  QCoreApplication::processEvents();
  int n = 0;
  for (auto _ : state) {
    label.setText(QString::number(++n));
    label.repaint();
  }
}
BENCHMARK(BM_BareLabelRedraw)->Unit(benchmark::kMillisecond);

// Context: the same browser view, pane open, repainted with nothing changed.
void BM_BrowserViewRepaint(benchmark::State& state) {
  Pane pane;
  pane.redraw();
  for (auto _ : state) pane.view->repaint();
}
BENCHMARK(BM_BrowserViewRepaint)->Unit(benchmark::kMillisecond);

// The longest gap between ticks of a 1 ms timer while `work` runs until
// `done`.
template <class Done>
double longest_stall_ms(Done done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 worst = 0;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  probe.start(1);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  probe.stop();
  worst = std::max(worst, clock.nsecsElapsed() - last);
  return worst / 1e6;
}

void BM_StallWhileLargePreviewsLoad(benchmark::State& state) {
  const auto c = client();
  test::put_object(c, "stall/big.bmp", big_bmp());
  test::put_object(c, "stall/big.rs", code_text(10 * 1024 * 1024 - 1));
  const Entry image = test::stat_entry(c, "stall/big.bmp");
  const Entry text = test::stat_entry(c, "stall/big.rs");
  double worst = 0;
  for (auto _ : state) {
    Pane a, b;
    a.open(image);
    b.open(text);
    const double stall = longest_stall_ms([&] {
      return !a.b->preview.loading && !b.b->preview.loading;
    });
    // The two panes drawn with their results, inside the probe too.
    const double drawn = longest_stall_ms([&, n = 0]() mutable {
      if (n++ == 0) {
        a.redraw();
        b.redraw();
      }
      return n > 20;
    });
    if (a.b->preview.error || b.b->preview.error) state.SkipWithError("a load failed");
    worst = std::max({worst, stall, drawn});
    state.SetIterationTime(worst / 1000.0);
  }
  state.counters["longest_stall_ms"] = worst;
}
BENCHMARK(BM_StallWhileLargePreviewsLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the same probe on an idle UI thread for 500 ms.
void BM_StallIdleProbe(benchmark::State& state) {
  test::qt_app();
  double worst = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    worst = std::max(worst, longest_stall_ms([&] { return t.elapsed() > 500; }));
    state.SetIterationTime(worst / 1000.0);
  }
  state.counters["longest_stall_ms"] = worst;
}
BENCHMARK(BM_StallIdleProbe)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
