// The dashboard's statistics load against real metadata databases: when a
// render, a click or the refresh starts a load, what each outcome leaves in
// the workspace, and that the dashboard never has more than one report job
// on the database reader.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>

#include <QApplication>
#include <QTest>

#include "dashboard/bindings.h"
#include "dashboard/load.h"
#include "dashboard/tabs.h"
#include "db/open.h"
#include "framework/timers.h"
#include "persistence/writer.h"
#include "profiles/profile.h"
#include "stats/stats_fixture.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::dashboard {
namespace {

using namespace std::chrono_literals;
using workspace_model::Workspace;

profiles::Profile profile(const std::string& name, const std::string& bucket) {
  profiles::Profile p;
  p.name = name;
  p.endpoint = "http://127.0.0.1:9";
  p.region = "us-east-1";
  p.bucket = bucket;
  return p;
}

// A database on a file of its own, published in a slot of its own.
struct SlotDb {
  db::OpenSlot slot;
  db::Database db;
  explicit SlotDb(const std::string& hint) {
    auto opened = db::open(test::fresh_dir(hint) / "metadata.sqlite", false);
    if (!opened) {
      ADD_FAILURE() << opened.error().full();
      std::abort();
    }
    db = *opened;
    slot.set(db);
  }
  void index(const std::string& key, const std::vector<test::File>& files) {
    auto r = db.submit_write([&](db::Connection& c) -> Result<void> {
                 test::index_files(c, key, files);
                 return {};
               })
                 .wait();
    ASSERT_TRUE(r) << r.error().full();
  }
  void exec(const std::string& sql) {
    auto r = db.submit_write([sql](db::Connection& c) { return c.exec(sql); }).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
};

// Holds the reader until released: what a slow report looks like to the
// jobs queued behind it.
struct ReaderHold {
  std::promise<void> release_promise;
  std::shared_future<void> released = release_promise.get_future().share();
  db::Reply<int> reply;
  explicit ReaderHold(const db::Database& db)
      : reply(db.submit_read([r = released](db::Connection&) -> Result<int> {
          r.wait();
          return 0;
        })) {}
  void release() {
    release_promise.set_value();
    ASSERT_TRUE(reply.wait());
  }
};

// Counts the reports the reader runs: each starts by reading the stamps.
struct ReportCounter {
  std::atomic<int> reports{0};
  db::Database db;
  explicit ReportCounter(const db::Database& d) : db(d) {
    auto r = db.submit_read([this](db::Connection& c) -> Result<int> {
                 sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, &on_statement, this);
                 return 0;
               })
                 .wait();
    EXPECT_TRUE(r);
  }
  ~ReportCounter() {
    (void)db.submit_read([](db::Connection& c) -> Result<int> {
            sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr);
            return 0;
          })
        .wait();
  }
  static int on_statement(unsigned, void* self, void*, void* text) {
    if (test::statement_number(static_cast<const char*>(text)) == 1) ++static_cast<ReportCounter*>(self)->reports;
    return 0;
  }
};

class DashboardLoad : public ::testing::Test {
 protected:
  bool app = (test::qt_app(), true);
  ui::Handle<Workspace> ws;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    static const bool once = (db::process_slot().set(std::nullopt), true);
    (void)once;
    ws = Workspace::create();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  }
  void TearDown() override {
    ws.reset();
    persistence::wait_for_queued_saves(5s);
  }
  void use(const db::OpenSlot& slot) { ws->dashboard->gate = std::make_shared<ReaderGate>(slot); }
  std::uint64_t started() const { return ws->dashboard->gate ? ws->dashboard->gate->started() : 0; }
  void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->dashboard->load; }, 20000)); }
  std::string key(std::size_t i) const { return profiles::storage_identity(ws->profiles[i]); }
};

TEST_F(DashboardLoad, StartsALoadOnlyWhenTheRequestChanged) {
  SlotDb d("dash-requests");
  ws->profiles.clear();
  use(d.slot);

  // No profiles: the first render still loads once, and gets empty statistics.
  spawn_load(*ws, false);
  EXPECT_EQ(started(), 1u);
  settle();
  ASSERT_TRUE(ws->dashboard->stats);
  EXPECT_TRUE(ws->dashboard->stats->summary.rows.empty());
  EXPECT_TRUE(ws->usage.empty());

  ws->profiles = {profile("a", "ba"), profile("b", "bb")};
  ws->state.sync_connections(ws->profiles);
  d.index(key(0), {{"x/1.txt", 300}, {"y.bin", 100}});

  // Every render asks; only a changed request, a missing answer or force starts a load.
  struct Step {
    const char* name;
    std::function<void()> act;
    std::uint64_t loads;
    bool settle_after;
  } steps[] = {
      {"profiles changed", [&] { spawn_load(*ws, false); }, 1, false},
      {"same request while it runs", [&] { spawn_load(*ws, false); }, 0, true},
      {"unchanged with statistics present", [&] { spawn_load(*ws, false); }, 0, false},
      {"tab clicked", [&] { dashboard::on_tab_click(*ws, key(0)); }, 1, true},
      {"same tab clicked twice", [&] { dashboard::on_tab_click(*ws, key(0)); }, 0, false},
      {"overview row click", [&] { on_connection_click(*ws, key(1)); }, 1, true},
      {"forced refresh while a load runs", [&] { spawn_load(*ws, true); spawn_load(*ws, true); }, 2, true},
      {"measure switch redraws only", [&] { on_measure_toggle_click(*ws, true); }, 0, false},
  };
  for (const auto& s : steps) {
    const auto before = started();
    s.act();
    EXPECT_EQ(started() - before, s.loads) << s.name;
    if (s.settle_after) settle();
  }
  EXPECT_TRUE(ws->dashboard->counts);
  EXPECT_EQ(ws->usage.at(key(0)), 400);

  // Overview to a tab while the overview's load runs: only the tab's answer lands.
  std::vector<bool> applied_reports;
  auto sub = ws->observe([&] {
    if (ws->dashboard->stats) applied_reports.push_back(ws->dashboard->stats->report.has_value());
  });
  ws->dashboard->stats.reset();
  dashboard::on_tab_click(*ws, std::nullopt);
  dashboard::on_tab_click(*ws, key(0));
  settle();
  QApplication::processEvents();
  ASSERT_TRUE(ws->dashboard->stats);
  ASSERT_TRUE(ws->dashboard->stats->report);
  EXPECT_EQ(ws->dashboard->stats->report->row.key, key(0));
  EXPECT_EQ(std::count(applied_reports.begin(), applied_reports.end(), false), 0);
}

