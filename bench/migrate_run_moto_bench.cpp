// Whole migration runs, verifications and retirements on loopback, each
// beside rclone doing the same work between the same servers in the same
// run; the streamed, server-side and default runs in turns with rclone
// (peer_turns.h: the side going first alternating, a first pair dropped,
// every turn, medians, rclone's own start, and on Ceph's gateway each
// side's time at the server), the others one pair each:
// - streamed runs from moto to s3rver at concurrency 16 (5,000 objects of
//   16 KiB, 8 of 64 MiB, 50,000 of 1 KiB), against `rclone copy --transfers
//   16 --checkers 16`;
// - server-side runs between two buckets of one moto (2,000 and 20,000
//   objects of 64 KiB), against `rclone copy` within one remote;
// - an incremental pass (re-listing and a run) after 50 of 5,000 objects
//   changed and 50 were added, against `rclone sync`;
// - the bandwidth limit (32 objects of 4 MiB at 4 MiB/s, 16 tasks), with
//   `rclone copy --bwlimit 4M` beside it;
// - the runner's own cost: 100,000 pending rows and a per-object function
//   that only records the row, by tenths;
// - verification of 5,000 objects against `rclone check --download`, and
//   retirement of 5,000 against `rclone delete`;
// - the wizard's default job (6 copies at a time, skipped when the same)
//   beside `rclone copy --transfers 6`: 2,000 objects of 1 KiB and 10 of
//   50 MiB server-side within one server, and 5,000 of 16 KiB streamed to
//   s3rver, each on moto and on Ceph's RADOS Gateway (started by this
//   program), in turns with rclone's start and, on the gateway, each side's
//   time at the server beside (peer_turns.h).
// ORVO_BENCH_REDUCED=N divides the larger object counts by N. Rows live in a
// real database file; the load average and the core count are printed.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/open.h"
#include "migrate/jobs.h"
#include "migrate/list_source.h"
#include "migrate/retire.h"
#include "migrate/runner.h"
#include "migrate/s3.h"
#include "migrate/verify.h"
#include "moto_bench.h"
#include "peer_turns.h"
#include "support/rgw.h"
#include "support/test_env.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

int reduced() {
  const char* v = std::getenv("ORVO_BENCH_REDUCED");
  const int n = v ? std::atoi(v) : 1;
  return n > 0 ? n : 1;
}
int scaled(int n) { return std::max(1, n / reduced()); }

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string load() {
  std::ifstream f("/proc/loadavg");
  std::string one;
  f >> one;
  return one;
}

void report() {
  std::fprintf(stderr, "load average %s, %u cores%s\n", load().c_str(), std::thread::hardware_concurrency(),
               reduced() > 1 ? fmt::format(", larger counts divided by {}", reduced()).c_str() : "");
}

profiles::Profile side(const test::S3Server& server, const std::string& bucket) {
  profiles::Profile p;
  p.name = bucket;
  p.endpoint = server.endpoint;
  p.region = server.region;
  p.bucket = bucket;
  p.access_key_id = server.access_key;
  p.secret_access_key = server.secret_key;
  return p;
}

// A stored profile with its keys inline, as an older row holds them: it
// loads without the Secret Service.
std::string profile_text(const profiles::Profile& p) {
  return nlohmann::json{
      {"name", p.name},     {"endpoint", p.endpoint},           {"region", p.region},
      {"bucket", p.bucket}, {"access_key_id", p.access_key_id}, {"secret_access_key", p.secret_access_key}}
      .dump();
}

