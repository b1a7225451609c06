// The job runner against moto (source and target behind fault proxies),
// with the rows in a real database file: every edge case of the runner as
// one table, small real objects copied by the real copy task, and the
// per-object seam raising the run's flags at exact points and counting the
// calls; then whole runs per copy path, checked with rclone and s3cmd.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <fstream>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "migrate/credentials.h"
#include "migrate/jobs.h"
#include "migrate/list_source.h"
#include "migrate/task.h"
#include "migrate_run_fixture.h"
#include "support/rgw.h"
#include "paths/paths.h"
#include "platform/secrets.h"
#include "storage/objects.h"

namespace orvo::migrate {
namespace {

using namespace std::chrono_literals;
using orvo::test::scalar;
using test::eventually;
using test::Fault;
using test::RunFixture;
using test::until;
using orvo::test::text;
using orvo::test::pattern;

constexpr std::uint64_t MiB = 1ull << 20;

// What the seam saw of one run.
struct Calls {
  std::atomic<int> calls{0}, in_flight{0}, peak{0};
  std::atomic<std::uint64_t> rate{~0ull};
};

// Runs before the copy of call `n` (from 1); an outcome returns it in place
// of the copy, none copies.
using Hook =
    std::function<boost::asio::awaitable<std::optional<CopyOutcome>>(int n, const CopyContext&, const Calls&)>;

ObjectFunction seam(std::shared_ptr<Calls> rec, Hook hook) {
  return [rec, hook](MigrationObject row, CopyContext ctx) -> boost::asio::awaitable<CopyOutcome> {
    const int n = ++rec->calls;
    const int now = ++rec->in_flight;
    for (int peak = rec->peak.load(); now > peak && !rec->peak.compare_exchange_weak(peak, now);) {
    }
    rec->rate = ctx.pacer.rate();
    struct Leave {
      Calls& r;
      ~Leave() { --r.in_flight; }
    } leave{*rec};
    std::optional<CopyOutcome> forced;
    if (hook) {
      auto hooked = hook(n, ctx, *rec);
      forced = co_await std::move(hooked);
    }
    if (forced) co_return *forced;
    auto copying = process_object(std::move(row), std::move(ctx));
    co_return co_await std::move(copying);
  };
}

std::string said(const Result<RunOutcome>& r) {
  if (!r) return r.error().full();
  return std::to_string(static_cast<int>(*r));
}

using Runs = RunFixture;

TEST_F(Runs, EveryEdgeCaseOfTheRunner) {
  using Objects = std::vector<std::pair<std::string, std::string>>;
  const Objects abc = {{"p/a", "a"}, {"p/b", "bb"}, {"p/c", "ccc"}};
  auto many = [](int n) {
    Objects o;
    for (int i = 0; i < n; ++i) o.push_back({fmt::format("p/{:03}", i), std::to_string(i)});
    return o;
  };
  struct Case {
    const char* name;
    Objects objects;
    std::vector<std::string> items;
    std::function<void(Options&)> options;
    std::function<void(Runs&, std::int64_t)> before;  // after the job's creation
    Hook hook;
    std::function<void(Runs&)> during;  // on the test's thread while the run goes
    std::string result;                 // the outcome's number, or the error
    std::string state;
    std::string rows;  // "*" for no check
    std::int64_t listed;
    int calls;
    int peak = -1;  // -1: not checked
    std::function<void(Runs&, std::int64_t, const Calls&)> after = {};
  };
  using Step = boost::asio::awaitable<std::optional<CopyOutcome>>;
  const std::vector<Case> cases = {
      {"listed flag 1: no listing, new source objects unseen", abc, {}, {},
       [](Runs& f, std::int64_t id) {
         f.seed_row(id, "p/a");
         f.exec("UPDATE migrations SET listed = 1" + f.at(id));
       },
       {}, {}, "0", "copied", "p/a=copied", 1, 1},
      {"concurrency 0 runs one task at a time", abc, {}, [](Options& o) { o.concurrency = 0; }, {},
       [](int, const CopyContext&, const Calls&) -> Step {
         co_await runtime::sleep_for(100ms);
         co_return std::nullopt;
       },
       {}, "0", "copied", "p/a=copied p/b=copied p/c=copied", 1, 3, 1},
      {"concurrency 100 runs 64", many(70), {}, [](Options& o) { o.concurrency = 100; }, {},
       [](int n, const CopyContext&, const Calls& calls) -> Step {
         // The first 64 wait for one another: a 65th would start meanwhile.
         if (n <= 64) {
           auto waiting = until([&calls] { return calls.calls.load() >= 64; });
           co_await std::move(waiting);
         }
         co_await runtime::sleep_for(50ms);
         co_return std::nullopt;
       },
       {}, "0", "copied", "*", 1, 70, 64,
       [](Runs& f, std::int64_t id, const Calls&) { EXPECT_EQ(f.tally(id), "copied=70"); }},
      {"no bandwidth: no pacing", abc, {}, [](Options& o) { o.bandwidth_bps = std::nullopt; }, {}, {}, {}, "0",
       "copied", "p/a=copied p/b=copied p/c=copied", 1, 3, -1,
       [](Runs&, std::int64_t, const Calls& c) { EXPECT_EQ(c.rate.load(), 0u); }},
      {"bandwidth 0: no pacing", abc, {}, [](Options& o) { o.bandwidth_bps = 0; }, {}, {}, {}, "0", "copied",
       "p/a=copied p/b=copied p/c=copied", 1, 3, -1,
       [](Runs&, std::int64_t, const Calls& c) { EXPECT_EQ(c.rate.load(), 0u); }},
      {"a bandwidth paces", abc, {}, [](Options& o) { o.bandwidth_bps = 1 << 20; }, {}, {}, {}, "0", "copied",
       "p/a=copied p/b=copied p/c=copied", 1, 3, -1,
       [](Runs&, std::int64_t, const Calls& c) { EXPECT_EQ(c.rate.load(), 1u << 20); }},
      {"no pending rows: ends at once", abc, {}, {},
       [](Runs& f, std::int64_t id) {
         f.seed_row(id, "p/a", "copied");
         f.exec("UPDATE migrations SET listed = 1" + f.at(id));
       },
       {}, {}, "0", "copied", "p/a=copied", 1, 0, -1,
       [](Runs& f, std::int64_t id, const Calls&) {
         EXPECT_EQ(f.column(id, "copied_objects"), 1) << "not recounted";
         EXPECT_EQ(f.control.progress.copied_objects->load(), 1u) << "not published";
       }},
      {"only failed rows: attention", abc, {}, {},
       [](Runs& f, std::int64_t id) {
         f.seed_row(id, "p/a", "failed");
         f.seed_row(id, "p/b", "failed");
         f.exec("UPDATE migrations SET listed = 1" + f.at(id));
       },
       {}, {}, "0", "attention", "p/a=failed p/b=failed", 1, 0},
      {"pause before the copy phase", abc, {}, {}, [](Runs& f, std::int64_t) { f.control.pause->store(true); }, {},
       {}, "1", "paused", "p/a=pending p/b=pending p/c=pending", 1, 0, -1,
       [](Runs& f, std::int64_t id, const Calls&) {
         EXPECT_EQ(f.column(id, "objects"), 3);
         EXPECT_EQ(f.control.progress.objects->load(), 3u);
       }},
      {"cancel during the first listing", {{"p/a", "a"}, {"p/sub/x", "x"}}, {"p/a", "p/sub/"}, {},
       [](Runs& f, std::int64_t id) {
         f.exec("UPDATE migrations SET failed_objects = 7" + f.at(id));
         f.proxy.push(Fault::Held, 1, "GET");  // the walk of "p/sub/"
       },
       {},
       [](Runs& f) {
         ASSERT_TRUE(f.proxy.wait_seen("GET"));
         f.control.cancel->store(true);
         f.proxy.release_held();
       },
       "2", "cancelled", "p/a=pending", 0, 0, -1,
       [](Runs& f, std::int64_t id, const Calls&) {
         EXPECT_EQ(f.column(id, "failed_objects"), 7) << "recounted";
         EXPECT_EQ(f.column(id, "objects"), 1);
         EXPECT_EQ(f.control.progress.objects->load(), 0u) << "published";
         // The job is "cancelled": the next run is refused before it writes.
         f.control = RunControl();
         EXPECT_EQ(said(f.run(id)), "任务状态是 cancelled，不能继续复制");
       }},
      // The second page of the listing waits at the proxy while the first
      // page's rows are copied.
      {"copies start while the first listing goes on", {}, {}, {},
       [](Runs& f, std::int64_t) {
         std::vector<std::string> keys;
         for (int i = 0; i <= 1000; ++i) keys.push_back(fmt::format("p/{:04}", i));
         ASSERT_EQ(orvo::test::write_keys(f.direct, keys), "");
         f.with_copier();
         f.proxy.push(Fault::None, 1, "GET");
         f.proxy.push(Fault::Held, 1, "GET");
       },
       {},
       [](Runs& f) {
         ASSERT_TRUE(f.proxy.wait_seen("GET", 2));
         EXPECT_TRUE(test::eventually([&f] {
           return scalar(f.s.c, "SELECT COUNT(*) FROM migration_objects WHERE state = 'copied'") > 0;
         }));
         f.proxy.release_held();
       },
       "0", "copied", "*", 1, 1001, -1,
       [](Runs& f, std::int64_t id, const Calls&) { EXPECT_EQ(f.tally(id), "copied=1001"); }},
      {"cancel with tasks in flight", many(4), {}, [](Options& o) { o.concurrency = 2; }, {},
       [](int n, const CopyContext& ctx, const Calls& calls) -> Step {
         // Both tasks start; the first raises the flag; both then see it.
         if (n == 1) {
           auto waiting = until([&calls] { return calls.calls.load() >= 2; });
           co_await std::move(waiting);
           ctx.control.cancel->store(true);
         } else {
           auto waiting = until([&ctx] { return ctx.control.cancelled(); });
           co_await std::move(waiting);
         }
         co_return std::nullopt;
       },
       {}, "2", "cancelled", "p/000=pending p/001=pending p/002=pending p/003=pending", 1, 2, 2},
      {"a stop conflict ends blocked; the next run clears the flag", abc, {},
       [](Options& o) {
         o.conflict = ConflictPolicy::stop;
         o.concurrency = 1;
       },
       [](Runs& f, std::int64_t) { orvo::test::put_object(f.target_direct, "t/b", "other"); }, {}, {}, "4", "blocked",
       "p/a=copied p/b=failed:冲突：目标已存在 p/c=pending", 1, 2, -1,
       [](Runs& f, std::int64_t id, const Calls&) {
         EXPECT_TRUE(f.control.stop->load());
         EXPECT_EQ(said(f.run(id)), "0");
         EXPECT_FALSE(f.control.stop->load());
         EXPECT_EQ(f.job_state(id), "attention");
         EXPECT_EQ(f.rows(id), "p/a=copied p/b=failed:冲突：目标已存在 p/c=copied");
       }},
      {"pause and a conflict: paused", abc, {}, [](Options& o) { o.concurrency = 1; }, {},
       [](int, const CopyContext& ctx, const Calls&) -> Step {
         ctx.control.pause->store(true);
         co_return CopyOutcome::Blocked;
       },
       {}, "1", "paused", "p/a=pending p/b=pending p/c=pending", 1, 1},
      {"pause with a large object in flight: its copy stops there, the row stays pending",
       {{"p/big", pattern(12 * MiB)}}, {},
       [](Options& o) {
         o.concurrency = 1;
         o.bandwidth_bps = 512 * 1024;  // the whole copy would take 24 s
       },
       {}, {},
       [](Runs& f) {
         ASSERT_TRUE(eventually([&f] { return f.control.progress.copied_bytes->load() > 0; }));
         f.control.pause->store(true);
       },
       "1", "paused", "p/big=pending", 1, 1, -1,
       [](Runs& f, std::int64_t, const Calls&) {
         EXPECT_TRUE(orvo::test::read_object(f.target_direct, "t/big") == "<missing>") << "the copy was finished";
         EXPECT_EQ(f.control.progress.copied_bytes->load(), 0u) << "its bytes went back off the counter";
       }},
      {"pause and a cancel: cancelled", abc, {}, [](Options& o) { o.concurrency = 1; }, {},
       [](int, const CopyContext& ctx, const Calls&) -> Step {
         ctx.control.pause->store(true);
         ctx.control.cancel->store(true);
         co_return std::nullopt;
       },
       {}, "2", "cancelled", "p/a=pending p/b=pending p/c=pending", 1, 1},
      {"a task that panics: its row stays pending, the run ends paused", abc, {},
       [](Options& o) { o.concurrency = 1; }, {},
       [](int n, const CopyContext&, const Calls&) -> Step {
         if (n == 1) throw std::runtime_error("boom");
         co_return std::nullopt;
       },
       {}, "1", "paused", "p/a=pending p/b=copied p/c=copied", 1, 3},
      {"a run on a copied job copies what is pending", abc, {}, {},
       [](Runs& f, std::int64_t id) {
         f.seed_row(id, "p/a");
         f.seed_row(id, "p/b", "copied");
         f.exec("UPDATE migrations SET listed = 1, state = 'copied'" + f.at(id));
       },
       {}, {}, "0", "copied", "p/a=copied p/b=copied", 1, 1},
      {"a run on a verified job copies what is pending", abc, {}, {},
       [](Runs& f, std::int64_t id) {
         f.seed_row(id, "p/a", "verified");
         f.seed_row(id, "p/c");
         f.exec("UPDATE migrations SET listed = 1, state = 'verified'" + f.at(id));
       },
       {}, {}, "0", "copied", "p/a=verified p/c=copied", 1, 1},
      {"a run on a cancelled job is refused, nothing written", abc, {}, {},
       [](Runs& f, std::int64_t id) { f.exec("UPDATE migrations SET state = 'cancelled'" + f.at(id)); }, {}, {},
       "任务状态是 cancelled，不能继续复制", "cancelled", "", 0, 0},
      {"a missing selected object adds no row", abc, {"p/a", "p/missing"}, {}, {}, {}, {}, "0", "copied",
       "p/a=copied", 1, 1},
      {"a selected folder lists below it, folders included", {{"p/sub/", ""}, {"p/sub/x", "x"}, {"p/sub/y/", ""}},
       {"p/sub/"}, {}, {}, {}, {}, "0", "copied", "p/sub/x=copied p/sub/y/=copied", 1, 2},
      {"exactly 200 listed objects", many(200), {}, [](Options& o) { o.concurrency = 32; }, {}, {}, {}, "0",
       "copied", "*", 1, 200, -1,
       [](Runs& f, std::int64_t id, const Calls&) {
         EXPECT_EQ(f.tally(id), "copied=200");
         EXPECT_EQ(f.column(id, "objects"), 200);
       }},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bucket pair of its own for each case.
    bucket = orvo::test::fresh_bucket(srv);
    direct = orvo::test::client_for(srv, bucket);
    proxied = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, proxy.endpoint());
    target_on(srv);
    proxy.clear_seen();
    control = RunControl();
    std::vector<std::string> keys;
    for (const auto& [k, body] : c.objects) {
      if (k.ends_with('/')) {
        keys.push_back(k);
      } else {
        orvo::test::put_object(direct, k, body);
      }
    }
    ASSERT_EQ(orvo::test::write_keys(direct, keys), "");
    Options options;
    options.conflict = ConflictPolicy::overwrite;
    if (c.options) c.options(options);
    const std::int64_t id = make_job(options, c.items);
    if (c.before) c.before(*this, id);
    const std::string before = test::row_dump(s.c, id);
    auto rec = std::make_shared<Calls>();
    RunSeams seams;
    seams.process = seam(rec, c.hook);
    Result<RunOutcome> r = fail("not run");
    std::thread running([&] { r = run(id, seams); });
    if (c.during) c.during(*this);
    running.join();
    EXPECT_EQ(said(r), c.result);
    EXPECT_EQ(job_state(id), c.state);
    if (c.rows != "*") {
      EXPECT_EQ(rows(id), c.rows);
    }
    EXPECT_EQ(column(id, "listed"), c.listed);
    EXPECT_EQ(rec->calls.load(), c.calls);
    if (c.peak >= 0) {
      EXPECT_EQ(rec->peak.load(), c.peak);
    }
    if (!r && c.result.starts_with("任务状态")) {
      EXPECT_EQ(test::row_dump(s.c, id), before);
    }
    if (c.after) c.after(*this, id, *rec);
    ++i;
  }
}

// A job row in any state: three are refused before anything is written,
// every other runs what is pending.
TEST_F(Runs, AJobInAnyState) {
  orvo::test::put_object(direct, "p/a", "a");
  for (const char* state : {"draft", "previewed", "running", "paused", "blocked", "cancelled", "copied", "attention",
                            "verifying", "verify_failed", "verified", "retiring", "retired"}) {
    SCOPED_TRACE(state);
    Options options;
    options.conflict = ConflictPolicy::overwrite;  // every job copies to "t/a"
    const std::int64_t id = make_job(options);
    seed_row(id, "p/a");
    exec(std::string("UPDATE migrations SET listed = 1, state = '") + state + "'" + at(id));
    const std::string before = test::row_dump(s.c, id);
    const bool refused = std::string_view(state) == "cancelled" || std::string_view(state) == "retiring" ||
                         std::string_view(state) == "retired";
    EXPECT_EQ(said(run(id)), refused ? fmt::format("任务状态是 {}，不能继续复制", state) : "0");
    if (refused) {
      EXPECT_EQ(test::row_dump(s.c, id), before);
    } else {
      EXPECT_EQ(job_state(id), "copied");
      EXPECT_EQ(rows(id), "p/a=copied");
    }
  }
}

// The reader stops while two objects are being streamed: both tasks are
// cancelled and their uploads aborted, the run fails, the job stays running.
TEST_F(Runs, TheReaderGoneWithTasksInFlight) {
  target_on(orvo::test::moto_other());
  const std::string body = pattern(20 * MiB, 3);
  orvo::test::put_object(direct, "p/x", body);
  orvo::test::put_object(direct, "p/y", body);
  Options options;
  options.conflict = ConflictPolicy::overwrite;
  options.concurrency = 3;
  const std::int64_t id = make_job(options);
  // The parts wait at the target's proxy: both copies are mid-upload.
  target_proxy->push(Fault::Held, 100, "PUT");
  auto fetches = std::make_shared<std::atomic<int>>(0);
  RunSeams seams;
  seams.fetch = [fetches, this](db::Database db, std::int64_t job, std::shared_ptr<const StartedIds> started)
      -> boost::asio::awaitable<Result<std::optional<MigrationObject>>> {
    if (++*fetches == 3) {
      // A part of each object is on its way (an upload whose creation is
      // still unanswered when the task goes could not be aborted).
      auto both = [this] {
        bool x = false, y = false;
        for (const auto& seen : target_proxy->seen()) {
          if (seen.method != "PUT") continue;
          x = x || seen.target.find("/t/x?") != std::string::npos;
          y = y || seen.target.find("/t/y?") != std::string::npos;
        }
        return x && y;
      };
      auto waiting = until(both);
      co_await std::move(waiting);
      co_return fail("database reader stopped");
    }
    auto reply = db_jobs::migration_next_unstarted(db, job, std::move(started));
    auto answer = reply.result();
    co_return co_await std::move(answer);
  };
  Result<RunOutcome> r = fail("not run");
  std::thread running([&] { r = run(id, seams); });
  running.join();
  target_proxy->release_held();
  EXPECT_EQ(said(r), "database reader stopped");
  EXPECT_EQ(job_state(id), "running");
  EXPECT_EQ(rows(id), "p/x=pending p/y=pending");
  EXPECT_TRUE(eventually([&] { return test::unfinished_uploads(*target_server, target_bucket).empty(); }))
      << test::unfinished_uploads(*target_server, target_bucket);
  EXPECT_TRUE(eventually([&] { return scalar(s.c, "SELECT COUNT(*) FROM multipart_uploads") == 0; }));
}

// Dropping the runner's task cancels the copy tasks in flight with it.
TEST_F(Runs, DroppingTheRunCancelsItsTasks) {
  for (const char* k : {"p/a", "p/b"}) orvo::test::put_object(direct, k, k);
  Options options;
  options.concurrency = 2;
  const std::int64_t id = make_job(options);
  auto rec = std::make_shared<Calls>();
  auto ended = std::make_shared<std::atomic<int>>(0);
  RunSeams seams;
  seams.process = [rec, ended](MigrationObject, CopyContext) -> boost::asio::awaitable<CopyOutcome> {
    ++rec->calls;
    struct Count {
      std::shared_ptr<std::atomic<int>> n;
      ~Count() { ++*n; }
    } count{ended};
    co_await runtime::sleep_for(std::chrono::hours(1));
    co_return CopyOutcome::Copied;
  };
  {
    RunStores st = stores();
    RunControl c = control;
    db::Database d = s.db;
    auto task = runtime::spawn([=]() { return run_job(st, d, c, id, seams); });
    ASSERT_TRUE(eventually([&] { return rec->calls.load() == 2; }));
  }
  EXPECT_TRUE(eventually([&] { return ended->load() == 2; })) << "the copy tasks were not cancelled";
  EXPECT_EQ(job_state(id), "running");
  EXPECT_EQ(rows(id), "p/a=pending p/b=pending");
}

// CRC-32C bit by bit (Castagnoli, reflected), and its checksum text: the
// test's own reckoning, apart from the library's.
std::string crc32c_text(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82f63b78u & (0u - (crc & 1u)));
  }
  crc ^= 0xffffffffu;
  const unsigned char be[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                               static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "crc32c:";
  const std::uint32_t v = (be[0] << 16) | (be[1] << 8) | be[2];
  out += kB64[(v >> 18) & 63];
  out += kB64[(v >> 12) & 63];
  out += kB64[(v >> 6) & 63];
  out += kB64[v & 63];
  const std::uint32_t w = be[3] << 16;
  out += kB64[(w >> 18) & 63];
  out += kB64[(w >> 12) & 63];
  out += "==";
  return out;
}

