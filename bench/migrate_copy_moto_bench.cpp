// The migration's copy of objects streamed from moto to s3rver on loopback,
// beside rclone copying the same objects between the same two servers in
// the same run:
// - one object of 256 MiB (rclone with 8 MiB chunks, 4 at once), with the
//   growth of this process's peak memory during the copy;
// - the same copy with crc32c, with sha256 and with no checksum at all;
// - 16 copies of that object at once: the peak memory under the buffer
//   budget;
// - 1,000 objects of 4 KiB by 16 copy tasks, each a stat of the source and
//   of the target, a write and a row job (rclone with 16 transfers and 16
//   checkers).
// Rows live in a real database file; the load average is printed with
// the figures.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "db/open.h"
#include "migrate/copy.h"
#include "migrate/task.h"
#include "moto_bench.h"
#include "support/test_env.h"

namespace {

using namespace orvo;

// The seeding loop writes whole 8 MiB pieces, so this must stay a multiple of 8 MiB (256 / 8 = 32
// pieces); otherwise the stored object would be larger than the size its rows claim.
constexpr std::uint64_t kBig = 256ull << 20;
constexpr int kSmall = 1000;
constexpr std::size_t kSmallSize = 4 << 10;
// Used both for seeding and for our copies. The 16 transfers and 16 checkers given to rclone are
// spelled out as strings, so a change here has to be made there too.
constexpr int kTasks = 16;

profiles::Profile side(const test::S3Server& server, const std::string& bucket) {
  profiles::Profile p;
  p.endpoint = server.endpoint;
  p.region = server.region;
  p.bucket = bucket;
  p.access_key_id = server.access_key;
  p.secret_access_key = server.secret_key;
  return p;
}

// rclone takes a remote from variables named after it: RCLONE_CONFIG_A_TYPE=s3 and its siblings
// define "A:" with no config file. Pointing RCLONE_CONFIG at /dev/null keeps the user's own
// remotes and settings out of the run.
std::map<std::string, std::optional<std::string>> two_remotes() {
  std::map<std::string, std::optional<std::string>> env = {{"AWS_CA_BUNDLE", std::nullopt},
                                                          {"RCLONE_CONFIG", "/dev/null"}};
  // A is the source and B the target; the copy commands below name the remotes by these letters.
  for (const auto& [name, server] : {std::pair{"A", &test::moto()}, std::pair{"B", &test::s3rver()}}) {
    const std::string p = fmt::format("RCLONE_CONFIG_{}_", name);
    env[p + "TYPE"] = "s3";
    env[p + "PROVIDER"] = "Other";
    env[p + "ENDPOINT"] = server->endpoint;
    env[p + "ACCESS_KEY_ID"] = server->access_key;
    env[p + "SECRET_ACCESS_KEY"] = server->secret_key;
    env[p + "REGION"] = server->region;
    // Puts the bucket in the URL path instead of the host name, which a loopback endpoint could
    // not resolve for each bucket.
    env[p + "FORCE_PATH_STYLE"] = "true";
  }
  return env;
}

// Wall time of one whole rclone process, start-up included. A failed run marks the benchmark as
// skipped but still returns its seconds.
double rclone_between(benchmark::State& state, std::vector<std::string> args) {
  static const auto env = two_remotes();
  args.insert(args.begin(), "rclone");
  const auto start = std::chrono::steady_clock::now();
  auto r = test::run(args, env);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  return s;
}

// The first field of /proc/loadavg, the one-minute average; empty if the file can't be read.
std::string load() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one;
}

// Members are initialised in the order they are declared, and that order matters: the buckets come
// before the clients that use their names, and the file path before the database opened on it.
struct World {
  std::string src = bench::bucket("bench-copy-src");
  std::string dst = [] {
    test::s3rver().create_bucket("bench-copy-dst");
    return std::string("bench-copy-dst");
  }();
  storage::StorageClient source = test::client_for(test::moto(), src);
  storage::StorageClient target = test::client_for(test::s3rver(), dst);
  std::filesystem::path file = test::fresh_dir("bench-copy") / "metadata.sqlite";
  db::Database db = *db::open(file, true);
  migrate::Job job;
  // Goes up across all benchmarks, because they share one World: each big copy gets a target key
  // that no earlier copy has written.
  int next_key = 0;