// rclone with remotes A (moto, or `a`) and B (s3rver, or `b`).
std::map<std::string, std::optional<std::string>> remotes(const test::S3Server& a = test::moto(),
                                                          const test::S3Server& b = test::s3rver()) {
  std::map<std::string, std::optional<std::string>> env = {{"AWS_CA_BUNDLE", std::nullopt},
                                                           {"RCLONE_CONFIG", "/dev/null"}};
  for (const auto& [name, server] : {std::pair{"A", &a}, std::pair{"B", &b}}) {
    const std::string p = fmt::format("RCLONE_CONFIG_{}_", name);
    env[p + "TYPE"] = "s3";
    env[p + "PROVIDER"] = "Other";
    env[p + "ENDPOINT"] = server->endpoint;
    env[p + "ACCESS_KEY_ID"] = server->access_key;
    env[p + "SECRET_ACCESS_KEY"] = server->secret_key;
    env[p + "REGION"] = server->region;
    env[p + "FORCE_PATH_STYLE"] = "true";
  }
  return env;
}

double rclone(benchmark::State& state, std::vector<std::string> args,
              const std::map<std::string, std::optional<std::string>>* remote_env = nullptr) {
  static const auto moto_s3rver = remotes();
  const auto& env = remote_env ? *remote_env : moto_s3rver;
  args.insert(args.begin(), "rclone");
  const auto start = Clock::now();
  auto r = test::run(args, env);
  const double s = since(start);
  if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  return s;
}

// `n` objects of `size` bytes under `prefix`, 32 puts at a time.
void seed(const storage::StorageClient& client, const std::string& prefix, int n, std::size_t size, unsigned salt = 3) {
  const auto body = std::make_shared<const std::string>(test::pattern(size, salt));
  std::atomic<int> next{0};
  std::vector<runtime::Task<bool>> tasks;
  for (int t = 0; t < 32; ++t) {
    tasks.push_back(runtime::spawn([&, body]() -> boost::asio::awaitable<bool> {
      bool all = true;
      for (int k = next++; k < n; k = next++) {
        storage::http::Body bytes{body, *body};
        auto putting = client.put(fmt::format("{}{:06}", prefix, k), std::move(bytes));
        auto put = co_await std::move(putting);
        all = all && put.has_value();
      }
      co_return all;
    }));
  }
  for (auto& t : tasks) {
    if (!t.wait().value_or(false)) throw std::runtime_error("seeding " + prefix + " failed");
  }
}

struct World {
  std::string src = bench::bucket("bench-run-src");
  std::string dst = bench::bucket("bench-run-dst");  // server-side target on moto
  std::string out = [] {
    test::s3rver().create_bucket("bench-run-out");
    return std::string("bench-run-out");
  }();
  storage::StorageClient source = test::client_for(test::moto(), src);
  storage::StorageClient moto_target = test::client_for(test::moto(), dst);
  storage::StorageClient s3rver_target = test::client_for(test::s3rver(), out);
  std::filesystem::path file = test::fresh_dir("bench-run") / "metadata.sqlite";
  db::Database db = *db::open(file, true);
  std::set<std::string> seeded;

  void ensure(const std::string& prefix, int n, std::size_t size) {
    if (seeded.insert(prefix).second) seed(source, prefix, n, size);
  }

  template <class F>
  auto write(F f) {
    auto r = db.submit_write(std::move(f)).wait();
    if (!r) throw std::runtime_error(r.error().full());
    return *r;
  }

  // A migrations row of the source prefix to `to` on the target.
  std::int64_t new_job(const std::string& from, const profiles::Profile& target, const std::string& to,
                       migrate::Options options) {
    return new_job(side(test::moto(), src), from, target, to, std::move(options));
  }
  std::int64_t new_job(const profiles::Profile& source_side, const std::string& from, const profiles::Profile& target,
                       const std::string& to, migrate::Options options) {
    const std::string src_profile = profile_text(source_side), dst_profile = profile_text(target);
    return write([=](db::Connection& c) -> Result<std::int64_t> {
      auto st = c.prepare(
          "INSERT INTO migrations (source_namespace, source_prefix, source_base, source_items, target_namespace, "
          "target_prefix, source_profile, target_profile, options, state, created_at, updated_at) VALUES "
          "(?1, ?2, '', '', ?3, ?4, ?5, ?6, ?7, 'previewed', 0, 0)");
      if (!st) return std::unexpected(st.error());
      auto r = st->bind_all("bench-source", from, "bench-target-" + target.bucket, to, src_profile, dst_profile,
                            options.to_json())
                   .run();
      if (!r) return std::unexpected(r.error());
      return c.last_insert_rowid();
    });
  }
};