TEST_F(DashboardLoad, KeepsOneReportJobOnTheReader) {
  SlotDb d("dash-coalesce");
  ws->profiles = {profile("a", "ba")};
  ws->state.sync_connections(ws->profiles);
  d.index(key(0), {{"f.txt", 5}});
  use(d.slot);
  ReportCounter counter(d.db);

  ReaderHold hold(d.db);
  spawn_load(*ws, true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ws->dashboard->gate->busy(); }, 10000));
  // Forced refreshes pile up behind the slow report; none of them queues a job.
  for (int i = 0; i < 6; ++i) {
    spawn_load(*ws, true);
    QTest::qWait(20);
  }
  EXPECT_TRUE(ws->dashboard->gate->busy());
  EXPECT_EQ(counter.reports, 0);
  hold.release();
  settle();
  // The first job's answer is dropped; the newest load submits once.
  EXPECT_EQ(counter.reports, 2);
  EXPECT_FALSE(ws->dashboard->gate->busy());
  ASSERT_TRUE(ws->dashboard->stats);
  EXPECT_EQ(ws->dashboard->stats->summary.objects, 1);

  // With the reader free, a load submits at once.
  spawn_load(*ws, true);
  settle();
  EXPECT_EQ(counter.reports, 3);
}

TEST_F(DashboardLoad, AppliesEachOutcome) {
  ws->profiles = {profile("a", "ba"), profile("b", "bb")};
  ws->state.sync_connections(ws->profiles);

  // Database disabled: one empty row per key, marked unavailable, no error.
  db::OpenSlot disabled;
  disabled.set(std::nullopt);
  use(disabled);
  spawn_load(*ws, true);
  settle();
  ASSERT_TRUE(ws->dashboard->stats);
  EXPECT_TRUE(ws->dashboard->stats->database_unavailable);
  ASSERT_EQ(ws->dashboard->stats->summary.rows.size(), 2u);
  EXPECT_EQ(ws->dashboard->stats->summary.rows[1].key, key(1));
  EXPECT_FALSE(ws->dashboard->error);

  SlotDb good("dash-good");
  good.index(key(1), {{"a.txt", 10}});
  use(good.slot);
  spawn_load(*ws, true);
  settle();
  const auto loaded = ws->dashboard->stats;
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->database_unavailable);

  // The reader has stopped: the error line, the earlier statistics kept.
  db::OpenSlot stopped;
  stopped.set(db::Database());
  use(stopped);
  spawn_load(*ws, true);
  settle();
  EXPECT_EQ(ws->dashboard->error, "无法读取本地索引：database reader stopped");
  EXPECT_EQ(ws->dashboard->stats, loaded);

  // A failing statement: its context and cause.
  SlotDb broken("dash-broken");
  broken.exec("DROP TABLE namespaces");
  use(broken.slot);
  spawn_load(*ws, true);
  settle();
  ASSERT_TRUE(ws->dashboard->error);
  EXPECT_TRUE(ws->dashboard->error->starts_with("无法读取本地索引：reading index stamps: ")) << *ws->dashboard->error;
  EXPECT_NE(ws->dashboard->error->find("no such table"), std::string::npos) << *ws->dashboard->error;
  EXPECT_EQ(ws->dashboard->stats, loaded);

  // Success after failure clears the error.
  use(good.slot);
  spawn_load(*ws, true);
  settle();
  EXPECT_FALSE(ws->dashboard->error);
  EXPECT_EQ(ws->usage.at(key(1)), 10);
}

TEST_F(DashboardLoad, AWorkspaceGoneBeforeTheAnswerIsLeftAlone) {
  SlotDb d("dash-gone");
  ws->profiles = {profile("a", "ba")};
  use(d.slot);
  ReaderHold hold(d.db);
  spawn_load(*ws, true);
  auto gate = ws->dashboard->gate;
  ASSERT_TRUE(QTest::qWaitFor([&] { return gate->busy(); }, 10000));
  ws.reset();
  hold.release();
  // The job still runs to its end and gives the reader back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !gate->busy(); }, 10000));
  QTest::qWait(50);
}

TEST_F(DashboardLoad, RefreshForcesALoadEveryFiveSecondsUntilTheWorkspaceGoes) {
  SlotDb d("dash-refresh");
  use(d.slot);
  ui::ScopedManualTimers timers;
  refresh_loop(*ws);
  spawn_load(*ws, false);
  settle();
  const auto before = started();
  timers.advance(4999ms);
  EXPECT_EQ(started(), before);
  timers.advance(1ms);
  EXPECT_EQ(started(), before + 1);
  settle();
  timers.advance(5s);
  EXPECT_EQ(started(), before + 2);
  settle();
  ws.reset();
  timers.advance(5s);
  EXPECT_EQ(timers.active(), 0u);
}

}  // namespace
}  // namespace orvo::dashboard
