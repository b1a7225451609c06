// Dashboard statistics on a synthetic index of 1,000,000 objects in 500
// namespaces (one of 200,000 objects in 4,000 folders, the others about
// 1,600 each): the cold summary of all 500 connections and the cold report
// of the large one beside the sqlite3 CLI running the same statements on the
// same file in the same run (the floor: target at most 1.2 times it), the
// cold report of a small namespace (target under 300 ms, its largest and
// recent files walk the database-wide indexes) and a request whose stamps
// have not changed (target under 1 ms).
//
// Cold means a new report cache; the database's pages are warm on both
// sides, and the CLI gets the connection's cache size. The CLI's own timer
// gives its time per statement (wall, and user plus system CPU).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/open.h"
#include "db/schema.h"
#include "stats/report.h"
#include "store/rows.h"
#include "support/process.h"
#include "bench_must.h"
#include "stats_bench_db.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kCliRounds = 6;

using orvo::bench::must;
using namespace orvo::bench::stats_db;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::vector<std::string> keys;  // keys[0] is the large namespace
  std::vector<std::int64_t> ids;
  db::Connection c;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("orvo-stats-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "metadata.sqlite";
    {
      auto w = must(db::open_connection(file));
      must(db::create_schema(w));
      const auto t0 = Clock::now();
      build(w, keys, ids);
      std::fprintf(stderr, "built %lld objects in %d namespaces in %.1f s\n", static_cast<long long>(kObjects),
                   kNamespaces, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    c = must(db::open_connection(file));
  }
  ~Fixture() {
    c.close();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The statement texts one request runs, as SQLite saw them.
std::vector<std::string> traced(db::Connection& c, const std::vector<std::string>& keys,
                                const std::optional<std::string>& selected) {
  std::vector<std::string> out;
  sqlite3_trace_v2(
      c.raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void*, void* x) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(static_cast<const char*>(x));
        return 0;
      },
      &out);
  stats::ReportCache cache;
  must(stats::connection_report(c, keys, selected, cache));
  sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wall and CPU seconds of one run of the statements.
struct Took {
  double wall = 0;
  double cpu = 0;
};

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs `statements` kCliRounds times in the sqlite3 CLI on the same file,
// with ?1.. bound to `ids`, and adds each round after the first (whose
// pages are not cached yet) to `rounds`, as the CLI's timer measured it:
// real time, and user plus system time. False with `error` set when the CLI
// cannot be run.
bool cli_rounds(const std::vector<std::string>& statements, const std::vector<std::int64_t>& ids,
                std::vector<Took>& rounds, std::string& error) {
  auto& f = fixture();
  std::string script = "PRAGMA cache_size = -32000;\nPRAGMA temp_store = MEMORY;\n.parameter init\n";
  for (std::size_t i = 0; i < ids.size(); ++i) script += fmt::format(".parameter set ?{} {}\n", i + 1, ids[i]);
  script += ".output /dev/null\n.timer on\n";
  for (int r = 0; r < kCliRounds; ++r) {
    for (const auto& s : statements) script += s + ";\n";
  }
  const auto res = test::run({"sqlite3", "-batch", f.file.string()}, {}, script);
  if (res.exit_code != 0) {
    error = fmt::format("sqlite3 CLI failed ({}): {}", res.exit_code, res.err);
    return false;
  }
  std::vector<Took> times;
  for (auto at = res.out.find("Run Time: "); at != std::string::npos; at = res.out.find("Run Time: ", at + 1)) {
    double real = 0, user = 0, sys = 0;
    if (std::sscanf(res.out.c_str() + at, "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) != 3) break;
    times.push_back({real, user + sys});
  }
  if (times.size() != statements.size() * kCliRounds) {
    error = fmt::format("sqlite3 CLI gave {} timings for {} statements", times.size(), statements.size() * kCliRounds);
    return false;
  }
  for (int r = 1; r < kCliRounds; ++r) {
    Took sum;
    for (std::size_t s = 0; s < statements.size(); ++s) {
      sum.wall += times[r * statements.size() + s].wall;
      sum.cpu += times[r * statements.size() + s].cpu;
    }
    rounds.push_back(sum);
  }
  return true;
}

double median_of(const std::vector<Took>& v, double Took::*field) {
  std::vector<double> x;
  for (const auto& t : v) x.push_back(t.*field);
  return median(std::move(x));
}

double min_of(const std::vector<Took>& v, double Took::*field) {
  double m = v.empty() ? 0 : v.front().*field;
  for (const auto& t : v) m = std::min(m, t.*field);
  return m;
}

// Times one request with a new cache per iteration. Against the CLI, its
// rounds are taken between ours (every fifth iteration, outside our timing),
// so that other work on the machine weighs on both alike. On a machine
// shared with other builds a run lands at random in a quiet or a crowded
// moment (a third apart), on either side; the ratio is therefore of the
// fastest CPU times (the least disturbed run of each), with the medians of
// CPU and wall time beside it.
void cold(benchmark::State& state, const std::vector<std::string>& keys, const std::optional<std::string>& selected,
          const std::vector<std::int64_t>& cli_ids, bool against_cli) {
  auto& f = fixture();
  std::vector<std::string> statements;
  if (against_cli) statements = traced(f.c, keys, selected);
  {
    stats::ReportCache warm;
    must(stats::connection_report(f.c, keys, selected, warm));
  }
  std::vector<Took> ours;
  std::vector<Took> cli;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (against_cli && n++ % 5 == 0) {
      std::string error;
      if (!cli_rounds(statements, cli_ids, cli, error)) {
        state.SkipWithError(error.c_str());
        break;
      }
    }
    stats::ReportCache cache;
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = Clock::now();
    auto r = stats::connection_report(f.c, keys, selected, cache);
    const Took took{std::chrono::duration<double>(Clock::now() - t0).count(), thread_cpu_seconds() - cpu0};
    state.SetIterationTime(took.wall);
    ours.push_back(took);
    if (!r) {
      state.SkipWithError(r.error().full().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["wall_ms"] = median_of(ours, &Took::wall) * 1e3;
  state.counters["cpu_ms"] = median_of(ours, &Took::cpu) * 1e3;
  if (!cli.empty()) {
    state.counters["cli_wall_ms"] = median_of(cli, &Took::wall) * 1e3;
    state.counters["cli_cpu_ms"] = median_of(cli, &Took::cpu) * 1e3;
    state.counters["min_cpu_ms"] = min_of(ours, &Took::cpu) * 1e3;
    state.counters["cli_min_cpu_ms"] = min_of(cli, &Took::cpu) * 1e3;
    state.counters["ratio"] = min_of(ours, &Took::cpu) / min_of(cli, &Took::cpu);
    state.counters["median_ratio"] = median_of(ours, &Took::cpu) / median_of(cli, &Took::cpu);
  }
}

void BM_ColdSummaryAllConnections(benchmark::State& state) {
  auto& f = fixture();
  cold(state, f.keys, std::nullopt, f.ids, true);
}
BENCHMARK(BM_ColdSummaryAllConnections)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

void BM_ColdReportLargeNamespace(benchmark::State& state) {
  auto& f = fixture();
  cold(state, {f.keys[0]}, f.keys[0], {f.ids[0]}, true);
}
BENCHMARK(BM_ColdReportLargeNamespace)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// Target: under 300 ms.
void BM_ColdReportSmallNamespace(benchmark::State& state) {
  auto& f = fixture();
  cold(state, {f.keys[250]}, f.keys[250], {}, false);
}
BENCHMARK(BM_ColdReportSmallNamespace)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

// The dashboard's five-second reload with nothing changed. Target: under 1 ms.
void BM_CachedRequest(benchmark::State& state) {
  auto& f = fixture();
  must(stats::report_locked(f.c, f.keys, f.keys[0]));
  for (auto _ : state) {
    auto r = stats::report_locked(f.c, f.keys, f.keys[0]);
    if (!r) state.SkipWithError(r.error().full().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_CachedRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