World& world() {
  static auto* w = new World;
  return *w;
}

migrate::Options options16(migrate::ConflictPolicy conflict = migrate::ConflictPolicy::overwrite) {
  migrate::Options o;
  o.concurrency = 16;
  o.conflict = conflict;
  return o;
}

// A run of the job to its end; seconds taken.
double run(benchmark::State& state, std::int64_t id, migrate::RunStores stores, migrate::RunSeams seams = {}) {
  auto& w = world();
  const auto start = Clock::now();
  auto task =
      runtime::spawn([=, db = w.db]() { return migrate::run_job(stores, db, migrate::RunControl(), id, seams); });
  auto r = task.wait();
  const double s = since(start);
  if (!r || !*r) {
    state.SkipWithError(r ? r->error().full().c_str() : "the run ended without an answer");
  } else if (**r != migrate::RunOutcome::Copied) {
    state.SkipWithError("the run did not copy everything");
  }
  return s;
}

migrate::RunStores streamed() { return {std::nullopt, world().source, world().s3rver_target}; }
migrate::RunStores server_side() {
  auto& w = world();
  return {migrate::s3::server_side_copier(side(test::moto(), w.src), side(test::moto(), w.dst)), w.source,
          w.moto_target};
}

int next_out = 0;

// `ours` and `theirs` in turns (peer_turns.h), 3 pairs counted, with
// rclone's start beside (the remotes of `env`).
bench::TurnFigures in_turns(benchmark::State& state, const std::string& what, const bench::Side& ours,
                            const bench::Side& theirs, const std::map<std::string, std::optional<std::string>>& env) {
  bench::TurnFigures f;
  for (auto _ : state) {
    if (!bench::run_turns(state, ours, theirs, env, {}, 3, nullptr, &f)) return f;
  }
  bench::report_turns(state, what, ours, theirs, f);
  return f;
}

// A streamed run of `n` objects of `size` bytes against rclone copy.
void streamed_against_rclone(benchmark::State& state, const std::string& prefix, int n, std::size_t size) {
  auto& w = world();
  w.ensure(prefix, n, size);
  const bench::Side ours{"ours", [&] {
                           const std::int64_t id = w.new_job(prefix, side(test::s3rver(), w.out),
                                                             fmt::format("ours-{}/", next_out++), options16());
                           run(state, id, streamed());
                           return !state.error_occurred();
                         }};
  const bench::Side theirs{"rclone", [&] {
                             rclone(state, {"copy", "A:" + w.src + "/" + prefix,
                                            fmt::format("B:{}/rclone-{}", w.out, next_out++), "--transfers", "16",
                                            "--checkers", "16"});
                             return !state.error_occurred();
                           }};
  const auto f = in_turns(state, fmt::format("{} objects streamed moto to s3rver: ours 16 at a time, rclone "
                                             "--transfers 16 --checkers 16",
                                             n),
                          ours, theirs, remotes());
  const double mine = bench::median(f.wall[0]);
  state.counters["objects"] = n;
  state.counters["seconds"] = mine;
  state.counters["rclone_seconds"] = bench::median(f.wall[1]);
  state.counters["ratio"] = state.counters["median_ours_over_rclone"];
  state.counters["ms_per_object"] = 1000 * mine / n;
  report();
}

