// The job view's heavy actions on a job of 1,000,000 object rows in a real
// database file, driven through the page's entries on the offscreen
// platform:
// - "导出 CSV" (the save dialog answered at once): total time beside the
//   floor, the sqlite3 CLI writing the same columns with -csv into a file;
//   the peak memory growth of the process over the export (VmHWM after
//   clearing it, less VmRSS before); the longest stretch between two turns
//   of the UI thread's event loop while the export runs (a 1 ms timer).
// - "重试失败" on 1,000,000 failed rows: the two writer jobs and the
//   page's update, until the notice shows.
// Run under a session bus with an unlocked keyring (the job's keys live
// there), with `--benchmark_counters_tabular=true`.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <QElapsedTimer>
#include <QTimer>

#include "bench_must.h"
#include "framework/path_picker.h"
#include "migrate/create.h"
#include "migrate/records.h"
#include "migration/operations.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "support/process.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 1'000'000;

profiles::Profile bench_side(const char* bucket) {
  profiles::Profile p;
  p.name = bucket;
  p.endpoint = "http://127.0.0.1:9";
  p.bucket = bucket;
  p.access_key_id = "AKIDBENCH";
  p.secret_access_key = "bench-secret";
  return p;
}

struct Fixture {
  std::filesystem::path file;
  db::Database db;
  db::OpenSlot slot;
  std::int64_t job = 0;
};

Fixture& fixture() {
  static Fixture f = [] {
    // First: it sets the configuration folder the job's keys are filed under.
    bench::qt_app();
    Fixture out;
    out.file = bench::TempRoot::fresh("migrate") / "metadata.sqlite";
    out.db = bench::must(db::open(out.file, true));
    out.slot.set(out.db);
    auto created = runtime::spawn([&out] {
                     return migrate::create_job(out.db, bench_side("a"), bench_side("b"), "photos/", "", "",
                                                "backup/", migrate::Options{});
                   }).wait();
    if (!created) std::abort();
    out.job = bench::must(std::move(*created));
    return out;
  }();
  return f;
}

// Every row of the job set to `state` (the rows made on first use).
void rows_in_state(Fixture& f, const char* state) {
  static bool made = false;
  const std::string sql =
      made ? fmt::format("UPDATE migration_objects SET state = '{0}', last_error = CASE WHEN '{0}' = 'failed' THEN "
                         "'HTTP 500: internal error' END WHERE job = {1}",
                         state, f.job)
           : fmt::format(
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                 "INSERT INTO migration_objects (job, key, size, state, checksum, attempts, last_error) "
                 "SELECT {1}, printf('photos/%04d/img-%07d.jpg', i / 1000, i), i * 37 % 5000000, '{2}', "
                 "'crc32c:' || substr(hex(randomblob(4)), 1, 8) || '==', 1 + i % 5, "
                 "CASE WHEN i % 10 = 0 THEN 'HTTP 500: internal error' END FROM n",
                 kRows, f.job, state);
  bench::must(f.db.submit_write([sql](db::Connection& c) { return c.exec(sql); }).wait());
  made = true;
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// The fastest of three runs of the CLI writing the same columns as CSV.
double cli_floor_ms(const Fixture& f, const std::filesystem::path& out) {
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    const auto t0 = Clock::now();
    const auto r = test::run({"sqlite3", "-csv", "-header", "-cmd", ".output " + out.string(), f.file.string(),
                              fmt::format("SELECT key, 'backup/' || substr(key, 8), size, state, checksum, attempts, "
                                          "last_error FROM migration_objects WHERE job = {} ORDER BY id",
                                          f.job)});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.exit_code != 0) return -1;
    if (best < 0 || ms < best) best = ms;
  }
  return best;
}

// Runs the event loop until `done`, recording the longest gap between two
// turns of it.
template <class Done>
double loop_until(Done done) {
  QElapsedTimer gap;
  gap.start();
  double longest = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    longest = std::max(longest, static_cast<double>(gap.nsecsElapsed()) / 1e6);
    gap.restart();
  });
  ticker.start();
  while (!done()) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, static_cast<double>(gap.nsecsElapsed()) / 1e6);
  }
  return longest;
}

void BM_ExportCsv(benchmark::State& state) {
  Fixture& f = fixture();
  rows_in_state(f, "copied");
  bench::WorkspaceWindow w;
  migration::seams().slot = &f.slot;
  ui::ScopedRecordedPathPickers pickers;
  const auto dir = bench::TempRoot::fresh("export");
  double longest = 0, growth_mib = 0;
  for (auto _ : state) {
    auto& page = migration::page(*w.ws);
    page.open_job = f.job;
    page.notice.reset();
    page.error.reset();
    const long rss_before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto t0 = Clock::now();
    ui::update(*w.ws, [](workspace_model::Workspace& ws) { migration::execution::on_export_csv(ws); });
    pickers.saves.back().answer.send(dir / "report.csv");
    const double gap = loop_until([&] { return page.notice || page.error; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (page.error) {
      std::fprintf(stderr, "%s\n", page.error->c_str());
      state.SkipWithError("the export failed");
      migration::seams() = {};
      return;
    }
    longest = std::max(longest, gap);
    growth_mib = std::max(growth_mib, static_cast<double>(status_kib("VmHWM:") - rss_before) / 1024.0);
  }
  state.counters["file_mib"] = static_cast<double>(std::filesystem::file_size(dir / "report.csv")) / (1 << 20);
  state.counters["peak_growth_mib"] = growth_mib;
  state.counters["longest_ui_gap_ms"] = longest;
  state.counters["sqlite3_csv_floor_ms"] = cli_floor_ms(f, dir / "floor.csv");
  migration::seams() = {};
}

void BM_RetryFailed(benchmark::State& state) {
  Fixture& f = fixture();
  bench::WorkspaceWindow w;
  migration::seams().slot = &f.slot;
  for (auto _ : state) {
    state.PauseTiming();
    rows_in_state(f, "failed");
    auto& page = migration::page(*w.ws);
    page.open_job = f.job;
    page.notice.reset();
    page.error.reset();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    ui::update(*w.ws, [](workspace_model::Workspace& ws) { migration::execution::on_retry_failed(ws); });
    loop_until([&] { return page.notice || page.error; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (page.error || *page.notice != "已把 1000000 个失败对象放回队列") {
      state.SkipWithError(page.error ? page.error->c_str() : page.notice->c_str());
      break;
    }
  }
  migration::seams() = {};
}

BENCHMARK(BM_ExportCsv)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetryFailed)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
