// The change feed over a backlog: 100,000 journal rows (each a new object of
// one namespace, with its index row) committed by the sqlite3 CLI in one
// transaction while four browsers are open. Measured: the time from the
// commit to every row handed on (name index and browsers), the longest stall
// of the UI thread meanwhile (a 1 ms probe timer; target under 16 ms), and
// the growth of the process's peak memory. Beside it, the floor: the sqlite3
// CLI reading the same rows into /dev/null.
//
// Runs on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "framework/timers.h"

#include "bench_temp.h"
#include "changes/feed.h"
#include "db/open.h"
#include "search/load.h"
#include "search/registry.h"
#include "store/rows.h"
#include "support/process.h"
#include "support/test_browser.h"
#include "workspace_model/workspace.h"
#include "bench_must.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;

using orvo::bench::must;

void sqlite3(const fs::path& db, const std::string& sql) {
  test::RunResult r = test::run({"sqlite3", "-bail", "-cmd", ".timeout 10000", db.string(), sql});
  if (r.exit_code != 0) {
    std::fprintf(stderr, "sqlite3: %s\n", r.err.c_str());
    std::abort();
  }
}

using Browser = test::TestBrowser;

QApplication& app() {
  static int argc = 1;
  static char name[] = "app_change_feed_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = new QApplication(argc, argv);
  return *a;
}

void spin_until(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_Backlog(benchmark::State& state) {
  app();
  double longest_stall_ms = 0, floor_ms = 0;
  long growth_kb = 0;
  for (auto _ : state) {
    const fs::path dir = bench::TempRoot::fresh("feed");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const fs::path path = dir / "metadata.sqlite";
    db::Database database = must(db::open(path, false));
    db::Connection conn = must(db::open_connection(path));
    const std::int64_t ns = must(store::namespace_id(conn, "bench"));
    const std::int64_t other = must(store::namespace_id(conn, "other"));
    static std::uint64_t generation = 0;
    search::begin_load(ns, database, ++generation);
    search::install_index(ns, generation, search::NameIndex{});

    ui::ScopedManualTimers timers;
    auto slot = std::make_shared<db::OpenSlot>();
    slot->set(database);
    db::process_slot().set(std::nullopt);
    auto ws = workspace_model::Workspace::create();
    ws->change_feed.reset();
    std::vector<std::shared_ptr<Browser>> browsers = {
        std::make_shared<Browser>(ns, "bulk/"), std::make_shared<Browser>(ns, ""),
        std::make_shared<Browser>(ns, "elsewhere/"), std::make_shared<Browser>(other, "bulk/")};
    for (std::size_t i = 0; i < browsers.size(); ++i) ws->browsers.push_back({i + 1, browsers[i]});
    QWidget window;
    window.show();
    ws->change_feed = changes::follow_changes(workspace_model::followed_browsers(ws), slot);
    spin_until([&] { return timers.active() == 1; });  // start-up read the journal's end

    const std::string n = std::to_string(ns);
    sqlite3(path, "BEGIN; INSERT INTO dirs (ns, path, last_used) VALUES (" + n +
                      ", 'bulk/', 0);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kRows) +
                      ") INSERT INTO objects (dir, name, is_dir, size) SELECT (SELECT id FROM dirs WHERE path = "
                      "'bulk/'), 'report-' || i || '.pdf', 0, 1 FROM n;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kRows) + ") INSERT INTO changes (ns, path, kind, at) SELECT " + n +
                      ", 'bulk/report-' || i || '.pdf', 'write', strftime('%s','now') FROM n; COMMIT;");

    // The UI thread's longest busy stretch: the widest gap between two
    // ticks of a 1 ms timer, less the millisecond.
    auto last_tick = Clock::now();
    double widest = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      widest = std::max(widest, std::chrono::duration<double, std::milli>(now - last_tick).count() - 1.0);
      last_tick = now;
    });

    const long peak_before = test::peak_kb();
    const auto t0 = Clock::now();
    probe.start();
    last_tick = Clock::now();
    timers.advance(changes::kPassInterval);
    spin_until([&] { return timers.active() == 1; });
    const auto t1 = Clock::now();
    probe.stop();
    growth_kb = std::max(growth_kb, test::peak_kb() - peak_before);
    longest_stall_ms = std::max(longest_stall_ms, widest);
    if (ws->change_feed->last_seen() != kRows || browsers[0]->reloads != 1 || browsers[1]->reloads != 0 ||
        browsers[3]->reloads != 0) {
      state.SkipWithError("the backlog was not handed on once");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());

    const auto f0 = Clock::now();
    test::RunResult floor = test::run({"sh", "-c", "sqlite3 '" + path.string() +
                                                       "' 'SELECT id, ns, path, kind FROM changes WHERE id > 0' "
                                                       "> /dev/null"});
    floor_ms = std::max(floor_ms, std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
    if (floor.exit_code != 0) state.SkipWithError("the sqlite3 CLI failed");
    ws.reset();
    search::forget_index(ns);
  }
  state.counters["longest_ui_stall_ms"] = longest_stall_ms;
  state.counters["peak_growth_kb"] = static_cast<double>(growth_kb);
  state.counters["sqlite3_cli_floor_ms"] = floor_ms;
}
BENCHMARK(BM_Backlog)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