void BM_Streamed16KiB(benchmark::State& state) { streamed_against_rclone(state, "s16k/", 5000, 16 << 10); }
BENCHMARK(BM_Streamed16KiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Streamed64MiB(benchmark::State& state) { streamed_against_rclone(state, "s64m/", 8, 64 << 20); }
BENCHMARK(BM_Streamed64MiB)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Streamed1KiBMany(benchmark::State& state) { streamed_against_rclone(state, "s1k/", scaled(50000), 1 << 10); }
BENCHMARK(BM_Streamed1KiBMany)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void server_side_against_rclone(benchmark::State& state, const std::string& prefix, int n) {
  auto& w = world();
  w.ensure(prefix, n, 64 << 10);
  const bench::Side ours{"ours", [&] {
                           const std::int64_t id = w.new_job(prefix, side(test::moto(), w.dst),
                                                             fmt::format("ours-{}/", next_out++), options16());
                           run(state, id, server_side());
                           return !state.error_occurred();
                         }};
  const bench::Side theirs{"rclone", [&] {
                             rclone(state, {"copy", "A:" + w.src + "/" + prefix,
                                            fmt::format("A:{}/rclone-{}", w.dst, next_out++), "--transfers", "16",
                                            "--checkers", "16"});
                             return !state.error_occurred();
                           }};
  const auto f = in_turns(state, fmt::format("{} objects of 64 KiB copied inside moto: ours 16 at a time, rclone "
                                             "--transfers 16 --checkers 16, one CopyObject each",
                                             n),
                          ours, theirs, remotes());
  state.counters["objects"] = n;
  state.counters["objects_per_second"] = n / bench::median(f.wall[0]);
  state.counters["rclone_objects_per_second"] = n / bench::median(f.wall[1]);
  state.counters["ratio"] = state.counters["median_ours_over_rclone"];
  report();
}

void BM_ServerSide2k(benchmark::State& state) { server_side_against_rclone(state, "ss2k/", 2000); }
BENCHMARK(BM_ServerSide2k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ServerSide20k(benchmark::State& state) { server_side_against_rclone(state, "ss20k/", scaled(20000)); }
BENCHMARK(BM_ServerSide20k)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Both sides copied once; then 50 objects changed and 50 added, and each
// tool brings the target up to date.
void BM_IncrementalPass(benchmark::State& state) {
  auto& w = world();
  const std::string prefix = "inc/";
  w.ensure(prefix, 5000, 16 << 10);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const int k = next_out++;
    const std::int64_t id = w.new_job(prefix, side(test::s3rver(), w.out), fmt::format("inc-ours-{}/", k), options16());
    run(state, id, streamed());
    const std::string rclone_target = fmt::format("B:{}/inc-rclone-{}", w.out, k);
    rclone(state, {"sync", "A:" + w.src + "/" + prefix, rclone_target, "--transfers", "16", "--checkers", "16"});
    // Changed: other bytes of another size; added: new keys.
    const auto changed = std::make_shared<const std::string>(test::pattern(17 << 10, 11 + k));
    for (int i = 0; i < 50; ++i) {
      test::put_object(w.source, fmt::format("{}{:06}", prefix, i * 100), *changed);
      test::put_object(w.source, fmt::format("{}new-{}-{:03}", prefix, k, i), *changed);
    }
    const auto start = Clock::now();
    auto relisting =
        runtime::spawn([id, db = w.db, source = w.source]() { return migrate::list_source(db, id, source); });
    auto relisted = relisting.wait();
    if (!relisted || !*relisted || **relisted != 100) state.SkipWithError("the re-listing did not queue 100 objects");
    run(state, id, streamed());
    ours = since(start);
    theirs =
        rclone(state, {"sync", "A:" + w.src + "/" + prefix, rclone_target, "--transfers", "16", "--checkers", "16"});
  }
  state.counters["seconds"] = ours;
  state.counters["rclone_seconds"] = theirs;
  state.counters["ratio"] = ours / theirs;
  report();
}
BENCHMARK(BM_IncrementalPass)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_BandwidthLimit(benchmark::State& state) {
  auto& w = world();
  const std::string prefix = "bw/";
  w.ensure(prefix, 32, 4 << 20);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const int k = next_out++;
    migrate::Options o = options16();
    o.bandwidth_bps = 4 << 20;
    const std::int64_t id = w.new_job(prefix, side(test::s3rver(), w.out), fmt::format("bw-ours-{}/", k), o);
    ours = run(state, id, streamed());
    theirs = rclone(state, {"copy", "A:" + w.src + "/" + prefix, fmt::format("B:{}/bw-rclone-{}", w.out, k),
                            "--transfers", "16", "--bwlimit", "4M"});
  }
  const double mib = 32.0 * 4;
  state.counters["seconds"] = ours;
  state.counters["rate_over_limit"] = mib / ours / 4;
  state.counters["rclone_seconds"] = theirs;
  state.counters["rclone_rate_over_limit"] = mib / theirs / 4;
  report();
}
BENCHMARK(BM_BandwidthLimit)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// 100,000 pending rows; the per-object function only records its row as
// copied, so what is timed is the runner: a fetch per object, a task per
// object, the queue of ends.
void BM_RunnerOwnCost(benchmark::State& state) {
  auto& w = world();
  const int n = 100000;
  std::vector<double> tenths;
  for (auto _ : state) {
    const std::int64_t id = w.new_job("none/", side(test::s3rver(), w.out), "none/", options16());
    w.write([id, n](db::Connection& c) -> Result<void> {
      auto tx = db::Transaction::begin(c, db::Transaction::Mode::Immediate);
      if (!tx) return std::unexpected(tx.error());
      auto st = c.prepare("INSERT INTO migration_objects (job, key, size, state) VALUES (?1, ?2, 1, 'pending')");
      if (!st) return std::unexpected(st.error());
      for (int i = 0; i < n; ++i) {
        st->reset();
        auto r = st->bind_all(id, fmt::format("none/{:06}", i)).run();
        if (!r) return std::unexpected(r.error());
      }
      if (auto r = c.exec("UPDATE migrations SET listed = 1 WHERE id = " + std::to_string(id)); !r) {
        return std::unexpected(r.error());
      }
      return tx->commit();
    });
    auto done = std::make_shared<std::atomic<int>>(0);
    auto marks = std::make_shared<std::vector<Clock::time_point>>(11);
    (*marks)[0] = Clock::now();
    migrate::RunSeams seams;
    seams.process = [done, marks, n](migrate::MigrationObject row,
                                     migrate::CopyContext ctx) -> boost::asio::awaitable<migrate::CopyOutcome> {
      auto reply = ctx.db.submit_write([id = row.id](db::Connection& c) {
        return migrate::store::mark_object_copied(c, id, std::nullopt, 1, 1, std::nullopt, std::nullopt);
      });
      auto answer = reply.result();
      if (auto r = co_await std::move(answer); !r) co_return migrate::CopyOutcome::Failed;
      const int k = ++*done;
      if (k % (n / 10) == 0) (*marks)[k / (n / 10)] = Clock::now();
      co_return migrate::CopyOutcome::Copied;
    };
    run(state, id, streamed(), seams);
    for (int t = 1; t <= 10; ++t)
      tenths.push_back(std::chrono::duration<double>((*marks)[t] - (*marks)[t - 1]).count());
  }
  double total = 0;
  for (double t : tenths) total += t;
  state.counters["objects_per_second"] = n / total;
  state.counters["first_tenth_per_second"] = n / 10 / tenths.front();
  state.counters["last_tenth_per_second"] = n / 10 / tenths.back();
  report();
}
BENCHMARK(BM_RunnerOwnCost)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The copies of a streamed run verified, against rclone reading both sides.
void BM_Verification(benchmark::State& state) {
  auto& w = world();
  const std::string prefix = "s16k/";
  w.ensure(prefix, 5000, 16 << 10);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const int k = next_out++;
    const std::string to = fmt::format("verify-{}/", k);
    const std::int64_t id = w.new_job(prefix, side(test::s3rver(), w.out), to, options16());
    run(state, id, streamed());
    const auto start = Clock::now();
    auto verifying = runtime::spawn([id, db = w.db]() { return migrate::verify_job(db, id, streamed()); });
    auto verified = verifying.wait();
    ours = since(start);
    if (!verified || !*verified || !**verified) state.SkipWithError("the verification failed");
    theirs = rclone(state,
                    {"check", "A:" + w.src + "/" + prefix, "B:" + w.out + "/" + to, "--download", "--checkers", "16"});
  }
  state.counters["seconds"] = ours;
  state.counters["rclone_seconds"] = theirs;
  state.counters["ratio"] = ours / theirs;
  report();
}
BENCHMARK(BM_Verification)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// 5,000 verified source objects retired (a stat and a conditional delete
// each), against rclone deleting 5,000 others.
void BM_Retirement(benchmark::State& state) {
  auto& w = world();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const int k = next_out++;
    const std::string ours_prefix = fmt::format("retire-ours-{}/", k),
                      theirs_prefix = fmt::format("retire-rclone-{}/", k);
    seed(w.source, ours_prefix, 5000, 1 << 10);
    seed(w.source, theirs_prefix, 5000, 1 << 10);
    migrate::Options o = options16();
    o.allow_retire = true;
    const std::int64_t id = w.new_job(ours_prefix, side(test::s3rver(), w.out), ours_prefix, o);
    // Listed as a run lists, then taken as verified.
    auto listing =
        runtime::spawn([id, db = w.db, source = w.source]() { return migrate::list_source(db, id, source); });
    if (auto listed = listing.wait(); !listed || !*listed) state.SkipWithError("the listing failed");
    w.write([id](db::Connection& c) -> Result<void> {
      return c.exec(
          fmt::format("UPDATE migration_objects SET state = 'verified' WHERE job = {0}; UPDATE migrations "
                      "SET state = 'verified', verified_at = 1 WHERE id = {0}",
                      id));
    });
    const auto start = Clock::now();
    auto retiring = runtime::spawn(
        [id, db = w.db, source = w.source]() { return migrate::retire_source(db, id, "bench-run-src", source); });
    auto retired = retiring.wait();
    ours = since(start);
    if (!retired || !*retired || (*retired)->deleted != 5000) state.SkipWithError("the retirement failed");
    theirs = rclone(state, {"delete", "A:" + w.src + "/" + theirs_prefix, "--checkers", "16"});
  }
  state.counters["seconds"] = ours;
  state.counters["rclone_seconds"] = theirs;
  state.counters["ratio"] = ours / theirs;
  report();
}
BENCHMARK(BM_Retirement)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();