  World() {
    job.source_prefix = "src/";
    job.target_prefix = "";
    job.source_profile = side(test::moto(), src);
    job.target_profile = side(test::s3rver(), dst);
    job.target_namespace = "bench-target";
    // The big source object, written in parts.
    auto written = test::await([this]() -> storage::Async<void> {
      auto opening = source.open_write("src/big");
      auto w = co_await std::move(opening);
      if (!w) co_return std::unexpected(w.error());
      const std::string piece = test::pattern(8 << 20, 5);
      for (std::uint64_t done = 0; done < kBig; done += piece.size()) {
        auto writing = w->write(piece);
        // A failed piece ends the coroutine before close; otherwise the result of close is the
        // result of the whole write.
        if (auto r = co_await std::move(writing); !r) co_return r;
      }
      auto closing = w->close();
      co_return co_await std::move(closing);
    });
    if (!written) throw std::runtime_error(written.error().full());
    // The small objects, 16 puts at a time.
    const auto body = std::make_shared<const std::string>(test::pattern(kSmallSize, 3));
    // Hands each index to exactly one task. A task stops at the first index past the end, so with
    // 1000 objects and 16 tasks the counter finishes at 1016.
    std::atomic<int> next{0};
    std::vector<runtime::Task<bool>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(runtime::spawn([this, body, &next]() -> boost::asio::awaitable<bool> {
        bool all = true;
        for (int k = next++; k < kSmall; k = next++) {
          storage::http::Body bytes{body, *body};
          auto putting = source.put(fmt::format("src/small/{:04}", k), std::move(bytes));
          auto put = co_await std::move(putting);
          // A failed put does not stop the task: it goes on with the remaining keys and reports
          // false at the end.
          all = all && put.has_value();
        }
        co_return all;
      }));
    }
    for (auto& t : tasks) {
      if (!t.wait().value_or(false)) throw std::runtime_error("seeding the small objects failed");
    }
  }

  // Runs f as a writer job and blocks the calling thread until it is done. An error becomes an
  // exception, so callers get the plain value.
  template <class F>
  auto write(F f) {
    auto r = db.submit_write(std::move(f)).wait();
    if (!r) throw std::runtime_error(r.error().full());
    return *r;
  }

  // A migrations row of its own: a job holds each key once.
  std::int64_t new_job() {
    return write([](db::Connection& c) -> Result<std::int64_t> {
      auto r = c.exec(
          "INSERT INTO migrations (source_namespace, source_prefix, source_base, source_items, target_namespace, "
          "target_prefix, source_profile, target_profile, options, state, created_at, updated_at) VALUES "
          "('s', 'src/', '', '', 'bench-target', '', '{}', '{}', '{}', 'running', 0, 0)");
      if (!r) return std::unexpected(r.error());
      // The row id belongs to the connection, so it is read inside the same job, before another
      // insert on that connection can replace it.
      return c.last_insert_rowid();
    });
  }

  // Inserts a pending row and returns a matching object built by hand. The two must agree: a
  // change to the inserted values has to be repeated in the positional list at the end.
  migrate::MigrationObject row(std::int64_t job_id, const std::string& key, std::uint64_t size) {
    const std::int64_t id = write([=](db::Connection& c) -> Result<std::int64_t> {
      auto st = c.prepare(
          "INSERT INTO migration_objects (job, key, size, state, attempts) VALUES (?1, ?2, ?3, 'pending', 0)");
      if (!st) return std::unexpected(st.error());
      auto r = st->bind_all(job_id, key, static_cast<std::int64_t>(size)).run();
      if (!r) return std::unexpected(r.error());
      return c.last_insert_rowid();
    });
    return {id, key, size, std::nullopt, std::nullopt, "pending", std::nullopt, 0, std::nullopt};
  }

  migrate::CopyContext context(migrate::ChecksumKind kind, bool checksum = true) {
    // Works on a copy, so the checksum and conflict settings of one benchmark do not leak into the
    // shared job.
    migrate::Job j = job;
    j.options.checksum = kind;
    j.options.conflict = migrate::ConflictPolicy::skip_if_match;
    migrate::CopyTuning tuning;
    tuning.checksum = checksum;
    return migrate::copy_context({std::nullopt, source, target}, j, migrate::RunControl{}, migrate::Pacer(0), db,
                                 tuning);
  }
};

