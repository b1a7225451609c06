// The job view's actions on the page model, without a window: a real
// database file published in a slot of the test's own, jobs on moto, the
// recorded save dialog and manual timers. Each action's outcome is read on
// the page's two lines, its run and busy fields, the rows and the files.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <list>

#include <QTest>

#include "db/open.h"
#include "framework/path_picker.h"
#include "framework/timers.h"
#include "migrate/create.h"
#include "migrate/list_source.h"
#include "migration/execution.h"
#include "migration/operations.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "persistence/writer.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "runtime/run_on_core.h"
#include "support/bucket_fixture.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace/workspace.h"

namespace orvo::migration {
namespace {

using namespace std::chrono_literals;
using workspace::Workspace;
namespace ex = execution;

profiles::Profile side(const test::S3Server& srv, const std::string& bucket) {
  profiles::Profile p;
  p.name = bucket;
  p.endpoint = srv.endpoint;
  p.region = srv.region;
  p.bucket = bucket;
  p.access_key_id = srv.access_key;
  p.secret_access_key = srv.secret_key;
  return p;
}

std::string line(const SharedText& t) { return t ? *t : std::string("<none>"); }

// Tasks still in flight at a test's end read the slot they were given: the
// slots live as long as the program.
db::OpenSlot& lasting_slot(std::optional<db::Database> value) {
  static std::list<db::OpenSlot> slots;
  slots.emplace_back().set(std::move(value));
  return slots.back();
}

struct Actions : test::BucketFixture {
  bool app = (test::qt_app(), true);
  std::string target_bucket = test::fresh_bucket(srv);
  db::Database db;
  ui::Handle<Workspace> ws;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    static const bool once = (db::process_slot().set(std::nullopt), true);
    (void)once;
    auto opened = db::open(test::fresh_dir("actions") / "metadata.sqlite", false);
    ASSERT_TRUE(opened) << opened.error().full();
    db = *opened;
    seams().slot = &lasting_slot(db);
    seams().db_wait = 5000ms;
    ws = Workspace::create();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  }
  void TearDown() override {
    ws.reset();
    seams() = Seams{};
    persistence::wait_for_queued_saves(5s);
  }