// About 300 objects of every awkward kind, a body per key ("" for markers).
std::vector<std::pair<std::string, std::string>> awkward_objects() {
  std::vector<std::pair<std::string, std::string>> o = {
      {"p/empty", ""},
      {"p/one", "x"},
      {"p/big", pattern(20 * MiB, 9)},
      {"p/with spaces/a file.txt", "spaces"},
      {"p/中文/文件.txt", "非 ASCII"},
      {"p/a//b", "double slash"},
      {"p/folder/", ""},
      {"p/folder/inner/", ""},
  };
  for (int i = 0; i < 292; ++i) {
    o.push_back({fmt::format("p/many/{:03}", i), pattern(static_cast<std::size_t>(i) * 37, i)});
  }
  return o;
}

struct EndToEnd : RunFixture {
  using RunFixture::RunFixture;
  void server_side_copy();
  void synced_after_server_side_copies();
  void copy_made_before_a_crash();
  void second_writer_races(bool with_s3rver);
  std::vector<std::pair<std::string, std::string>> objects = awkward_objects();

  void seed() {
    std::vector<std::string> markers;
    for (const auto& [k, body] : objects) {
      if (k.ends_with('/')) {
        markers.push_back(k);
      } else {
        orvo::test::put_object(direct, k, body);
      }
    }
    ASSERT_EQ(orvo::test::write_keys(direct, markers), "");
  }
  std::string checksum_of(std::int64_t id, const std::string& key) {
    auto st = s.c.prepare("SELECT coalesce(checksum, '-') FROM migration_objects WHERE job = ?1 AND key = ?2");
    EXPECT_TRUE(st);
    st->bind_all(id, key);
    EXPECT_TRUE(*st->step()) << key;
    return std::string(st->text(0));
  }
};

