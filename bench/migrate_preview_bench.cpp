// The preview's counting over a synthetic index of 2,000,000 files in one
// namespace (20,000 folders of 100, built by the sqlite3 CLI with recursive
// CTEs), whole and for a 1 % prefix, through the real reader thread;
// beside the CLI running the plain enumeration with its target lookups as
// one join, in turns. Also the longest single counting step (wall and the
// thread's CPU time), and the longest wait of a browser listing read sent
// every 10 ms while the whole count runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "bench_temp.h"
#include "db/open.h"
#include "migrate/preview_counts.h"
#include "runtime/runtime.h"
#include "support/process.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr const char* kBuild = R"(
INSERT INTO namespaces (id, key) VALUES (1, 'src'), (2, 'dst');
WITH RECURSIVE g(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM g WHERE i < 19999)
INSERT INTO dirs (id, ns, path, last_used) SELECT i + 1, 1, printf('g%02d/d%05d/', i / 200, i), 0 FROM g;
WITH RECURSIVE f(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM f WHERE i < 1999999)
INSERT INTO objects (dir, name, is_dir, size) SELECT i / 100 + 1, printf('f%07d', i), 0, i % 1000 FROM f;
INSERT INTO dirs (id, ns, path, last_used) VALUES (30000, 2, 't/g00/d00000/', 0);
WITH RECURSIVE f(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM f WHERE i < 49)
INSERT INTO objects (dir, name, is_dir, size) SELECT 30000, printf('f%07d', i), 0, 1 FROM f;
)";

constexpr const char* kCliJoin =
    "SELECT count(*), sum(CASE WHEN o.size > 0 THEN o.size ELSE 0 END), count(t.id) FROM objects o JOIN dirs d ON "
    "d.id = o.dir LEFT JOIN dirs td ON td.ns = 2 AND td.path = 't/' || d.path LEFT JOIN objects t ON t.dir = td.id "
    "AND t.name = o.name AND t.is_dir = 0 WHERE d.ns = 1 AND o.is_dir = 0";

struct Index {
  std::filesystem::path file;
  db::Database db;
};

Index& index() {
  static Index* made = [] {
    auto* ix = new Index;
    ix->file = bench::TempRoot::fresh("preview") / "metadata.sqlite";
    { auto schema = db::open(ix->file, true); }  // the schema, then closed
    auto r = test::run({"sqlite3", "-batch", ix->file.string()}, {}, kBuild);
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    auto opened = db::open(ix->file, true);
    if (!opened) throw std::runtime_error(opened.error().full());
    ix->db = std::move(*opened);
    return ix;
  }();
  return *made;
}

migrate::store::PreviewScope scope(std::string prefix) {
  return {"src", std::move(prefix), "", {}, "dst", "t/", {}};
}

double count_ms(benchmark::State& state, const migrate::store::PreviewScope& s, std::uint64_t* objects) {
  const auto t0 = Clock::now();
  auto task = runtime::spawn([db = index().db, s]() { return migrate::count_preview(db, s); });
  auto r = task.wait();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!r || !*r) {
    state.SkipWithError("the counting failed");
    return 0;
  }
  *objects = (*r)->objects;
  return ms;
}

double cli_ms() {
  std::string script = std::string(".output /dev/null\n") + kCliJoin + ";\n.timer on\n" + kCliJoin + ";\n" + kCliJoin + ";\n";
  const auto res = test::run({"sqlite3", "-batch", index().file.string()}, {}, script);
  double best = -1;
  for (auto at = res.out.find("Run Time: real "); at != std::string::npos; at = res.out.find("Run Time: real ", at + 1)) {
    double real = 0;
    if (std::sscanf(res.out.c_str() + at, "Run Time: real %lf", &real) == 1 && (best < 0 || real < best)) best = real;
  }
  return best * 1000;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The load of a shared machine drifts: the whole count and the CLI in
// turns, the ratio taken turn by turn.
constexpr int kTurns = 3;

void BM_PreviewCounting2M(benchmark::State& state) {
  Index& ix = index();
  std::vector<double> whole, cli, ratio, prefix_share;
  double prefix = 0, longest_step = 0, longest_step_cpu = 0, longest_wait = 0;
  std::uint64_t whole_objects = 0, prefix_objects = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < kTurns; ++turn) {
      // Browser listing reads queued behind the counting's steps.
      std::atomic<bool> counting{true};
      std::thread browser([&] {
        while (counting) {
          const auto sent = Clock::now();
          auto reply = ix.db.submit_read([](db::Connection& c) -> Result<int> {
            ORVO_TRY(st, c.prepare("SELECT name, size FROM objects WHERE dir = 777 ORDER BY name LIMIT 100"));
            int n = 0;
            for (;;) {
              ORVO_TRY(row, st.step());
              if (!row) break;
              ++n;
            }
            return n;
          });
          (void)reply.wait();
          longest_wait =
              std::max(longest_wait, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      whole.push_back(count_ms(state, scope(""), &whole_objects));
      counting = false;
      browser.join();
      cli.push_back(cli_ms());
      ratio.push_back(whole.back() / cli.back());
      prefix = count_ms(state, scope("g00/"), &prefix_objects);
      prefix_share.push_back(prefix / whole.back());
    }
  }
  // The steps one by one on a connection of the bench's own; the thread's
  // own CPU time beside the wall time tells an overrun from a thread the
  // loaded machine did not run.
  auto c = db::open_connection(ix.file);
  migrate::store::PreviewCounting stepped(scope(""));
  for (;;) {
    const auto t0 = Clock::now();
    const double cpu0 = thread_cpu_ms();
    auto done = stepped.step(*c, migrate::store::kPreviewStep);
    longest_step_cpu = std::max(longest_step_cpu, thread_cpu_ms() - cpu0);
    longest_step = std::max(longest_step, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!done || *done) break;
  }
  for (int i = 0; i < kTurns; ++i) {
    state.counters[fmt::format("turn{}_whole_ms", i + 1)] = whole[i];
    state.counters[fmt::format("turn{}_cli_join_ms", i + 1)] = cli[i];
    state.counters[fmt::format("turn{}_whole_over_cli", i + 1)] = ratio[i];
  }
  std::sort(ratio.begin(), ratio.end());
  std::sort(prefix_share.begin(), prefix_share.end());
  state.counters["whole_over_cli_median"] = ratio[ratio.size() / 2];
  state.counters["prefix_1pct_ms"] = prefix;
  state.counters["prefix_over_whole_max"] = prefix_share.back();
  state.counters["objects_whole"] = static_cast<double>(whole_objects);
  state.counters["objects_prefix"] = static_cast<double>(prefix_objects);
  state.counters["longest_step_ms"] = longest_step;
  state.counters["longest_step_cpu_ms"] = longest_step_cpu;
  state.counters["longest_browser_wait_ms"] = longest_wait;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

BENCHMARK(BM_PreviewCounting2M)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