// The wizard's default job on `server`: its source bucket, a server-side
// target bucket on the same server and a streamed one on s3rver.
struct DefaultSides {
  explicit DefaultSides(const test::S3Server& s)
      : server(s),
        src(bench::bucket("bench-default-src", s)),
        dst(bench::bucket("bench-default-dst", s)),
        out(bench::bucket("bench-default-out", test::s3rver())),
        source(test::client_for(s, src)),
        target(test::client_for(s, dst)),
        streamed_target(test::client_for(test::s3rver(), out)),
        env(remotes(s, test::s3rver())) {}
  const test::S3Server& server;
  std::string src, dst, out;
  storage::StorageClient source, target, streamed_target;
  std::map<std::string, std::optional<std::string>> env;
  std::set<std::string> seeded;
};

template <const test::S3Server& (*Server)()>
DefaultSides& default_sides() {
  static auto* d = new DefaultSides(Server());
  return *d;
}

// Default jobs of `n` objects of `size` bytes against `rclone copy
// --transfers 6`, server-side inside the server or streamed to s3rver, in
// turns (peer_turns.h): each turn copies to a fresh prefix.
void default_against_rclone(benchmark::State& state, DefaultSides& d, const std::string& prefix, int n,
                            std::size_t size, bool server_side_copy) {
  auto& w = world();
  if (d.seeded.insert(prefix).second) seed(d.source, prefix, n, size);
  const profiles::Profile from = side(d.server, d.src);
  const profiles::Profile to = server_side_copy ? side(d.server, d.dst) : side(test::s3rver(), d.out);
  migrate::RunStores stores{server_side_copy ? migrate::s3::server_side_copier(from, to) : std::nullopt, d.source,
                            server_side_copy ? d.target : d.streamed_target};
  const std::string remote = server_side_copy ? "A:" + d.dst : "B:" + d.out;
  const bench::Side ours{"ours", [&] {
                           const std::int64_t id =
                               w.new_job(from, prefix, to, fmt::format("ours-{}/", next_out++), migrate::Options{});
                           run(state, id, stores);
                           return !state.error_occurred();
                         }};
  const bench::Side theirs{"rclone", [&] {
                             rclone(state,
                                    {"copy", "A:" + d.src + "/" + prefix,
                                     fmt::format("{}/rclone-{}", remote, next_out++), "--transfers", "6"},
                                    &d.env);
                             return !state.error_occurred();
                           }};
  std::optional<bench::ServerLog> log;
  if (!test::rgw_log().empty() && &d.server == &test::rgw()) log.emplace(test::rgw_log());
  bench::TurnFigures f;
  for (auto _ : state) {
    if (!bench::run_turns(state, ours, theirs, d.env, {}, 4, log ? &*log : nullptr, &f)) return;
  }
  const std::string what = fmt::format(
      "{} objects of {} {}: ours 6 copies at a time (the default job), rclone --transfers 6; {}", n,
      size >= (1u << 20) ? fmt::format("{} MiB", size >> 20) : fmt::format("{} KiB", size >> 10),
      server_side_copy ? "copied inside the server" : "streamed to s3rver",
      server_side_copy ? "one CopyObject each on both sides" : "one GET and one PUT each on both sides");
  bench::report_turns(state, what, ours, theirs, f);
  state.counters["seconds"] = bench::median(f.wall[0]);
  state.counters["rclone_seconds"] = bench::median(f.wall[1]);
  state.counters["ratio"] = state.counters["median_ours_over_rclone"];
  report();
}