// "size time path" lines of `rclone lsl`, the time cut to whole seconds.
std::set<std::string> lsl(const std::map<std::string, std::optional<std::string>>& env, const std::string& where) {
  auto r = orvo::test::run({"rclone", "lsl", where}, env);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < r.out.size()) {
    auto end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    // "   size 2026-01-02 03:04:05.123456789 path"
    if (auto dot = line.find('.', line.find(':')); dot != std::string::npos) {
      line.erase(dot, line.find(' ', dot) - dot);
    }
    if (!line.empty()) out.insert(line);
    start = end + 1;
  }
  return out;
}

TEST_F(EndToEnd, StreamedFromMotoToS3rver) {
  target_on(orvo::test::s3rver());
  seed();
  const auto env = test::two_remotes(orvo::test::s3rver());
  for (const ChecksumKind kind : {ChecksumKind::crc32c, ChecksumKind::sha256}) {
    SCOPED_TRACE(checksum_text(kind));
    const std::string to = kind == ChecksumKind::crc32c ? "t/" : "u/";
    Options options;
    options.concurrency = 16;
    options.checksum = kind;
    const std::int64_t id = make_job(options, {}, "p/", to);
    EXPECT_EQ(said(run(id)), "0");
    EXPECT_EQ(job_state(id), "copied");
    EXPECT_EQ(tally(id), "copied=" + std::to_string(objects.size()));
    const std::string from = "A:" + bucket + "/p", into = "B:" + target_bucket + "/" + to.substr(0, 1);
    auto check = orvo::test::run({"rclone", "check", from, into, "--one-way", "--download"}, env);
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.err.find(" 0 differences found"), std::string::npos) << check.err;
    // The checksums as the test reckons them from the bodies: its own
    // CRC-32C, and sha256sum over files written with the bodies.
    const auto dir = orvo::test::fresh_dir("bodies");
    int n = 0;
    for (const auto& [key, body] : objects) {
      if (key.ends_with('/')) {
        EXPECT_EQ(checksum_of(id, key), "-") << key;
        continue;
      }
      if (kind == ChecksumKind::crc32c) {
        EXPECT_EQ(checksum_of(id, key), crc32c_text(body)) << key;
        continue;
      }
      const auto file = dir / std::to_string(n++);
      std::ofstream(file, std::ios::binary) << body;
      auto sum = orvo::test::run({"sha256sum", file.string()});
      EXPECT_EQ(checksum_of(id, key), "sha256:" + sum.out.substr(0, 64)) << key;
    }
    // The source's times travel with the copies (x-amz-meta-mtime). rclone
    // lists "a//b" with the time of the listing, and s3rver keeps it as
    // "a/b": that key is left out.
    auto times = [&](const std::string& where) {
      std::set<std::string> lines = lsl(env, where);
      std::erase_if(lines, [](const std::string& l) { return l.ends_with(" a//b") || l.ends_with(" a/b"); });
      return lines;
    };
    EXPECT_EQ(times(from), times(into));
    EXPECT_EQ(times(from).size(), objects.size() - 3);  // neither markers nor "a//b"
  }
}

