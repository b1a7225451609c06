// The migration page on the offscreen platform. Opening a job of 1,000,000
// object rows through the page's reload (target under 100 ms, no UI-thread
// stretch over 16 ms) beside the same load awaited alone; one job-view
// frame during a run (target under 2 ms) beside a bare label updated and
// painted; one speed-ticker tick (target under 0.5 ms); the job list of
// 1,000 jobs built and painted (target under 8 ms) beside a bare column of
// as many labels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "bench_must.h"
#include "bench_temp.h"
#include "db/open.h"
#include "migrate/create.h"
#include "migrate/load.h"
#include "migration/install.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/view.h"
#include "runtime/run_on_core.h"
#include "workspace_model/workspace.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// The literals further down follow from this count: 333333 copied objects is kRows / 3, 5461327872
// copied bytes is 333333 × 16384, and the 16'384'000'000 in start_fake_run is kRows × 16384.
// Change them together, or the job's counters no longer match its rows.
constexpr std::int64_t kRows = 1'000'000;

struct Fixture {
  // Declared first because members are initialised in declaration order: qt_app() has to run
  // before `window`, since Qt allows no QWidget before the QApplication exists. The comma
  // expression only turns the call into a bool to store.
  bool app = (bench::qt_app(), true);
  db::Database db;
  db::OpenSlot slot;
  ui::Handle<workspace_model::Workspace> ws;
  QWidget window;
  QWidget* page = nullptr;
  // The same size as the window, and reused by every paint, so no frame pays for allocating an
  // image.
  QImage image{910, 760, QImage::Format_ARGB32_Premultiplied};
  std::int64_t big_job = 0;

  // Order matters here: the database goes into `slot` and the seams point at `slot` before the
  // workspace is created and the page is used. The seams keep the bare address, so the fixture has
  // to outlive every use of the page.
  Fixture() {
    db::process_slot().set(std::nullopt);
    db = bench::must(db::open(bench::TempRoot::fresh("db") / "metadata.sqlite", false));
    slot.set(db);
    migration::install();
    migration::seams().slot = &slot;
    // The first job made as the wizard makes one (its keys in the Secret
    // Service), then 999 copies of its row for the list, and a million
    // object rows with their counters for the first.
    profiles::Profile source, target;
    source.name = "源";
    source.endpoint = target.endpoint = "http://127.0.0.1:9";
    source.region = target.region = "us-east-1";
    source.bucket = "bench-source";
    target.name = "目标";
    target.bucket = "bench-target";
    source.access_key_id = target.access_key_id = "AKIDBENCH";
    source.secret_access_key = target.secret_access_key = "bench-secret";
    auto created = runtime::run_on_core([db = db, source, target] {
      return migrate::create_job(db, source, target, "", "", "", "", migrate::Options{});
    });
    big_job = bench::must(created.wait());
    // One transaction around all the statements; without BEGIN and COMMIT, SQLite would commit
    // each of the 999 inserts on its own. The lambda takes the id by value, as it runs as a
    // submitted write job, and the constructor waits for it.
    bench::must(db.submit_write([id = big_job](db::Connection& c) -> Result<void> {
                    if (auto r = c.exec("BEGIN"); !r) return r;
                    // 999 copies and the original make the 1,000 jobs that BM_JobListOfAThousand
                    // waits for. The copies get no object rows of their own.
                    for (int i = 0; i < 999; ++i) {
                      auto r = c.exec(fmt::format(
                          "INSERT INTO migrations (source_namespace, source_prefix, source_base, source_items, "
                          "target_namespace, target_prefix, source_profile, target_profile, options, state, "
                          "created_at, updated_at) SELECT source_namespace, source_prefix, source_base, "
                          "source_items, target_namespace, target_prefix, source_profile, target_profile, options, "
                          "'paused', created_at, updated_at FROM migrations WHERE id = {}",
                          id));
                      if (!r) return r;
                    }
                    // The recursive query counts i from 1 to kRows. Rows 3, 6, ... 999,999 become
                    // 'copied', which is 333,333 rows; the other 666,667 stay 'pending'.
                    if (auto r = c.exec(fmt::format(
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                            "INSERT INTO migration_objects (job, key, size, state) "
                            "SELECT {}, 'data/' || i, 16384, CASE WHEN i % 3 = 0 THEN 'copied' ELSE 'pending' END "
                            "FROM n",
                            kRows, id));
                        !r) {
                      return r;
                    }
                    if (auto r = c.exec(fmt::format("UPDATE migrations SET objects = {}, bytes = {}, "
                                                    "copied_objects = 333333, copied_bytes = 5461327872 WHERE id = {}",
                                                    kRows, kRows * 16384, id));
                        !r) {
                      return r;
                    }
                    return c.exec("COMMIT");
                  })
                    .wait());
    // Loading finishes only while events are processed, so the constructor turns the loop itself
    // until `loading` drops; no benchmark starts on a half-loaded workspace.
    ws = workspace_model::Workspace::create();
    while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
    ws->windows.main_window = &window;
    new QVBoxLayout(&window);
    window.resize(910, 760);
    window.show();
  }