// The first call does all the seeding, so benchmarks call this before their timed loop. The object
// is never deleted, so no destructor runs after main has stopped the servers.
World& world() {
  static auto* w = new World;
  return *w;
}

// Copies of the big object to distinct keys, `n` at once; seconds taken.
double copy_big(benchmark::State& state, int n, migrate::ChecksumKind kind, bool checksum = true) {
  auto& w = world();
  std::vector<runtime::Task<migrate::CopyOutcome>> tasks;
  const auto ctx = w.context(kind, checksum);
  // The clock starts before the rows are inserted, so the figure includes two database writes per
  // copy, 32 of them for 16 copies.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    const auto r = w.row(w.new_job(), "src/big", kBig);
    const std::string to = fmt::format("big-{}", w.next_key++);
    // Captured by value, because the task runs on after this iteration's row and key are gone.
    tasks.push_back(runtime::spawn([ctx, r, to]() { return migrate::copy_object(ctx, r, to); }));
  }
  bool all = true;
  for (auto& t : tasks) all = all && t.wait() == migrate::CopyOutcome::Copied;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!all) state.SkipWithError("a copy failed");
  return s;
}

// From kB to whole MiB, rounded toward zero: a growth of 51,700 kB reads as 50.
long peak_growth_mib(long before_kb) { return (test::peak_kb() - before_kb) / 1024; }