// A streamed run of small objects under the default policy: each object's
// one read at the source stands for its stat, a target the run's listing of
// the target did not find is stat-ed only just before its copy (s3rver takes
// no create-only write), and the copies carry the source's
// headers. An object rewritten at another size after its row was listed is
// stat-ed and copied as it now is; a target already there is still checked.
TEST_F(EndToEnd, AStreamedRunReadsEachSmallObjectOnce) {
  target_on(orvo::test::s3rver());
  storage::WriteOptions opts;
  opts.content_type = "text/plain";
  opts.user_metadata = {{"color", "blue"}};
  for (const auto& [key, body] : {std::pair{"p/a", "alpha"}, std::pair{"p/b", "beta"}}) {
    auto bytes = std::make_shared<const std::string>(body);
    auto put = orvo::test::await([&]() { return direct.put(key, storage::http::Body{bytes, *bytes}, opts); });
    ASSERT_TRUE(put) << put.error().full();
  }
  orvo::test::put_object(direct, "p/c", "same");
  orvo::test::put_object(target_direct, "t/c", "same");
  const std::int64_t id = make_job();
  ASSERT_TRUE(test::on_core([db = s.db, id, src = direct]() { return list_source(db, id, src); }));
  orvo::test::put_object(direct, "p/a", "alpha, longer now");
  proxy.clear_seen();
  target_proxy->clear_seen();
  EXPECT_EQ(said(run(id)), "0");
  EXPECT_EQ(rows(id), "p/a=copied p/b=copied p/c=skipped");
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/a"), "alpha, longer now");
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/b"), "beta");
  EXPECT_EQ(scalar(s.c, "SELECT size FROM migration_objects WHERE key = 'p/a' AND job = " + std::to_string(id)), 17);
  std::size_t object_reads = 0;
  for (const auto& seen : proxy.seen()) {
    if (seen.method == "GET" && seen.target.find("list-type=") == std::string::npos) ++object_reads;
  }
  EXPECT_EQ(proxy.count("HEAD"), 1u);  // p/a, after its read found another size
  EXPECT_EQ(object_reads, 3u);         // p/a twice, p/b once
  EXPECT_EQ(target_proxy->count("HEAD"), 3u);  // t/c, and t/a and t/b before their copies
  auto head = orvo::test::await([&]() { return target_direct.head("t/b"); });
  ASSERT_TRUE(head) << head.error().full();
  EXPECT_EQ(head->content_type, "text/plain");
  EXPECT_EQ(head->user_metadata.at("color"), "blue");
  EXPECT_EQ(head->user_metadata.at(std::string(kJobMarkKey)),
            std::to_string(id) + "@" + std::to_string(column(id, "created_at")));
}

