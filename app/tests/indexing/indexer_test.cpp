// The desktop indexer against moto and a real metadata database file: the
// attach, the status read, runs, totals and their events to the browser,
// the refresh and retry timers (manual), and the indexer's release.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/search.h"
#include "indexing/indexer.h"
#include "log/log.h"
#include "paths/paths.h"
#include "platform/clock.h"
#include "profiles/profiles.h"
#include "store/index_jobs.h"
#include "store/index_run.h"
#include "store/rows.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace/agent_config.h"

namespace orvo::indexing {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

// The odd keys matter as much as the bulk: "a//b" puts a folder with an empty name inside a/, the
// Chinese key brings multi-byte names, and top.txt sits at the root. A change here must be carried
// over to kObjects and to the 180 files expected under docs/.
std::vector<std::string> bucket_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 120; ++i) keys.push_back("docs/a/k" + std::to_string(i));
  for (int i = 0; i < 60; ++i) keys.push_back("docs/b/k" + std::to_string(i));
  keys.push_back("a//b");
  keys.push_back("名字/文件.txt");
  keys.push_back("top.txt");
  return keys;
}
// 183 objects and six folders (docs/, docs/a/, docs/b/, a/, a//, 名字/).
constexpr std::int64_t kObjects = 189;

// IndexerState needs a client to be constructed, but the test only sets fields and formats them;
// it starts no run.
TEST(IndexerStatusLine, ByRunState) {
  storage::ClientConfig config;
  config.bucket = "b";
  config.endpoint = "http://127.0.0.1:9";
  auto client = storage::StorageClient::create(config);
  ASSERT_TRUE(client);
  IndexerState s(*client);
  s.objects = 1200;
  struct Case {
    RunState state;
    std::optional<std::int64_t> indexed_at;
    std::string text;
  };
  // The cases are judged at time 10'000, so indexed_at = 10'000 - 7200 = 2800 is 7200 s old and
  // reads as 2 hours. Only the idle line shows an age. The 9000 of the running state and the 7 of
  // the failed one appear nowhere in the text.
  const std::vector<Case> cases = {
      {RunIdle{}, std::nullopt, "索引 1200 项"},
      {RunIdle{}, 10'000 - 7200, "索引 1200 项 · 2 小时前"},
      {RunRunning{35, 2, 9000}, 1, "索引中 35 项 · 2 分片"},
      {RunPaused{35}, 1, "索引暂停 35 项"},
      {RunFailed{"listing failed: 503", 7}, 1, "索引失败，稍后重试：listing failed: 503"},
  };
  // The same state serves each case and keeps objects at 1200, so a running or paused line that
  // read the stored total instead of its own 35 would fail.
  for (const auto& c : cases) {
    s.state = c.state;
    s.indexed_at = c.indexed_at;
    EXPECT_EQ(status_line(s, 10'000), c.text);
  }
}

struct IndexerTest : test::BucketFixture {
  db::Database db = test::process_database();
  std::string key = "identity\n" + bucket;

  // GoogleTest's fatal ASSERT macros cannot be used in a constructor, so a failed upload is
  // reported with EXPECT and the test body still runs.
  IndexerTest() {
    test::qt_app();
    EXPECT_EQ(test::write_keys(direct, bucket_keys()), "");
  }
  // Blocks until the database answers. The id belongs to the key, so a test and the browser that
  // use the same key work on the same rows.
  std::int64_t ns_of(const std::string& k) {
    auto id = db_jobs::namespace_id(db, k).wait();
    EXPECT_TRUE(id) << id.error().full();
    return *id;
  }
  // An idle state alone does not prove that a run has finished. The loaded status and a set
  // indexed_at rule out an indexer that has not started yet.
  static bool idle_indexed(const Indexer& x) {
    return x.state.status_loaded && std::holds_alternative<RunIdle>(x.state.state) && x.state.indexed_at;
  }
};

// Records the events of an indexer.
struct Events {
  // Declared before the subscription, so it exists before the first event can arrive and outlives
  // the callback that writes to it.
  std::vector<IndexerEvent> seen;
  ui::Subscription sub;
  // The callback captures this, so an Events object must stay where it was built: a copy or move
  // would leave the callback writing to the old one.
  explicit Events(Indexer& x) : sub(x.subscribe([this](const IndexerEvent& e) { seen.push_back(e); })) {}
  int count(IndexerEvent e) const { return static_cast<int>(std::count(seen.begin(), seen.end(), e)); }
};

TEST_F(IndexerTest, AttachRunsTheFirstIndexThenReloadsListingAndSizes) {
  auto b = browser::Browser::create(direct, browser::shared_text("t"), key);
  Events events(*b->indexer);
  // Seeds a cached listing for a folder the bucket does not have. No reload of the root can bring
  // it back, so its absence later shows that the cache was emptied.
  b->listing.cache.insert("elsewhere/", browser::data::rows_from_cached({}));
  ui::update(*b, [](browser::Browser& x) { browser::data::load_listing(x); });
  browser::data::attach_index(ui::WeakHandle<browser::Browser>(b), key);

  // The event triggers a reload of the listing, so waiting for the event alone would let the cache
  // checks below run before the root is back.
  ASSERT_TRUE(pump_until([&] { return events.count(IndexerEvent::IndexChanged) == 1 && !b->listing.loading; }));
  EXPECT_TRUE(b->namespace_id);
  EXPECT_EQ(*b->namespace_id, ns_of(key));
  EXPECT_TRUE(idle_indexed(*b->indexer));
  EXPECT_EQ(b->indexer->state.objects, kObjects);
  // The change emptied the cache; the reload put the root back alone.
  EXPECT_FALSE(b->listing.cache.contains("elsewhere/"));
  EXPECT_TRUE(b->listing.cache.contains(""));

  // A browser that opens on a fresh index with inexact totals rebuilds them
  // and reloads its folder sizes, with no run.
  test::exec_on_writer("UPDATE namespaces SET totals_exact = 0 WHERE id = " + std::to_string(ns_of(key)));
  // The second browser uses the same key and so finds the index the first one has just built. It
  // is far from six hours old, which leaves only the totals to repair.
  auto c = browser::Browser::create(direct, browser::shared_text("t"), key);
  Events later(*c->indexer);
  browser::data::attach_index(ui::WeakHandle<browser::Browser>(c), key);
  // The sizes read after the listing ends, once the rebuild is through.
  ASSERT_TRUE(pump_until([&] {
    return later.count(IndexerEvent::TotalsChanged) == 1 && !c->listing.loading && c->folder_model.sizes_exact &&
           c->folder_model.folder_sizes->contains("docs/");
  }));
  EXPECT_TRUE(std::holds_alternative<RunIdle>(c->indexer->state.state));
  EXPECT_TRUE(c->indexer->state.totals_exact);
  EXPECT_EQ(later.count(IndexerEvent::IndexChanged), 0);
  // Folder sizes count files only: 120 under docs/a/ plus 60 under docs/b/. The two subfolders are
  // part of kObjects but not of this number.
  EXPECT_EQ(c->folder_model.folder_sizes->at("docs/").files, 180);
  // New totals reload the sizes alone: no listing load.
  const auto asked = c->folder_model.sizes_requested;
  const auto loads = c->listing.generation;
  // The event is emitted by hand and the checks follow without pumping, so the browser must have
  // reacted by the time the update returns.
  ui::update(*c->indexer, [](Indexer& x) { x.emit(IndexerEvent::TotalsChanged); });
  EXPECT_EQ(c->folder_model.sizes_requested, asked + 1);
  EXPECT_EQ(c->listing.generation, loads);
}

TEST_F(IndexerTest, AnUnfinishedRunIsResumed) {
  const std::int64_t ns = ns_of(key);
  // Records a run as begun without doing any of its work, the state left behind when a run is cut
  // short.
  auto begun = store::begin_index_run_job(db, ns, 1000).wait();
  ASSERT_TRUE(begun) << begun.error().full();
  auto x = Indexer::create(direct);
  bool saw_unfinished = false;
  // The unfinished run is visible only for a while, and the wait below ends after it has been
  // completed. The observer samples the state at each notification, and |= keeps a single
  // sighting.
  auto watch = x->observe([&] { saw_unfinished |= x->state.unfinished_run.has_value(); });
  ui::update(*x, [&](Indexer& y) { y.attach(db, ns); });
  ASSERT_TRUE(pump_until([&] { return idle_indexed(*x); }));
  EXPECT_TRUE(saw_unfinished);
  EXPECT_EQ(x->state.objects, kObjects);
  auto status = db_jobs::index_status(db, ns).wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->run);
}

TEST_F(IndexerTest, RefreshComesWhenTheIndexTurnsSixHoursOld) {
  const std::int64_t ns = ns_of(key);
  {
    // The first indexer builds the index on real timers and is released at the end of the block,
    // before manual timers take over, so it adds no timer of its own to the count of time below.
    auto first = Indexer::create(direct);
    ui::update(*first, [&](Indexer& y) { y.attach(db, ns); });
    ASSERT_TRUE(pump_until([&] { return idle_indexed(*first); }));
  }
  auto status = db_jobs::index_status(db, ns).wait();
  ASSERT_TRUE(status && status->indexed_at);
  const std::int64_t then = *status->indexed_at;

  ui::ScopedManualTimers timers;
  auto x = Indexer::create(direct);
  // Pins the clock to the moment of indexing, which makes the age exactly zero. It has to be set
  // before attach, because the wait for the refresh follows from the status read that attach
  // starts.
  x->state.clock = [then] { return then; };
  ui::update(*x, [&](Indexer& y) { y.attach(db, ns); });
  ASSERT_TRUE(pump_until([&] { return x->state.status_loaded; }));
  // Six hours are 21'600 s: after 21'599 s the indexer must still be idle, and one more second
  // starts the run.
  timers.advance(21'599s);
  EXPECT_TRUE(std::holds_alternative<RunIdle>(x->state.state));
  timers.advance(1s);
  EXPECT_TRUE(std::holds_alternative<RunRunning>(x->state.state));
  ASSERT_TRUE(pump_until([&] { return std::holds_alternative<RunIdle>(x->state.state); }));
}

TEST_F(IndexerTest, ReleaseCancelsTheRunAndStopsThePoll) {
  ui::ScopedManualTimers timers;
  auto x = Indexer::create(direct);
  ui::update(*x, [&](Indexer& y) { y.attach(db, ns_of(key)); });
  ASSERT_TRUE(pump_until([&] { return std::holds_alternative<RunRunning>(x->state.state); }));
  // Takes a copy of the shared flag while the indexer still exists; x->state cannot be read after
  // the reset.
  CancelFlag cancel = x->state.cancel;
  EXPECT_EQ(timers.active(), 1u);  // the progress poll
  x.reset();
  EXPECT_TRUE(cancel->load());
  EXPECT_EQ(timers.active(), 0u);
}

TEST_F(IndexerTest, AnOutcomeLostOrSupersededIsHandled) {
  ui::ScopedManualTimers timers;
  auto x = Indexer::create(direct);
  const std::int64_t ns = ns_of(key);
  // A run whose task ended without an outcome, after 42 objects.
  auto lost = runtime::oneshot<RunOutcome>();
  auto stale = runtime::oneshot<RunOutcome>();
  ui::update(*x, [&](Indexer& y) {
    y.state.database = db;
    y.state.ns = ns;
    // Takes the state through a normal start but drops the StartRun command, so no real task is
    // spawned. The remaining commands are applied, and the test holds the sending end of the
    // channel in place of the task.
    Commands started = y.state.start_run();
    std::erase_if(started, [](const IndexerCommand& c) { return std::holds_alternative<StartRun>(c); });
    y.apply(std::move(started));
    // The failure has to report this count, which it can only take from the shared progress, since
    // no outcome ever arrives.
    y.state.progress->objects = 42;
    y.watch_run(SpawnedRun{std::move(lost.second), y.state.run_id});
  });
  { auto gone = std::move(lost.first); }
  ASSERT_TRUE(pump_until([&] { return std::holds_alternative<RunFailed>(x->state.state); }));
  EXPECT_EQ(x->state.state, RunState(RunFailed{std::string(kRunEndedAbnormally), 42}));
  timers.advance(200ms);
  EXPECT_EQ(timers.active(), 1u);  // the poll stopped; the retry waits

  // An outcome of an older run changes nothing.
  ui::update(*x, [&](Indexer& y) { y.watch_run(SpawnedRun{std::move(stale.second), y.state.run_id - 1}); });
  // Accepted, this outcome would turn the failed state into a finished run. Its run id is one
  // behind the current one, so it must be dropped.
  stale.first.send(Completed{1, 1, true});
  QApplication::processEvents();
  // There is no condition to wait for when nothing should happen, so the event loop simply runs
  // for 50 ms to give a wrong change time to show.
  pump_until([] { return false; }, 50ms);
  EXPECT_TRUE(std::holds_alternative<RunFailed>(x->state.state));

  // The retry 2 s after the failure starts a real run, which completes.
  timers.advance(1799ms);
  // 200 ms passed earlier and 1799 ms now, 1999 ms in total, so the 2 s retry must not have fired.
  // The next millisecond completes it.
  EXPECT_TRUE(std::holds_alternative<RunFailed>(x->state.state));
  timers.advance(1ms);
  EXPECT_TRUE(std::holds_alternative<RunRunning>(x->state.state));
  ASSERT_TRUE(pump_until([&] { return std::holds_alternative<RunIdle>(x->state.state) && x->state.indexed_at; }));
  EXPECT_EQ(x->state.objects, kObjects);
}

TEST_F(IndexerTest, AFailedRunIsShownAndRetriedWithGrowingWaits) {
  // Enough refusals to outlast the test: the first run and each retry meet a 403.
  proxy.push(test::FaultProxy::Fault::Status403, 100'000);
  ui::ScopedManualTimers timers;
  auto x = Indexer::create(proxied);
  auto failed = [&] { return std::holds_alternative<RunFailed>(x->state.state); };
  ui::update(*x, [&](Indexer& y) { y.attach(db, ns_of(key)); });
  ASSERT_TRUE(pump_until(failed));
  EXPECT_TRUE(status_line(x->state, 0).starts_with("索引失败，稍后重试：")) << status_line(x->state, 0);
  // The wait doubles after each failure. Stopping 1 ms short and then stepping over the limit pins
  // each wait from both sides. The first failure and four retries give the five counted at the
  // end.
  for (int wait : {2, 4, 8, 16}) {
    SCOPED_TRACE(wait);
    timers.advance(std::chrono::seconds(wait) - 1ms);
    EXPECT_TRUE(failed());
    timers.advance(1ms);
    EXPECT_TRUE(std::holds_alternative<RunRunning>(x->state.state));
    ASSERT_TRUE(pump_until(failed));
  }
  EXPECT_EQ(x->state.failures, 5u);
}

// A recorded unfinished run keeps every rebuild inexact, so the totals
// task waits and tries again with doubling delays.
TEST_F(IndexerTest, InexactTotalsAreRetriedWithDoublingWaits) {
  const std::int64_t ns = ns_of(key);
  auto begun = store::begin_index_run_job(db, ns, 1000).wait();
  ASSERT_TRUE(begun) << begun.error().full();
  ui::ScopedManualTimers timers;
  auto x = Indexer::create(direct);
  Events events(*x);
  auto pass_ends = [&](int n) { return pump_until([&] { return events.count(IndexerEvent::TotalsChanged) == n; }); };
  ui::update(*x, [&](Indexer& y) {
    // Sets the database and namespace directly instead of calling attach, which would resume the
    // recorded run, complete it and so remove the reason for inexact totals.
    y.state.database = db;
    y.state.ns = ns;
    y.apply(y.state.request_totals());
  });
  ASSERT_TRUE(pass_ends(1));
  EXPECT_FALSE(x->state.totals_exact);
  int passes = 1;
  // Doubling gives 30, 60, 120, 240 and 480; the next would be 960 and is cut to 600. The second
  // 600 shows that the cap holds.
  for (int wait : {30, 60, 120, 240, 480, 600, 600}) {
    SCOPED_TRACE(wait);
    timers.advance(std::chrono::seconds(wait - 1));
    // Gives a pass that started a second too early 20 ms to end and be counted.
    pump_until([] { return false; }, 20ms);
    EXPECT_EQ(events.count(IndexerEvent::TotalsChanged), passes);
    timers.advance(1s);
    ASSERT_TRUE(pass_ends(++passes));
  }
  EXPECT_EQ(x->state.retry_delay, kMaxTotalsDelay);

  // A new request starts over at 30 s; the task it replaced says nothing more.
  ui::update(*x, [](Indexer& y) { y.apply(y.state.request_totals()); });
  ASSERT_TRUE(pass_ends(++passes));
  // The field holds the wait after the one now pending: the new request waits 30 s, and 60 s comes
  // next.
  EXPECT_EQ(x->state.retry_delay, 60s);
  // 600 s covers both the 30 s wait of the new task and the 600 s wait of the one it replaced.
  // Exactly one more pass may follow, which shows that the old task is gone.
  timers.advance(600s);
  ASSERT_TRUE(pass_ends(++passes));
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(events.count(IndexerEvent::TotalsChanged), passes);

  // While a run goes, a pass ends without a wait and the delay stays.
  ui::update(*x, [](Indexer& y) {
    y.apply(y.state.request_totals());
    // Set in the same update as the request, so the pass already finds a run in progress when it
    // ends.
    y.state.state = RunRunning{};
  });
  ASSERT_TRUE(pass_ends(++passes));
  EXPECT_EQ(x->state.retry_delay, 30s);
  EXPECT_EQ(timers.active(), 0u);

  // A step that fails is logged, counts as inexact and is retried.
  std::vector<std::string> warned;
  // The log sink may be called from another thread than the test's, so the list of warnings is
  // locked while it is written.
  std::mutex mu;
  log::install(
      [&](const log::Record& r) {
        std::lock_guard lock(mu);
        warned.push_back(std::string(r.target) + " " + std::string(r.text));
      },
      log::LevelFilter::Warn);
  // A temporary trigger belongs to the connection that creates it, here the writer's, and
  // RAISE(ABORT) fails the insert with the given text, which the log line must carry.
  test::exec_on_writer("CREATE TEMP TRIGGER refuse_totals BEFORE INSERT ON totals_rebuild "
                       "BEGIN SELECT RAISE(ABORT, 'totals refused'); END");
  ui::update(*x, [](Indexer& y) {
    y.state.state = RunIdle{};
    y.apply(y.state.request_totals());
  });
  // The result is kept and asserted only after the sink and the trigger are removed. An early
  // return would leave a sink that refers to dead locals and a trigger on a database that other
  // tests share.
  const bool failed = pass_ends(++passes);
  log::install(nullptr, log::LevelFilter::Off);
  test::exec_on_writer("DROP TRIGGER temp.refuse_totals");
  ASSERT_TRUE(failed);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("orvo_next::indexer folder totals were not rebuilt: ")) << warned[0];
  EXPECT_NE(warned[0].find("totals refused"), std::string::npos) << warned[0];
  EXPECT_FALSE(x->state.totals_exact);
  EXPECT_EQ(x->state.retry_delay, 60s);
  EXPECT_EQ(timers.active(), 1u);
}

TEST_F(IndexerTest, AFailedNamespaceLookupLeavesALiveBrowser) {
  test::exec_on_writer("CREATE TEMP TRIGGER refuse_namespaces BEFORE INSERT ON namespaces "
                 "BEGIN SELECT RAISE(ABORT, 'namespaces refused'); END");
  auto b = browser::Browser::create(direct, browser::shared_text("t"), key);
  ui::update(*b, [](browser::Browser& x) { browser::data::load_listing(x); });
  // The listing's end writes its own status: let it come first.
  ASSERT_TRUE(pump_until([&] { return !b->listing.loading; }));
  browser::data::attach_index(ui::WeakHandle<browser::Browser>(b), key);
  // Kept in a variable so that the trigger is dropped even when the wait fails.
  const bool shown = pump_until([&] { return b->status.text->starts_with(browser::kIndexUnavailable); });
  test::exec_on_writer("DROP TRIGGER temp.refuse_namespaces");
  ASSERT_TRUE(shown) << *b->status.text;
  EXPECT_NE(b->status.text->find("namespaces refused"), std::string::npos) << *b->status.text;
  EXPECT_FALSE(b->namespace_id);
  EXPECT_EQ(b->folder_model.rows->size(), 4u);  // a/, docs/, 名字/, top.txt: listed live
  EXPECT_FALSE(b->indexer->state.status_loaded);
  // Search needs the namespace id that was never obtained, so opening it only replaces the status
  // text.
  ui::update(*b, [](browser::Browser& x) { browser::open_search(browser::Searcher(x)); });
  EXPECT_EQ(*b->status.text, browser::kIndexNotReady);
}

// The browser's indexer expires the agents' trash of the mounts agent.json
// has on its storage, and reads agent.json again before each run.
TEST_F(IndexerTest, ExpiredAgentTrashOfAMountIsDeletedByTheRun) {
  ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  profiles::Profile conn;
  conn.name = "conn";
  conn.endpoint = srv.endpoint;
  conn.region = srv.region;
  conn.bucket = bucket;
  const auto profiles_file = paths::config_file("profiles.json");
  ASSERT_TRUE(paths::create_config_dir_for(profiles_file));
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(profiles_file) << profiles::profiles_to_json({conn});
  auto mount = [](std::string name, std::string prefix) {
    return workspace::agent_config::MountConfig{std::move(name), "conn", "", std::move(prefix),
                                                workspace::MountMode::Full};
  };
  workspace::agent_config::Workspace w{"w", {mount("m", "work")}, {}};
  ASSERT_TRUE(workspace::agent_config::save({{w}}));

  // Four keys that differ in one respect each: a trash folder stamped now, one stamped 1000 ms
  // after the epoch, an equally old one outside the mount, and an old number in a path without the
  // trash folder. Only the second may go in the first run.
  const std::string fresh = "work/.tavik-trash/" + std::to_string(platform::unix_millis()) + "/new.txt";
  const std::string expired = "work/.tavik-trash/1000/old.txt";
  const std::string stray = "other/.tavik-trash/1000/stray.txt";
  const std::string plain = "work/1000/old.txt";
  for (const auto& k : {fresh, expired, stray, plain}) put(k, "x");

  // Uses the identity of the saved profile instead of the fixture's key, so that the mounts naming
  // "conn" count as being on this browser's storage.
  auto b = browser::Browser::create(direct, browser::shared_text("t"), profiles::storage_identity(conn));
  Events events(*b->indexer);
  browser::data::attach_index(ui::WeakHandle<browser::Browser>(b), profiles::storage_identity(conn));
  ASSERT_TRUE(pump_until([&] { return events.count(IndexerEvent::IndexChanged) == 1; }));
  EXPECT_EQ(body(expired), "<missing>");
  EXPECT_EQ(body(fresh), "x");
  EXPECT_EQ(body(stray), "x");
  EXPECT_EQ(body(plain), "x");

  // A mount added since the browser opened counts from the next run.
  w.mounts.push_back(mount("o", "other"));
  ASSERT_TRUE(workspace::agent_config::save({{w}}));
  // Starts the run by hand, since the next refresh would be six hours away. The second mount
  // covers other/, so the stray key now expires too.
  ui::update(*b->indexer, [](Indexer& y) { y.apply(y.state.start_run()); });
  ASSERT_TRUE(pump_until([&] { return events.count(IndexerEvent::IndexChanged) == 2; }));
  EXPECT_EQ(body(stray), "<missing>");
  EXPECT_EQ(body(fresh), "x");
}

}  // namespace
}  // namespace orvo::indexing
