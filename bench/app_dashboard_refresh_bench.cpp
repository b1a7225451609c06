// The dashboard refreshing over the statistics benchmarks' index (1,000,000
// objects in 500 namespaces) with its 500 profiles, the large connection's
// page selected, while a simulated index run bumps its stamp every second:
// the forced refresh runs on the real UI timers for a minute (override with
// ORVO_REFRESH_SECONDS). Reported: the longest lateness of a 16 ms UI timer,
// the wait of a browser's cached-listing reader job (submitted every 250 ms)
// beside the same job's wait on an idle reader measured first in the same
// run, the loads started beside the reports the reader ran, and the most
// jobs of this run queued or running on the reader at once (listings not
// yet answered plus the dashboard's one report).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "bench_temp.h"
#include "dashboard/load.h"
#include "db/open.h"
#include "db/schema.h"
#include "stats_bench_db.h"
#include "store/listing_jobs.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

struct Waits {
  std::mutex m;
  std::vector<double> ms;
  void add(double v) {
    std::lock_guard l(m);
    ms.push_back(v);
  }
  double max() {
    std::lock_guard l(m);
    return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
  }
  double median() {
    std::lock_guard l(m);
    if (ms.empty()) return 0;
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

void BM_DashboardRefreshMinute(benchmark::State& state) {
  bench::qt_app();
  const auto file = bench::TempRoot::fresh("refresh") / "metadata.sqlite";
  std::vector<std::string> keys;
  std::vector<std::int64_t> ids;
  {
    auto c = bench::must(db::open_connection(file));
    bench::must(db::create_schema(c));
    bench::stats_db::build(c, keys, ids);
  }
  db::Database database = bench::must(db::open(file, false));
  db::OpenSlot slot;
  slot.set(database);
  db::process_slot().set(std::nullopt);

  auto ws = workspace_model::Workspace::create();
  while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
  for (int n = 0; n < bench::stats_db::kNamespaces; ++n) {
    profiles::Profile p;
    p.name = "connection-" + std::to_string(n);
    p.endpoint = "https://s3.example.com";
    p.region = "us-east-1";
    p.bucket = fmt::format("bucket-{:03}", n);
    ws->profiles.push_back(p);
  }
  ws->state.sync_connections(ws->profiles);
  ws->dashboard->key = keys[0];
  ws->dashboard->gate = std::make_shared<dashboard::ReaderGate>(slot);

  const char* env = std::getenv("ORVO_REFRESH_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  std::atomic<int> outstanding{0};
  std::atomic<int> most_outstanding{0};
  auto note_submit = [&] {
    const int now = ++outstanding;
    int seen = most_outstanding.load();
    while (now > seen && !most_outstanding.compare_exchange_weak(seen, now)) {
    }
  };
  auto listing = [&](Waits& waits) {
    note_submit();
    const auto t0 = Clock::now();
    database.submit_read([ns = ids[1]](db::Connection& c) { return store::cached_listing(c, ns, "folder-0001/"); })
        .on_ready([&, t0](auto) {
      waits.add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      --outstanding;
    });
  };

  // Each report starts by reading the stamps of every namespace.
  static std::atomic<int> reports{0};
  (void)database
      .submit_read([](db::Connection& c) -> Result<int> {
        sqlite3_trace_v2(
            c.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void*, void*, void* x) {
              if (std::string_view(static_cast<const char*>(x)).find("FROM namespaces") != std::string_view::npos) {
                ++reports;
              }
              return 0;
            },
            nullptr);
        return 0;
      })
      .wait();

  for (auto _ : state) {
    // The peer: the listing job on an idle reader.
    Waits idle;
    for (int i = 0; i < 20; ++i) {
      listing(idle);
      while (outstanding.load() > 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    most_outstanding = 0;

    Waits busy;
    double worst_late = 0;
    int most_on_reader = 0;
    int loads_applied = 0;
    auto sub = ws->observe([&] { ++loads_applied; });
    dashboard::spawn_load(*ws, false);
    dashboard::refresh_loop(*ws);

    QElapsedTimer since;
    since.start();
    qint64 last = 0;
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frame, &QTimer::timeout, [&] {
      const qint64 now = since.elapsed();
      if (last > 0) worst_late = std::max(worst_late, static_cast<double>(now - last - 16));
      last = now;
      // Ours on the reader now: the listings not answered and the dashboard's report.
      most_on_reader = std::max(most_on_reader, outstanding.load() + (ws->dashboard->gate->busy() ? 1 : 0));
    });
    frame.start(16);
    QTimer bump;
    std::int64_t stamp = 1'000'000;
    QObject::connect(&bump, &QTimer::timeout, [&] {
      database.submit_write([s = ++stamp](db::Connection& c) {
        return c.exec(fmt::format("UPDATE namespaces SET gen = gen + 1, totals_stamp = {} WHERE id = 1", s));
      }).on_ready([](auto) {});
    });
    bump.start(1000);
    QTimer reads;
    QObject::connect(&reads, &QTimer::timeout, [&] { listing(busy); });
    reads.start(250);

    const qint64 end = static_cast<qint64>(seconds) * 1000;
    while (since.elapsed() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
    frame.stop();
    bump.stop();
    reads.stop();
    ws->dashboard->refresh.reset();
    while (ws->dashboard->load || outstanding.load() > 0) QApplication::processEvents(QEventLoop::AllEvents, 5);

    state.counters["ui_worst_late_ms"] = worst_late;
    state.counters["listing_wait_max_ms"] = busy.max();
    state.counters["listing_wait_median_ms"] = busy.median();
    state.counters["idle_listing_wait_max_ms"] = idle.max();
    state.counters["idle_listing_wait_median_ms"] = idle.median();
    state.counters["loads_started"] = static_cast<double>(ws->dashboard->gate->started());
    state.counters["redraws"] = loads_applied;
    state.counters["most_listings_on_reader"] = most_outstanding.load();
    state.counters["most_jobs_on_reader"] = most_on_reader;
    state.counters["reports_run"] = reports.load();
  }
}
BENCHMARK(BM_DashboardRefreshMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