void EndToEnd::server_side_copy() {
  seed();
  with_copier();
  Options options;
  options.concurrency = 16;
  const std::int64_t id = make_job(options);
  proxy.clear_seen();
  EXPECT_EQ(said(run(id)), "0");
  EXPECT_EQ(tally(id), "copied=" + std::to_string(objects.size()));
  // Copied inside the service: no object's bytes passed through.
  for (const auto& seen : proxy.seen()) {
    if (seen.target.find("list-type=") == std::string::npos) {
      EXPECT_NE(seen.method, "GET") << seen.target;
    }
  }
  EXPECT_EQ(scalar(s.c, "SELECT COUNT(*) FROM migration_objects WHERE checksum IS NOT NULL"), 0);
  for (const auto& [key, body] : objects) {
    const Entry e = orvo::test::stat_entry(direct, key);
    EXPECT_EQ(text(s.c, "SELECT coalesce(source_etag, '-') FROM migration_objects WHERE key = '" + key + "'"),
              storage::strip_etag_quotes(*e.etag))
        << key;
    if (!key.ends_with('/')) {
      EXPECT_TRUE(orvo::test::read_object(target_direct, "t/" + key.substr(2)) == body) << key;
    }
  }
}

TEST_F(EndToEnd, ServerSideOnOneMoto) { server_side_copy(); }