template <const test::S3Server& (*Server)()>
void BM_Default1KiBServerSide(benchmark::State& state) {
  default_against_rclone(state, default_sides<Server>(), "d1k/", 2000, 1 << 10, true);
}
template <const test::S3Server& (*Server)()>
void BM_Default50MiBServerSide(benchmark::State& state) {
  default_against_rclone(state, default_sides<Server>(), "d50m/", 10, 50 << 20, true);
}
template <const test::S3Server& (*Server)()>
void BM_Default16KiBStreamed(benchmark::State& state) {
  default_against_rclone(state, default_sides<Server>(), "d16k/", 5000, 16 << 10, false);
}
BENCHMARK(BM_Default1KiBServerSide<test::moto>)->Name("BM_Default1KiBServerSide")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Default50MiBServerSide<test::moto>)->Name("BM_Default50MiBServerSide")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Default16KiBStreamed<test::moto>)->Name("BM_Default16KiBStreamed")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Default1KiBServerSide<test::rgw>)->Name("BM_Default1KiBServerSideRgw")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Default50MiBServerSide<test::rgw>)->Name("BM_Default50MiBServerSideRgw")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Default16KiBStreamed<test::rgw>)->Name("BM_Default16KiBStreamedRgw")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  orvo::test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orvo::test::stop_s3_servers();
  std::error_code ec;
  std::filesystem::remove_all(orvo::test::temp_root(), ec);
  return 0;
}