  // Brings the page in line with the workspace. render_page gets the current widget and may hand
  // the same one back; only a different one replaces it, and the old one is then deleted here. On
  // the first call `page` is null, and deleting null does nothing. The last line is needed because
  // processEvents() leaves deleteLater() requests alone, and without it discarded widgets would
  // pile up from frame to frame.
  void render() {
    QWidget* next = migration::view::render_page(*ws, page);
    if (next != page) {
      delete page;
      page = next;
      window.layout()->addWidget(page);
    }
    window.layout()->activate();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Draws the whole window into the image synchronously, whether or not Qt considers it dirty, so
  // each call costs a full paint.
  void paint() {
    QPainter p(&image);
    window.render(&p);
  }
};

Fixture& fixture() {
  // Built on first use and kept until the process ends, so its widgets are not destroyed during
  // static teardown. All benchmarks share it: the page state one leaves behind, such as a fake
  // run, is what the next one starts from.
  static Fixture* f = new Fixture();
  return *f;
}

// Runs the UI loop until `done`, timing each turn: the longest in ms.
template <class Done>
double loop_until(Done done) {
  // The 5 ms limit does not interrupt a handler that is already running, so a single slow handler
  // shows up at its full length. If `done` holds on entry, no turn is made and the result is 0.
  double longest = 0;
  while (!done()) {
    const auto t0 = Clock::now();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return longest;
}

// Times from the click's entry point until the page holds the loaded job. The fixture's render()
// and paint() are not called, so their cost is not in the figure.
void BM_OpenJobOfAMillionRows(benchmark::State& state) {
  Fixture& f = fixture();
  double longest = 0;
  for (auto _ : state) {
    migration::view::back_to_list(*f.ws);
    migration::view::open_job(*f.ws, f.big_job);
    longest = std::max(longest, loop_until([&] { return migration::page(*f.ws).loaded_job.has_value(); }));
  }
  state.counters["ui_longest_ms"] = longest;
}
BENCHMARK(BM_OpenJobOfAMillionRows)->Unit(benchmark::kMillisecond)->Iterations(20);

// The calling thread blocks in wait() and turns no event loop, which leaves the load and the hop
// to the core runtime and back.
void BM_OpenJobPeerLoadAlone(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto reply = runtime::run_on_core([db = f.db, id = f.big_job] { return migrate::load_job(db, id); });
    benchmark::DoNotOptimize(bench::must(reply.wait()));
  }
}
BENCHMARK(BM_OpenJobPeerLoadAlone)->Unit(benchmark::kMillisecond)->Iterations(20);

// Puts the page into the state of a run in progress by hand; no copying is started. The open job,
// the loaded job and the run all carry the same id. The total is 1,000,000 × 16384 bytes, and the
// speed is 5,000,000 bytes a second.
void start_fake_run(Fixture& f) {
  migration::MigrationPage& p = migration::page(*f.ws);
  p.open_job = f.big_job;
  p.loaded_job = migrate::Job{};
  p.loaded_job->id = f.big_job;
  migration::ActiveRun run;
  run.job = f.big_job;
  run.control.progress.bytes->store(16'384'000'000);
  p.active_run = run;
  p.speed = 5e6;
}

void BM_JobViewFrameDuringARun(benchmark::State& state) {
  Fixture& f = fixture();
  start_fake_run(f);
  f.render();
  // Taken from the page's own active_run, not from the local run in start_fake_run; it stays
  // usable while that active_run is in place.
  auto& copied = *migration::page(*f.ws).active_run->control.progress.copied_bytes;
  for (auto _ : state) {
    // One more 16 KiB object per frame, so the progress differs each time. The render before the
    // loop has already built the page.
    copied.fetch_add(16384);
    f.render();
    f.paint();
  }
}
BENCHMARK(BM_JobViewFrameDuringARun)->Unit(benchmark::kMicrosecond);

void BM_JobViewPeerBareLabel(benchmark::State& state) {
  Fixture& f = fixture();
  QWidget window;
  auto* l = new QVBoxLayout(&window);
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  l->addWidget(label);
  window.resize(910, 760);
  window.show();
  // Counts up so that the text differs on every pass; QLabel returns early when given the text it
  // already shows.
  std::uint64_t n = 0;
  for (auto _ : state) {
    label->setText(QString::number(++n) + QStringLiteral(" B / 15.3 GB · 333333 个对象 · 4.8 MB/s · 剩余 53 分钟"));
    QApplication::processEvents();
    QPainter p(&f.image);
    window.render(&p);
  }
}
BENCHMARK(BM_JobViewPeerBareLabel)->Unit(benchmark::kMicrosecond);

void BM_SpeedTickerTick(benchmark::State& state) {
  Fixture& f = fixture();
  start_fake_run(f);
  auto& copied = *migration::page(*f.ws).active_run->control.progress.copied_bytes;
  for (auto _ : state) {
    copied.fetch_add(16384);
    // Moves the last sample back instead of sleeping, so the tick sees at least 400 ms gone by.
    // 16384 bytes over 400 ms would be 40,960 bytes a second.
    migration::page(*f.ws).speed_sampled_at -= std::chrono::milliseconds(400);
    migration::tick_speed(*f.ws);
  }
}
BENCHMARK(BM_SpeedTickerTick)->Unit(benchmark::kMicrosecond);

void BM_JobListOfAThousand(benchmark::State& state) {
  Fixture& f = fixture();
  migration::MigrationPage& p = migration::page(*f.ws);
  // Clears what start_fake_run left, so that the page has no open job or run when the list is
  // rendered.
  p.active_run.reset();
  p.open_job.reset();
  p.loaded_job.reset();
  migration::reload_jobs(*f.ws);
  loop_until([&] { return p.jobs.size() == 1000; });
  for (auto _ : state) {
    // Forces a full build in each pass. The pointer must be nulled as well, or render() would hand
    // the deleted widget to render_page and delete it again.
    delete f.page;
    f.page = nullptr;
    f.render();
    f.paint();
  }
}
BENCHMARK(BM_JobListOfAThousand)->Unit(benchmark::kMillisecond);

void BM_JobListPeerBareColumn(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Built and destroyed within each pass, labels included, since the layout makes them children
    // of the window. The painter is declared later and so ends before the window goes.
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    for (int i = 0; i < 1000; ++i) {
      auto* label = new QLabel(QStringLiteral("源 → 目标 · 已暂停 %1").arg(i));
      label->setTextFormat(Qt::PlainText);
      l->addWidget(label);
    }
    window.resize(910, 760);
    window.show();
    QApplication::processEvents();
    QPainter p(&f.image);
    window.render(&p);
  }
}
BENCHMARK(BM_JobListPeerBareColumn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