  MigrationPage& p() { return page(*ws); }
  std::int64_t job(const std::string& prefix = "p/", std::string source_bucket = {}) {
    if (source_bucket.empty()) source_bucket = bucket;
    auto r = runtime::run_on_core([=, this] {
               return migrate::create_job(db, side(srv, source_bucket), side(srv, target_bucket), prefix, "", "",
                                          "t/", migrate::Options{});
             }).wait();
    EXPECT_TRUE(r) << r.error().full();
    return r.value_or(0);
  }
  void open(std::int64_t id) { p().open_job = id; }
  // Runs `f` as a click does: inside an update of the workspace.
  template <class F>
  void click(F f) {
    ui::update(*ws, [&](Workspace& w) { f(w); });
  }
  bool wait(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }
  // Long enough for a task that does nothing visible to have ended.
  void settle() { QTest::qWait(300); }
  std::string sql(const std::string& q) {
    auto r = db.submit_read([q](db::Connection& c) -> Result<std::string> {
                 ORVO_TRY(st, c.prepare(q));
                 ORVO_TRY(row, st.step());
                 if (!row) return std::string("<no row>");
                 return std::string(st.text(0));
               })
                 .wait();
    EXPECT_TRUE(r) << r.error().full();
    return r.value_or("");
  }
  void exec(const std::string& q) {
    auto r = db.submit_write([q](db::Connection& c) { return c.exec(q); }).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
  void list_once(std::int64_t id) {
    auto r = runtime::run_on_core([this, id] { return migrate::list_source(db, id, direct); }).wait();
    ASSERT_TRUE(r) << r.error().full();
  }
  void other_run(std::int64_t other) {
    p().active_run = ActiveRun{};
    p().active_run->job = other;
  }
};

TEST_F(Actions, IncrementalSyncReportsTheCountAndStartsARun) {
  put("p/a", "aaa");
  const std::int64_t id = job();
  list_once(id);
  open(id);
  p().error = std::make_shared<const std::string>("earlier");
  click(ex::on_incremental_sync);
  ASSERT_TRUE(wait([&] { return p().active_run.has_value(); }));
  EXPECT_EQ(line(p().notice), "增量标记了 0 个对象");
  EXPECT_EQ(p().active_run->job, id);
  EXPECT_EQ(line(p().error), "<none>");

  // Beside another job's run: the new object is marked, the run left alone.
  put("p/b", "bb");
  other_run(id + 100);
  click(ex::on_incremental_sync);
  ASSERT_TRUE(wait([&] { return line(p().notice) == "增量标记了 1 个对象"; }));
  EXPECT_EQ(line(p().error), "已有迁移在运行。");
  EXPECT_EQ(p().active_run->job, id + 100);
  EXPECT_FALSE(p().active_run->control.pause->load());
}

// A listing that fails shows its error and starts no run, in both syncs; a
// workspace without a database shows nothing and starts nothing.
TEST_F(Actions, AFailedListingOrNoDatabaseStartsNoRun) {
  const std::int64_t id = job("p/", "no-such-bucket-here");
  open(id);
  for (auto action : {ex::on_incremental_sync, ex::on_final_sync}) {
    p().error.reset();
    click(action);
    ASSERT_TRUE(wait([&] { return p().error != nullptr; }));
    EXPECT_NE(line(p().error).find("NoSuchBucket"), std::string::npos) << line(p().error);
    EXPECT_FALSE(p().active_run);
    EXPECT_EQ(line(p().notice), "<none>");
  }

  seams().slot = &lasting_slot(std::nullopt);
  open(job());
  p().error.reset();
  for (auto action : {ex::on_incremental_sync, ex::on_final_sync, ex::on_retry_failed}) {
    click(action);
    settle();
    EXPECT_FALSE(p().active_run);
    EXPECT_EQ(line(p().notice), "<none>");
    EXPECT_EQ(line(p().error), "<none>");
  }
}

TEST_F(Actions, FinalSyncPausesTheRunWaitsForItsEndThenRunsFinal) {
  put("p/a", "aaa");
  const std::int64_t id = job();
  open(id);
  // No run: the final run starts at once after the listing.
  click(ex::on_final_sync);
  ASSERT_TRUE(wait([&] { return p().active_run.has_value(); }));
  EXPECT_EQ(p().active_run->job, id);
  EXPECT_EQ(line(p().notice), "<none>");  // the final sync tells no count
  p().active_run.reset();

  ui::ManualTimers timers;
  ui::set_timers(&timers);
  other_run(id + 100);
  const ActiveRun paused = *p().active_run;
  click(ex::on_final_sync);
  EXPECT_TRUE(paused.control.pause->load());
  EXPECT_TRUE(paused.stop_repeat->load());
  timers.advance(1000ms);
  settle();
  EXPECT_EQ(p().active_run->job, id + 100);  // still waiting
  // Another run started meanwhile is waited for too, not paused.
  other_run(id + 200);
  timers.advance(400ms);
  EXPECT_FALSE(p().active_run->control.pause->load());
  p().active_run.reset();
  timers.advance(200ms);
  ASSERT_TRUE(wait([&] { return p().active_run.has_value(); }));
  EXPECT_EQ(p().active_run->job, id);
  EXPECT_EQ(timers.active(), 0u);
  ui::set_timers(nullptr);
}

TEST_F(Actions, RetryRequeuesFailedObjectsAndPausesTheJob) {
  struct Case {
    const char* what;
    int failed, copied, pending;
    const char* state;
    std::string notice, error;
  };
  const Case cases[] = {
      {"3 failed, 10 copied, 2 pending", 3, 10, 2, "attention", "已把 3 个失败对象放回队列", "<none>"},
      {"none failed", 0, 4, 0, "verified", "已把 0 个失败对象放回队列", "<none>"},
      {"no rows", 0, 0, 0, "draft", "已把 0 个失败对象放回队列", "<none>"},
      {"retired", 2, 1, 0, "retired", "<none>", "任务状态是 retired，不能重试失败项"},
      {"retiring", 2, 1, 0, "retiring", "<none>", "任务状态是 retiring，不能重试失败项"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t id = job();
    int n = 0;
    auto rows = [&](int count, const char* state, int attempts) {
      for (int i = 0; i < count; ++i, ++n) {
        exec(fmt::format("INSERT INTO migration_objects (job, key, size, state, attempts, last_error) VALUES "
                         "({}, 'p/{}', 1, '{}', {}, {})",
                         id, n, state, attempts, std::string(state) == "failed" ? "'boom'" : "NULL"));
      }
    };
    rows(c.failed, "failed", 5);
    rows(c.copied, "copied", 1);
    rows(c.pending, "pending", 0);
    exec(fmt::format("UPDATE migrations SET state = '{}', failed_objects = {} WHERE id = {}", c.state, c.failed, id));
    open(id);
    p().notice.reset();
    p().error.reset();
    click(ex::on_retry_failed);
    ASSERT_TRUE(wait([&] { return p().notice || p().error; }));
    // The reload it started has ended (a newer one would cancel it).
    ASSERT_TRUE(wait([&] { return !p().reload_task; }));
    EXPECT_EQ(line(p().notice), c.notice);
    EXPECT_EQ(line(p().error), c.error);
    const std::string where = fmt::format(" WHERE job = {}", id);
    const bool refused = !c.error.empty() && c.error != "<none>";
    EXPECT_EQ(sql("SELECT state FROM migrations WHERE id = " + std::to_string(id)), refused ? c.state : "paused");
    EXPECT_EQ(sql("SELECT count(*) FROM migration_objects" + where + " AND state = 'pending'"),
              std::to_string(refused ? c.pending : c.pending + c.failed));
    EXPECT_EQ(sql("SELECT failed_objects FROM migrations WHERE id = " + std::to_string(id)),
              std::to_string(refused ? c.failed : 0));
    // Requeued rows are tried again: their attempts start over.
    EXPECT_EQ(sql("SELECT coalesce(sum(attempts), 0) FROM migration_objects" + where + " AND state = 'pending'"),
              "0");
  }
}

// The writer gone: the error is shown in full, the jobs reloaded.
TEST_F(Actions, RetryShowsAWriterThatIsGone) {
  seams().slot = &lasting_slot(db::Database{});
  open(1);
  click(ex::on_retry_failed);
  ASSERT_TRUE(wait([&] { return p().error != nullptr; }));
  EXPECT_EQ(line(p().error), "database writer stopped");
  EXPECT_EQ(line(p().notice), "<none>");
}

TEST_F(Actions, ExportAsksForAPathInTheTemporaryFolderThenWritesTheReport) {
  ui::ScopedRecordedPathPickers pickers;
  const std::int64_t id = job();
  exec(fmt::format("INSERT INTO migration_objects (job, key, size, state) VALUES ({}, 'p/a', 3, 'copied')", id));
  open(id);
  const auto dir = test::fresh_dir("export");
  p().error = std::make_shared<const std::string>("earlier");

  click(ex::on_export_csv);
  ASSERT_EQ(pickers.saves.size(), 1u);
  EXPECT_EQ(pickers.saves[0].folder, platform::temp_dir());
  EXPECT_EQ(pickers.saves[0].name, fmt::format("orvo-migration-{}.csv", id));
  pickers.saves[0].answer.send(dir / "r.csv");
  ASSERT_TRUE(wait([&] { return p().notice != nullptr; }));
  EXPECT_EQ(line(p().notice), "已导出 CSV");
  EXPECT_EQ(line(p().error), "earlier");
  const auto text = platform::read_file(dir / "r.csv");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("key,dest,size,state,checksum,attempts,error\np/a,t/a,3,copied,,0,\n")) << *text;

  // Cancelled: nothing written, nothing shown.
  p().notice.reset();
  click(ex::on_export_csv);
  ASSERT_EQ(pickers.saves.size(), 2u);
  pickers.saves[1].answer = {};
  settle();
  EXPECT_EQ(line(p().notice), "<none>");
  EXPECT_EQ(line(p().error), "earlier");

  // An unwritable path: the system's message.
  click(ex::on_export_csv);
  pickers.saves[2].answer.send(dir / "missing" / "r.csv");
  ASSERT_TRUE(wait([&] { return line(p().error) != "earlier"; }));
  EXPECT_EQ(line(p().error), "No such file or directory (os error 2)");
  EXPECT_EQ(line(p().notice), "<none>");
}

}  // namespace
}  // namespace orvo::migration
