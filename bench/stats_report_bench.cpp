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

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kNamespaces = 500;
constexpr std::int64_t kObjects = 1'000'000;
constexpr std::int64_t kLargeObjects = 200'000;
constexpr int kLargeFolders = 4'000;
constexpr int kSmallFolders = 40;
constexpr int kCliRounds = 6;

using orvo::bench::must;

struct SplitMix {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

const char* const kExts[] = {"jpg", "png", "txt", "pdf",  "mp4",  "json", "log", "csv", "gz", "zip", "md",
                             "html", "js", "bin", "dat", "iso", "mov", "heic", "docx", "xlsx", ""};

// Rows written straight with SQL, as an index run and a totals rebuild
// would leave them: one root and flat folders per namespace, folder totals
// exact.
void build(db::Connection& c, std::vector<std::string>& keys, std::vector<std::int64_t>& ids) {
  must(c.exec("PRAGMA synchronous = OFF; PRAGMA cache_size = -1000000; BEGIN"));
  SplitMix rng{42};
  std::int64_t dir_id = 0;
  const std::int64_t per_small = (kObjects - kLargeObjects) / (kNamespaces - 1);
  std::int64_t extra = (kObjects - kLargeObjects) % (kNamespaces - 1);
  for (int n = 0; n < kNamespaces; ++n) {
    const std::int64_t ns = n + 1;
    keys.push_back(fmt::format("https://s3.example.com\nus-east-1\nbucket-{:03}\n", n));
    ids.push_back(ns);
    must(c.prepare("INSERT INTO namespaces (id, key, indexed_at, gen, totals_exact, totals_stamp) "
                   "VALUES (?1, ?2, ?3, 1, 1, ?4)")
             ->bind_all(ns, keys.back(), 1'700'000'000 + ns, ns)
             .run());
    const int folders = n == 0 ? kLargeFolders : kSmallFolders;
    const std::int64_t objects = n == 0 ? kLargeObjects : per_small + (extra-- > 0 ? 1 : 0);
    const std::int64_t root = ++dir_id;
    must(c.prepare("INSERT INTO dirs (id, ns, path, last_used, seen_gen) VALUES (?1, ?2, '', 1, 1)")
             ->bind_all(root, ns)
             .run());
    std::int64_t ns_bytes = 0;
    std::int64_t written = 0;
    for (int f = 0; f < folders; ++f) {
      const std::int64_t dir = ++dir_id;
      const std::string name = fmt::format("folder-{:04}", f);
      const std::int64_t count = objects / folders + (f < objects % folders ? 1 : 0);
      std::int64_t bytes = 0;
      must(c.prepare("INSERT INTO dirs (id, ns, path, last_used, seen_gen) VALUES (?1, ?2, ?3, 1, 1)")
               ->bind_all(dir, ns, name + "/")
               .run());
      must(c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, seen_gen) VALUES (?1, ?2, 1, 0, NULL, 1)")
               ->bind_all(root, name)
               .run());
      auto ins = must(c.prepare(
          "INSERT INTO objects (dir, name, is_dir, size, modified, seen_gen) VALUES (?1, ?2, 0, ?3, ?4, 1)"));
      for (std::int64_t i = 0; i < count; ++i, ++written) {
        const char* ext = kExts[rng.next() % std::size(kExts)];
        const auto file = *ext ? fmt::format("file-{:06}.{}", written, ext) : fmt::format("file-{:06}", written);
        const auto size = static_cast<std::int64_t>(std::exp2(rng.unit() * 32.0));
        std::optional<std::int64_t> modified;
        if (rng.next() % 20 != 0) modified = 1'620'000'000 + static_cast<std::int64_t>(rng.next() % 94'608'000);
        must(ins.bind_all(dir, file, size, modified).run());
        ins.reset();
        bytes += size;
      }
      must(c.prepare("UPDATE dirs SET bytes = ?1, files = ?2 WHERE id = ?3")->bind_all(bytes, count, dir).run());
      ns_bytes += bytes;
    }
    must(c.prepare("UPDATE dirs SET bytes = ?1, files = ?2, folders = ?3 WHERE id = ?4")
             ->bind_all(ns_bytes, objects, folders, root)
             .run());
  }
  must(c.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = -32000; PRAGMA synchronous = NORMAL"));
}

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