// Rows wait for a copy slot with their source stat already made. A pause
// drops those not started: they stay pending, and the next run copies each
// remaining object with one stat and one copy, never a second stat.
TEST_F(EndToEnd, RowsReadAheadOfAPauseStayPending) {
  constexpr int kObjects = 24;
  for (int i = 0; i < kObjects; ++i) orvo::test::put_object(direct, fmt::format("p/k{:02}", i), pattern(100, i));
  with_copier();
  Options options;
  options.concurrency = 2;
  const std::int64_t id = make_job(options);
  proxy.set_delay(std::chrono::milliseconds(20));
  std::thread pauser([this] {
    EXPECT_TRUE(eventually([&] { return control.progress.copied_objects->load() >= 3; }));
    control.pause->store(true);
  });
  const auto first = run(id);
  pauser.join();
  ASSERT_EQ(said(first), "1");
  EXPECT_EQ(job_state(id), "paused");
  const std::int64_t left =
      scalar(s.c, "SELECT COUNT(*) FROM migration_objects WHERE state = 'pending' AND job = " + std::to_string(id));
  EXPECT_GT(left, 0);
  EXPECT_EQ(
      scalar(s.c, "SELECT COUNT(*) FROM migration_objects WHERE state = 'copied' AND job = " + std::to_string(id)),
      kObjects - left);

  control.pause->store(false);
  proxy.set_delay(std::chrono::milliseconds(0));
  proxy.clear_seen();
  EXPECT_EQ(said(run(id)), "0");
  EXPECT_EQ(tally(id), fmt::format("copied={}", kObjects));
  EXPECT_EQ(proxy.count("HEAD"), static_cast<std::size_t>(left));
  EXPECT_EQ(proxy.count("PUT"), static_cast<std::size_t>(left));
  for (int i = 0; i < kObjects; ++i) {
    EXPECT_EQ(orvo::test::read_object(target_direct, fmt::format("t/k{:02}", i)), pattern(100, i)) << i;
  }
}