// Writing 5 makes Linux lower the process's recorded peak resident size to its current size.
// Without it, an earlier and higher peak, such as that of a previous benchmark, would hide the
// growth of this copy. The temporary stream is flushed and closed at the end of the statement.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_StreamOneBigObject(benchmark::State& state) {
  world();
  double ours = 0, theirs = 0;
  long growth = 0;
  for (auto _ : state) {
    reset_peak();
    // Read after the reset and before the copy; the growth is then taken before rclone starts.
    const long before = test::peak_kb();
    ours = copy_big(state, 1, migrate::ChecksumKind::crc32c);
    growth = peak_growth_mib(before);
    theirs = rclone_between(state, {"copy", "A:bench-copy-src/src/big", "B:bench-copy-dst/rclone/", "--s3-chunk-size",
                                    "8M", "--s3-upload-concurrency", "4"});
  }
  // The benchmark's own time covers our copy and rclone's together, so the separate figures are in
  // the counters. A ratio below 1 means ours was faster: 2 s against 4 s gives 0.5.
  state.counters["seconds"] = ours;
  state.counters["rclone_seconds"] = theirs;
  state.counters["ratio"] = ours / theirs;
  state.counters["peak_growth_mib"] = static_cast<double>(growth);
  std::fprintf(stderr, "load average %s\n", load().c_str());
}
// The counters hold the values of the last iteration, not a sum or a mean, which is exact with a
// single iteration.
BENCHMARK(BM_StreamOneBigObject)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ChecksumCost(benchmark::State& state) {
  world();
  double none = 0, crc = 0, sha = 0;
  for (auto _ : state) {
    // The baseline for both ratios: with checksums off, the kind passed here is only a
    // placeholder. A crc32c_ratio of 1.05 means the checksum made the copy take 5% longer.
    none = copy_big(state, 1, migrate::ChecksumKind::crc32c, false);
    crc = copy_big(state, 1, migrate::ChecksumKind::crc32c);
    sha = copy_big(state, 1, migrate::ChecksumKind::sha256);
  }
  state.counters["none_seconds"] = none;
  state.counters["crc32c_ratio"] = crc / none;
  state.counters["sha256_ratio"] = sha / none;
  std::fprintf(stderr, "load average %s\n", load().c_str());
}
BENCHMARK(BM_ChecksumCost)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SixteenBigObjectsAtOnce(benchmark::State& state) {
  world();
  double ours = 0;
  long growth = 0;
  for (auto _ : state) {
    reset_peak();
    const long before = test::peak_kb();
    // Sixteen copies move 4 GiB in all, so a peak growth far below 4096 MiB shows that the objects
    // are not held whole in memory.
    ours = copy_big(state, 16, migrate::ChecksumKind::crc32c);
    growth = peak_growth_mib(before);
  }
  state.counters["seconds"] = ours;
  state.counters["peak_growth_mib"] = static_cast<double>(growth);
  std::fprintf(stderr, "load average %s\n", load().c_str());
}
BENCHMARK(BM_SixteenBigObjectsAtOnce)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ThousandSmallObjects(benchmark::State& state) {
  auto& w = world();
  double ours = 0, theirs = 0;
  int run = 0;
  for (auto _ : state) {
    std::vector<migrate::MigrationObject> rows;
    // Each run into a target prefix of its own, so every target stat misses.
    migrate::Job j = w.job;
    j.target_prefix = fmt::format("ours-{}/", run);
    // The id, prefix and conflict policy are all set on j before the context is built from it, and
    // the rows are inserted under this same id.
    j.id = w.new_job();
    for (int i = 0; i < kSmall; ++i) rows.push_back(w.row(j.id, fmt::format("src/small/{:04}", i), kSmallSize));
    j.options.conflict = migrate::ConflictPolicy::skip_if_match;
    const auto ctx = migrate::copy_context({std::nullopt, w.source, w.target}, j, migrate::RunControl{},
                                           migrate::Pacer(0), w.db);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    // Unlike the big copies, the 1000 rows are already in the database when the clock starts.
    const auto start = std::chrono::steady_clock::now();
    std::vector<runtime::Task<bool>> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.push_back(runtime::spawn([&]() -> boost::asio::awaitable<bool> {
        for (std::size_t k = next++; k < rows.size(); k = next++) {
          auto task = migrate::process_object(rows[k], ctx);
          // Any outcome other than Copied counts as a failure, a skipped object included, since a
          // skip would make the run look faster than it is.
          if (co_await std::move(task) != migrate::CopyOutcome::Copied) ++failed;
        }
        co_return true;
      }));
    }
    // The tasks hold references to rows, ctx and both counters, so all of them must finish before
    // this iteration ends.
    for (auto& t : tasks) t.wait();
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed > 0) state.SkipWithError("a copy failed");
    // rclone also gets a fresh target prefix in each run, so it finds nothing there to skip.
    theirs = rclone_between(state, {"copy", "A:bench-copy-src/src/small", fmt::format("B:bench-copy-dst/rclone-{}", run),
                                    "--transfers", "16", "--checkers", "16"});
    ++run;
  }
  state.counters["seconds"] = ours;
  state.counters["rclone_seconds"] = theirs;
  state.counters["ratio"] = ours / theirs;
  std::fprintf(stderr, "load average %s\n", load().c_str());
}
BENCHMARK(BM_ThousandSmallObjects)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  orvo::test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The servers stop before the temporary tree is deleted, so they are not writing into it
  // meanwhile.
  orvo::test::stop_s3_servers();
  // The targets' copies (gigabytes on s3rver's disk) go with the run.
  std::error_code ec;
  // With an error code passed, a failed removal does not throw, and the exit status stays 0.
  std::filesystem::remove_all(orvo::test::temp_root(), ec);
  return 0;
}
