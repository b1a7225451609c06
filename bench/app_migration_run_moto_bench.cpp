// A run of 5,000 objects of 16 KiB from moto to s3rver started from the
// migration page, with the UI loop turning as the program's does: the
// longest UI-thread turn while the run goes on (target under 16 ms) and the
// run's time, beside the same run awaited directly on the core runtime
// while the UI loop turns idle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <QApplication>

#include <fmt/format.h>

#include "bench_must.h"
#include "bench_temp.h"
#include "db/open.h"
#include "jobs/migration_jobs.h"
#include "migrate/create.h"
#include "migrate/load.h"
#include "migration/execution.h"
#include "migration/install.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "runtime/run_on_core.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "workspace_model/workspace.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// 5,000 files of 16,384 bytes come to 81,920,000 bytes a run, named 00000.bin to 04999.bin.
constexpr int kObjects = 5000;

// `name` serves as both the profile's name and its bucket, so a distinct name also gives a
// distinct bucket.
profiles::Profile run_profile(const test::S3Server& s3, const std::string& name) {
  profiles::Profile p;
  p.name = name;
  p.endpoint = s3.endpoint;
  p.region = s3.region;
  p.bucket = name;
  p.access_key_id = s3.access_key;
  p.secret_access_key = s3.secret_key;
  return p;
}

struct RunFixture {
  // Placed first so that qt_app() runs before the other members are initialised and before the
  // constructor body creates the workspace.
  bool app = (bench::qt_app(), true);
  db::Database db;
  db::OpenSlot slot;
  ui::Handle<workspace_model::Workspace> ws;
  profiles::Profile source = run_profile(test::moto(), "bench-run-source");
  // Numbers the target buckets; see new_job().
  int targets = 0;

  RunFixture() {
    db::process_slot().set(std::nullopt);
    db = bench::must(db::open(bench::TempRoot::fresh("db") / "metadata.sqlite", false));
    slot.set(db);
    migration::install();
    migration::seams().slot = &slot;
    test::moto().create_bucket(source.bucket);
    // Written locally and copied up by rclone, many at a time.
    const auto dir = bench::TempRoot::fresh("objects");
    std::string body(16 * 1024, 'x');
    for (int i = 0; i < kObjects; ++i) {
      // Only the first byte varies, cycling through a to z: file 0 starts with 'a', file 25 with
      // 'z', file 26 with 'a' again.
      body[0] = static_cast<char>('a' + i % 26);
      // The stream is a temporary, so each file is flushed and closed at the end of the statement,
      // before rclone reads the folder.
      std::ofstream(dir / fmt::format("{:05}.bin", i), std::ios::binary) << body;
    }
    auto r = test::run({"rclone", "copy", "--transfers", "32", dir.string(), "t:" + source.bucket + "/data"},
                       test::rclone_env(test::moto()));
    if (r.exit_code != 0) throw std::runtime_error(r.err);
    ws = workspace_model::Workspace::create();
    while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // Each job gets a new, empty bucket (bench-run-target-0, then -1), so no run meets objects
  // copied by an earlier one. The call blocks until the job is stored. Both benchmarks make it
  // inside their timed loop, so its time is in both results.
  std::int64_t new_job() {
    profiles::Profile target = run_profile(test::s3rver(), fmt::format("bench-run-target-{}", targets++));
    test::s3rver().create_bucket(target.bucket);
    migrate::Options options;
    options.concurrency = 16;
    auto created = runtime::run_on_core([db = db, source = source, target, options] {
      return migrate::create_job(db, source, target, "", "", "", "", options);
    });
    return bench::must(created.wait());
  }
};

RunFixture& run_fixture() {
  static RunFixture* f = new RunFixture();
  return *f;
}

// Returns the longest single turn in ms. A handler that overruns the 5 ms limit is counted in
// full.
template <class Done>
double turn_until(Done done) {
  double longest = 0;
  while (!done()) {
    const auto t0 = Clock::now();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return longest;
}

void BM_RunFromThePage(benchmark::State& state) {
  RunFixture& f = run_fixture();
  double longest = 0;
  for (auto _ : state) {
    const std::int64_t id = f.new_job();
    // The notice is the signal that the run is over, so an old one has to go before the start;
    // otherwise the wait would end at once.
    migration::page(*f.ws).notice.reset();
    migration::execution::start_run(*f.ws, id, false);
    longest = std::max(longest, turn_until([&] { return static_cast<bool>(migration::page(*f.ws).notice); }));
    // Any other notice also ends the wait, so the text is compared to tell a finished run from
    // another outcome.
    if (*migration::page(*f.ws).notice != "复制已结束") state.SkipWithError(migration::page(*f.ws).notice->c_str());
  }
  state.counters["ui_longest_ms"] = longest;
}
BENCHMARK(BM_RunFromThePage)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Does the steps without the page: load the job, open its stores, start the run. The first two
// block this thread before the UI loop is timed.
void BM_RunPeerDirect(benchmark::State& state) {
  RunFixture& f = run_fixture();
  double longest = 0;
  for (auto _ : state) {
    const std::int64_t id = f.new_job();
    auto job = runtime::run_on_core([db = f.db, id] { return migrate::load_job(db, id); });
    migrate::Job loaded = bench::must(job.wait());
    migrate::RunStores stores = bench::must(jobs::migration_stores(loaded));
    auto run = runtime::run_on_core([stores, db = f.db, id] {
      return jobs::migration_run(stores, db, id, migrate::RunControl{});
    });
    auto rx = std::make_shared<std::optional<Result<migrate::RunOutcome>>>();
    // wait() blocks, so it gets a thread of its own and leaves this one free to turn the UI loop.
    std::thread waiter([&] { *rx = run.wait(); });
    std::atomic<bool> done = false;
    // Sets `done` only after joining the waiter, so the result is already written when the loop
    // sees the flag.
    std::thread marker([&] {
      waiter.join();
      done = true;
    });
    longest = std::max(longest, turn_until([&] { return done.load(); }));
    // Both threads refer to locals of this pass, so they must have ended before it does; joining
    // the marker covers the waiter too.
    marker.join();
    // The first test catches a missing result, the second a result that holds an error.
    if (!*rx || !**rx) state.SkipWithError("the run failed");
  }
  state.counters["ui_longest_ms"] = longest;
}
// Wall time, since the copying is done on the core runtime and this thread's CPU time would not
// show it.
BENCHMARK(BM_RunPeerDirect)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