// The run reads its job's row (at its start, once marked running, after
// its first listing, at its end) without the credential store, whose keys
// went into the clients it was given: with the job's entries gone, the run
// still copies and ends "copied".
TEST_F(EndToEnd, TheRunAsksTheCredentialStoreNothing) {
  orvo::test::put_object(direct, "p/a", "aaaa");
  orvo::test::put_object(direct, "p/b", "bbbb");
  const std::int64_t id = make_job();
  for (const Side side : {Side::source, Side::target}) {
    ASSERT_TRUE(platform::secrets::remove(paths::config_dir().string(), job_key_entry(id, side)));
  }
  EXPECT_EQ(said(run(id)), "0");
  EXPECT_EQ(job_state(id), "copied");
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/a"), "aaaa");
  EXPECT_EQ(orvo::test::read_object(target_direct, "t/b"), "bbbb");
}

// A job on the run's RGW: copied inside the gateway, and streamed from it
// to moto, each checked by rclone.
struct EndToEndOnRgw : EndToEnd {
  EndToEndOnRgw() : EndToEnd(orvo::test::rgw()) {}
};

TEST_F(EndToEndOnRgw, ServerSideWithinRgw) {
  server_side_copy();
  const auto env = test::two_remotes(srv, &srv);
  auto check = orvo::test::run({"rclone", "check", "A:" + bucket + "/p", "B:" + target_bucket + "/t", "--one-way"}, env);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.err.find(" 0 differences found"), std::string::npos) << check.err;
}

TEST_F(EndToEndOnRgw, StreamedFromRgwToMoto) {
  target_on(orvo::test::moto());
  seed();
  Options options;
  options.concurrency = 16;
  options.checksum = ChecksumKind::crc32c;
  const std::int64_t id = make_job(options);
  EXPECT_EQ(said(run(id)), "0");
  EXPECT_EQ(job_state(id), "copied");
  EXPECT_EQ(tally(id), "copied=" + std::to_string(objects.size()));
  const auto env = test::two_remotes(orvo::test::moto(), &srv);
  auto check = orvo::test::run(
      {"rclone", "check", "A:" + bucket + "/p", "B:" + target_bucket + "/t", "--one-way", "--download"}, env);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_NE(check.err.find(" 0 differences found"), std::string::npos) << check.err;
}

// Two objects copied server-side, then rewritten at the source: the next
// pass (re-listing, run) updates both targets under every policy, the job
// knowing its own copies by the target ETag it recorded.
void EndToEnd::synced_after_server_side_copies() {
  for (ConflictPolicy policy : {ConflictPolicy::skip_if_match, ConflictPolicy::stop, ConflictPolicy::overwrite}) {
    SCOPED_TRACE(std::string(conflict_text(policy)));
    bucket = orvo::test::fresh_bucket(srv);
    direct = orvo::test::client_for(srv, bucket);
    proxied = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, proxy.endpoint());
    target_on(srv);
    with_copier();
    orvo::test::put_object(direct, "p/a", "first a");
    orvo::test::put_object(direct, "p/b", "first b");
    Options options;
    options.conflict = policy;
    const std::int64_t id = make_job(options);
    ASSERT_EQ(said(run(id)), "0");
    ASSERT_EQ(tally(id), "copied=2");
    EXPECT_EQ(scalar(s.c, "SELECT COUNT(*) FROM migration_objects WHERE checksum IS NULL AND target_etag IS NOT NULL "
                          "AND job = " + std::to_string(id)),
              2);
    orvo::test::put_object(direct, "p/a", "second a");  // another size
    orvo::test::put_object(direct, "p/b", "second b");
    auto marked = test::on_core([db = s.db, id, src = direct]() { return list_source(db, id, src); });
    ASSERT_TRUE(marked) << marked.error().full();
    EXPECT_EQ(*marked, 2u);
    EXPECT_EQ(said(run(id)), "0");
    EXPECT_EQ(job_state(id), "copied");
    EXPECT_EQ(rows(id), "p/a=copied p/b=copied");
    EXPECT_EQ(orvo::test::read_object(target_direct, "t/a"), "second a");
    EXPECT_EQ(orvo::test::read_object(target_direct, "t/b"), "second b");
  }
}

