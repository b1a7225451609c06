// A transfer list of 10,000 jobs, as a large folder upload makes it: one
// refresh tick with every job running (outcome locks and speed samples,
// target under 2 ms) and one with all of them ending in it (events grouped
// over 100 folders); one panel frame while scrolling by a row (the rows in
// view updated and painted, target under 4 ms). Beside them, for scale: the
// same 10,000 outcomes read under bare mutexes, and a bare QListWidget of
// 10,000 texts scrolled by a row and painted.
//
// Runs on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QScrollBar>
#include <QWheelEvent>

#include "framework/list_view.h"
#include "framework/timers.h"
#include "transfers/panel.h"

namespace {

using namespace orvo;
using namespace std::chrono_literals;
constexpr int kJobs = 10000;

QApplication& app() {
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char arg0[] = "app_transfer_panel_bench";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *a;
}

// 10,000 uploads into 100 folders, each with its own state, in the order a
// folder's expansion gives them (a folder's files together).
ui::Handle<transfers::Transfers> big_list(std::vector<std::shared_ptr<transfer::TransferState>>& states,
                                         transfer::TransferOutcome outcome) {
  auto list = std::make_shared<transfers::Transfers>();
  for (int i = 0; i < kJobs; ++i) {
    auto s = std::make_shared<transfer::TransferState>(1u << 20);
    s->set_outcome(outcome);
    states.push_back(s);
    const std::string folder = "photos/" + std::to_string(i / 100) + "/";
    list->push(transfers::TransferKind::Upload, folder + "img-" + std::to_string(i) + ".jpg", folder, std::nullopt,
               std::nullopt, s);
  }
  return list;
}

void BM_RefreshTickAllRunning(benchmark::State& state) {
  app();
  ui::ScopedManualTimers timers;
  std::vector<std::shared_ptr<transfer::TransferState>> states;
  auto list = big_list(states, transfer::TransferOutcome::running());
  std::uint64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    done += 4096;
    for (auto& s : states) s->bytes_done.store(done);
    // Every job takes a sample at this tick.
    timers.advance(600ms);
    state.ResumeTiming();
    ui::update(*list, [](transfers::Transfers& l) { benchmark::DoNotOptimize(l.refresh()); });
  }
  if (list->jobs()[0].speed <= 0) state.SkipWithError("no speed was sampled");
}
BENCHMARK(BM_RefreshTickAllRunning)->Unit(benchmark::kMillisecond);

void BM_RefreshTickAllEnding(benchmark::State& state) {
  app();
  ui::ScopedManualTimers timers;
  std::size_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::shared_ptr<transfer::TransferState>> states;
    auto list = big_list(states, transfer::TransferOutcome::done());
    auto sub = list->subscribe([&](const transfers::TransferEvent&) { ++events; });
    state.ResumeTiming();
    // The update's end delivers the 100 events.
    ui::update(*list, [](transfers::Transfers& l) { benchmark::DoNotOptimize(l.refresh()); });
    state.PauseTiming();
    list.reset();
    states.clear();
    state.ResumeTiming();
  }
  if (events != 100 * state.iterations()) state.SkipWithError("not one event per folder");
}
BENCHMARK(BM_RefreshTickAllEnding)->Unit(benchmark::kMillisecond);

// The least a tick can cost: each outcome copied under its own mutex.
void BM_BareMutexReadPeer(benchmark::State& state) {
  struct Guarded {
    std::mutex mu;
    transfer::TransferOutcome outcome = transfer::TransferOutcome::running();
  };
  std::vector<std::unique_ptr<Guarded>> rows;
  for (int i = 0; i < kJobs; ++i) rows.push_back(std::make_unique<Guarded>());
  for (auto _ : state) {
    std::size_t active = 0;
    for (auto& r : rows) {
      std::lock_guard lock(r->mu);
      transfer::TransferOutcome copy = r->outcome;
      active += !copy.is_final();
    }
    benchmark::DoNotOptimize(active);
  }
}
BENCHMARK(BM_BareMutexReadPeer)->Unit(benchmark::kMillisecond);

void scroll_one_row(QWidget* target, bool down) {
  const QPoint delta(0, down ? -44 : 44);
  QWheelEvent wheel(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), delta, QPoint(0, down ? -120 : 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(target, &wheel);
}

void BM_PanelFrameWhileScrolling(benchmark::State& state) {
  app();
  ui::ScopedManualTimers timers;
  std::vector<std::shared_ptr<transfer::TransferState>> states;
  auto list = big_list(states, transfer::TransferOutcome::running());
  transfers::TransferPanel panel(list);
  panel.resize(900, 200);
  panel.show();
  QApplication::processEvents();
  QImage frame(panel.size(), QImage::Format_ARGB32_Premultiplied);
  int step = 0;
  float furthest = 0;
  for (auto _ : state) {
    // Down 50 rows, then back up, so the list never stops at its end.
    scroll_one_row(panel.list_view(), (step++ / 50) % 2 == 0);
    ui::update(*list, [](transfers::Transfers& l) { l.notify(); });
    panel.render(&frame);
    furthest = std::max(furthest, list->list_state()->scroll_offset());
  }
  state.counters["row_widgets"] = static_cast<double>(panel.row_widgets());
  if (furthest <= 0) state.SkipWithError("the list did not scroll");
}
BENCHMARK(BM_PanelFrameWhileScrolling)->Unit(benchmark::kMillisecond);

void BM_BareListWidgetScrollPeer(benchmark::State& state) {
  app();
  QListWidget list;
  for (int i = 0; i < kJobs; ++i) list.addItem(QString("photos/%1/img-%2.jpg").arg(i / 100).arg(i));
  list.resize(900, 164);
  list.show();
  QApplication::processEvents();
  QImage frame(list.size(), QImage::Format_ARGB32_Premultiplied);
  int step = 0;
  for (auto _ : state) {
    const bool down = (step++ / 50) % 2 == 0;
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->value() + (down ? 1 : -1));
    list.render(&frame);
  }
}
BENCHMARK(BM_BareListWidgetScrollPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