// A copy made just before a crash, never recorded: under "stop" the next
// run takes the target carrying the job's mark for its own copy instead of
// stopping at it. Every copy carries the mark: inside one bucket, to
// another bucket server-side, and streamed to another server.
void EndToEnd::copy_made_before_a_crash() {
  enum class Where { OneBucket, OtherBucket, OtherServer };
  for (Where where : {Where::OneBucket, Where::OtherBucket, Where::OtherServer}) {
    SCOPED_TRACE(static_cast<int>(where));
    bucket = orvo::test::fresh_bucket(srv);
    direct = orvo::test::client_for(srv, bucket);
    proxied = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, proxy.endpoint());
    orvo::test::put_object(direct, "p/a", "body a");
    orvo::test::put_object(direct, "p/b", "body b");
    copier.reset();
    if (where == Where::OneBucket) {
      target = proxied;
      target_bucket = bucket;
      target_direct = direct;
      target_server = &srv;
      with_copier();
    } else if (where == Where::OtherBucket) {
      target_on(srv);
      with_copier();
    } else {
      target_on(orvo::test::s3rver());
    }
    Options options;
    options.conflict = ConflictPolicy::stop;
    const std::int64_t id = make_job(options, {}, "p/", "q/");
    ASSERT_EQ(said(run(id)), "0");
    auto head = orvo::test::await([&]() { return target_direct.head("q/a"); });
    ASSERT_TRUE(head) << head.error().full();
    EXPECT_EQ(head->user_metadata.at(std::string(kJobMarkKey)),
              std::to_string(id) + "@" + std::to_string(column(id, "created_at")));
    // As a crash between the copy and its record leaves the rows.
    exec("UPDATE migration_objects SET state = 'pending', target_etag = NULL, checksum = NULL WHERE job = " +
         std::to_string(id));
    EXPECT_EQ(said(run(id)), "0");
    EXPECT_EQ(rows(id), "p/a=copied p/b=copied");
    // A target the job did not write still stops the run.
    orvo::test::put_object(target_direct, "q/c", "someone else's");
    orvo::test::put_object(direct, "p/c", "body c");
    ASSERT_TRUE(test::on_core([db = s.db, id, src = direct]() { return list_source(db, id, src); }));
    EXPECT_EQ(said(run(id)), "4");
    EXPECT_EQ(orvo::test::read_object(target_direct, "q/c"), "someone else's");
  }
}

std::string rclone_cat(const orvo::test::S3Server& server, const std::string& bucket, const std::string& key) {
  auto r = orvo::test::run({"rclone", "cat", "B:" + bucket + "/" + key}, test::two_remotes(server));
  return r.exit_code == 0 ? r.out : "rclone cat failed: " + r.err;
}

// Another client writes a target after the run listed the target and
// before its copy: under "overwrite" the copy replaces it; the two other
// policies keep the writer's bytes and report the row as a conflict.
// Server-side, streamed inside one service, and streamed to another.
void EndToEnd::second_writer_races(bool with_s3rver) {
  enum class Where { ServerSide, Streamed, ToS3rver };
  std::vector<Where> paths = {Where::ServerSide, Where::Streamed};
  if (with_s3rver) paths.push_back(Where::ToS3rver);
  struct Case {
    ConflictPolicy policy;
    const char* result;
    const char* row;
    bool writer_kept;
  };
  const Case cases[] = {
      {ConflictPolicy::overwrite, "0", "p/b=copied", false},
      {ConflictPolicy::skip_if_match, "0", "p/b=failed:冲突：目标已存在且内容不同", true},
      {ConflictPolicy::stop, "4", "p/b=failed:冲突：目标已存在", true},
  };
  for (Where where : paths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("path {} policy {}", static_cast<int>(where), static_cast<int>(c.policy)));
      bucket = orvo::test::fresh_bucket(srv);
      direct = orvo::test::client_for(srv, bucket);
      proxied = orvo::test::client_for(srv, bucket, orvo::test::fast_policy(), false, proxy.endpoint());
      for (const char* k : {"p/a", "p/b", "p/c"}) orvo::test::put_object(direct, k, std::string("source ") + k);
      copier.reset();
      target_on(where == Where::ToS3rver ? orvo::test::s3rver() : srv);
      if (where == Where::ServerSide) with_copier();
      Options options;
      options.conflict = c.policy;
      options.concurrency = 1;
      const std::int64_t id = make_job(options, {}, "p/", "q/");
      RunSeams seams;
      seams.process = [writer = target_direct](MigrationObject row, CopyContext ctx) -> boost::asio::awaitable<CopyOutcome> {
        if (row.key == "p/b") {
          auto body = std::make_shared<const std::string>("the writer's bytes");
          auto writing = writer.put("q/b", storage::http::Body{body, *body});
          auto written = co_await std::move(writing);
          EXPECT_TRUE(written) << written.error().full();
        }
        auto copying = process_object(std::move(row), std::move(ctx));
        co_return co_await std::move(copying);
      };
      EXPECT_EQ(said(run(id, seams)), c.result);
      const std::string rows_now = rows(id);
      EXPECT_NE(rows_now.find(c.row), std::string::npos) << rows_now;
      EXPECT_EQ(rclone_cat(*target_server, target_bucket, "q/b"), c.writer_kept ? "the writer's bytes" : "source p/b");
      EXPECT_EQ(rclone_cat(*target_server, target_bucket, "q/a"), "source p/a");
    }
  }
}

TEST_F(EndToEnd, ASecondWriterRacingTheRunIsKeptUnlessOverwriting) { second_writer_races(true); }
TEST_F(EndToEndOnRgw, ASecondWriterRacingTheRunIsKeptUnlessOverwriting) { second_writer_races(false); }
TEST_F(EndToEnd, AChangedObjectIsSyncedAgainAfterAServerSideCopy) { synced_after_server_side_copies(); }
TEST_F(EndToEndOnRgw, AChangedObjectIsSyncedAgainAfterAServerSideCopy) { synced_after_server_side_copies(); }
TEST_F(EndToEnd, ACopyMadeBeforeACrashIsTheJobsOwn) { copy_made_before_a_crash(); }
TEST_F(EndToEndOnRgw, ACopyMadeBeforeACrashIsTheJobsOwn) { copy_made_before_a_crash(); }

}  // namespace
}  // namespace orvo::migrate
