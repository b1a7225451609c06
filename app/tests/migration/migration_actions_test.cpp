// The job view's actions on the page model, without a window: a real
// database file published in a slot of the test's own, jobs on moto, the
// recorded save dialog and manual timers. Each action's outcome is read on
// the page's two lines, its run and busy fields, the rows and the files.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <list>
#include <mutex>

#include <QTest>

#include "db/open.h"
#include "framework/path_picker.h"
#include "framework/timers.h"
#include "migrate/create.h"
#include "migrate/list_source.h"
#include "migrate/load.h"
#include "migrate/runner.h"
#include "jobs/migration_jobs.h"
#include "migration/execution.h"
#include "migration/operations.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "persistence/writer.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "runtime/run_on_core.h"
#include "support/bucket_fixture.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::migration {
namespace {

using namespace std::chrono_literals;
using workspace_model::Workspace;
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
  // Runs the page starts stay in their pass until the test ends them.
  std::mutex held_lock;
  std::vector<runtime::Sender<Result<migrate::RunOutcome>>> held;

  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
    static const bool once = (db::process_slot().set(std::nullopt), true);
    (void)once;
    auto opened = db::open(test::fresh_dir("actions") / "metadata.sqlite", false);
    ASSERT_TRUE(opened) << opened.error().full();
    db = *opened;
    seams() = Seams{};
    seams().slot = &lasting_slot(db);
    seams().db_wait = 5000ms;
    seams().keep_awake = [] { return std::optional<platform::AwakeGuard>(); };
    seams().pass = [this](migrate::RunStores, db::Database, std::int64_t, migrate::RunControl) {
      auto channel = runtime::oneshot<Result<migrate::RunOutcome>>();
      std::lock_guard lock(held_lock);
      held.push_back(std::move(channel.first));
      return runtime::JobReply<migrate::RunOutcome>(std::move(channel.second));
    };
    ws = Workspace::create();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  }
  void TearDown() override {
    {
      std::lock_guard lock(held_lock);
      for (auto& h : held) h.send(migrate::RunOutcome::Paused);
    }
    QTest::qWait(100);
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
  // A job copied by a real pass, its target in target_bucket under "t/".
  std::int64_t copied_job(migrate::Options options = {}) {
    put("p/a", "aaa");
    put("p/b", "bb");
    auto created = runtime::run_on_core([&, this] {
                     return migrate::create_job(db, side(srv, bucket), side(srv, target_bucket), "p/", "", "", "t/",
                                                options);
                   }).wait();
    EXPECT_TRUE(created) << created.error().full();
    const std::int64_t id = created.value_or(0);
    auto run = runtime::run_on_core([this, id]() -> boost::asio::awaitable<Result<migrate::RunOutcome>> {
                 auto job = migrate::load_job(db, id);
                 Result<migrate::Job> loaded = co_await std::move(job);
                 if (!loaded) co_return fail(std::move(loaded.error()));
                 Result<migrate::RunStores> stores = jobs::migration_stores(*loaded);
                 if (!stores) co_return fail(std::move(stores.error()));
                 auto pass = migrate::run_job(std::move(*stores), db, migrate::RunControl{}, id);
                 co_return co_await std::move(pass);
               }).wait();
    EXPECT_TRUE(run && *run == migrate::RunOutcome::Copied) << (run ? "" : run.error().full());
    return id;
  }
  void verify(std::int64_t id) {
    open(id);
    p().notice.reset();
    click(ex::on_verify);
    ASSERT_TRUE(wait([&] { return !p().busy && !p().reload_task; }));
  }
  void retire(std::int64_t id, const std::string& typed) {
    open(id);
    p().notice.reset();
    p().error.reset();
    p().retire_input->set_text(typed);
    click(ex::on_retire_confirmed);
    ASSERT_TRUE(wait([&] { return !p().busy && !p().reload_task; }));
  }
  std::string state_of(std::int64_t id) { return sql("SELECT state FROM migrations WHERE id = " + std::to_string(id)); }
  std::string source_keys() {
    const auto r = test::run({"rclone", "lsf", "-R", "--files-only", "t:" + bucket}, test::rclone_env(srv));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  void rewrite(const std::string& in_bucket, const std::string& key, const std::string& body) {
    const auto r = test::run({"rclone", "rcat", "t:" + in_bucket + "/" + key}, test::rclone_env(srv), body);
    ASSERT_EQ(r.exit_code, 0) << r.err;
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

// The workspace gone before the listing answers: the outcome is dropped and
// no run starts.
TEST_F(Actions, AWorkspaceGoneStartsNoRun) {
  put("p/a", "aaa");
  open(job());
  click(ex::on_incremental_sync);
  click(ex::on_final_sync);
  ws.reset();
  QTest::qWait(1000);
  std::lock_guard lock(held_lock);
  EXPECT_TRUE(held.empty());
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
  // Read before the final run starts: its own waits may take timers too. The
  // change feed's pass re-arms once a second on whichever timers are set.
  EXPECT_EQ(timers.active(200ms), 0u);  // the poll has ended
  ASSERT_TRUE(wait([&] { return p().active_run.has_value(); }));
  EXPECT_EQ(p().active_run->job, id);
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
  EXPECT_EQ(line(p().error), "<none>") << "a new action clears the last one's line";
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
  EXPECT_EQ(line(p().error), "<none>");

  // An unwritable path: the system's message.
  click(ex::on_export_csv);
  pickers.saves[2].answer.send(dir / "missing" / "r.csv");
  ASSERT_TRUE(wait([&] { return line(p().error) != "<none>"; }));
  EXPECT_EQ(line(p().error), "No such file or directory (os error 2)");
  EXPECT_EQ(line(p().notice), "<none>");
}

TEST_F(Actions, VerifyShowsItsVerdictAndClearsBusy) {
  const std::int64_t id = copied_job();
  p().error = std::make_shared<const std::string>("earlier");
  open(id);
  click(ex::on_verify);
  EXPECT_TRUE(p().busy);
  EXPECT_EQ(p().busy_job, id);
  ASSERT_TRUE(wait([&] { return !p().busy && !p().reload_task; }));
  EXPECT_EQ(line(p().notice), "校验通过");
  EXPECT_EQ(line(p().error), "<none>") << "a new action clears the last one's line";
  EXPECT_EQ(p().busy_job, std::nullopt);
  ASSERT_TRUE(p().loaded_job);
  EXPECT_EQ(p().loaded_job->state, "verified");

  // A target rewritten by another client fails it; the pass before no
  // longer speaks beside it.
  rewrite(target_bucket, "t/a", "changed");
  verify(id);
  EXPECT_EQ(line(p().error), "校验未通过，可以导出 CSV 或重试失败项");
  EXPECT_EQ(line(p().notice), "<none>");
  EXPECT_EQ(state_of(id), "verify_failed");

  // Beside a run of the same job: refused, nothing started.
  other_run(id);
  p().error.reset();
  click(ex::on_verify);
  EXPECT_FALSE(p().busy);
  EXPECT_EQ(line(p().error), "已有迁移在运行。");
  p().active_run.reset();

  // The failures of the way there, each on the error line with busy cleared.
  seams().stores = [](const migrate::Job&) -> Result<migrate::RunStores> { return fail(CoreError("no bucket")); };
  verify(id);
  EXPECT_EQ(line(p().error), "no bucket");
  seams().stores = nullptr;
  seams().slot = &lasting_slot(std::nullopt);
  verify(id);
  EXPECT_EQ(line(p().error), "没有本地数据库");
}

TEST_F(Actions, RetirementChecksTheWordThenDeletesWhatWasMigrated) {
  migrate::Options options;
  options.allow_retire = true;
  const std::int64_t id = copied_job(options);
  retire(id, bucket);
  EXPECT_EQ(line(p().error), "需要先通过校验");
  verify(id);
  ASSERT_EQ(state_of(id), "verified");
  // A pending and a failed row are not the job's to delete.
  put("p/late", "l");
  put("p/broken", "b");
  exec(fmt::format("INSERT INTO migration_objects (job, key, size, state) VALUES ({0}, 'p/late', 1, 'pending'), "
                   "({0}, 'p/broken', 1, 'failed')",
                   id));

  // A run in progress or a busy page: nothing happens.
  other_run(id + 100);
  p().retire_input->set_text(bucket);
  click(ex::on_retire_confirmed);
  EXPECT_FALSE(p().busy);
  p().active_run.reset();

  std::string upper = bucket;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  retire(id, upper);
  EXPECT_EQ(line(p().error), "确认文字不匹配");
  EXPECT_EQ(source_keys(), "p/a\np/b\np/broken\np/late\n");

  // Spaces around the name pass; a second click while busy starts nothing.
  open(id);
  p().error.reset();
  p().retire_input->set_text("  " + bucket + " ");
  click(ex::on_retire_confirmed);
  ASSERT_TRUE(p().busy);
  click(ex::on_retire_confirmed);
  ASSERT_TRUE(wait([&] { return !p().busy && !p().reload_task; }));
  EXPECT_EQ(line(p().notice), "已删除已迁移的源对象");
  EXPECT_EQ(line(p().error), "<none>");
  EXPECT_EQ(source_keys(), "p/broken\np/late\n");
  ASSERT_TRUE(p().loaded_job);
  EXPECT_EQ(p().loaded_job->state, "retired");
}

TEST_F(Actions, RetirementRefusalsAndKeptObjects) {
  // Retirement off: refused first, even when verified and named.
  const std::int64_t off = copied_job();
  verify(off);
  retire(off, bucket);
  EXPECT_EQ(line(p().error), "退役默认关闭");

  migrate::Options options;
  options.allow_retire = true;
  options.retention_secs = 86400;
  const std::int64_t held = copied_job(options);
  verify(held);
  retire(held, bucket);
  EXPECT_EQ(line(p().error), "仍在保留期内");

  // An object rewritten after the verification is kept and requeued.
  options.retention_secs = 0;
  const std::int64_t changed = copied_job(options);
  verify(changed);
  rewrite(bucket, "p/b", "rewritten");
  retire(changed, bucket);
  EXPECT_EQ(line(p().notice), "已删除 1 个源对象，1 个在校验后有改动，已保留并放回队列");
  EXPECT_EQ(state_of(changed), "paused");
  EXPECT_EQ(source_keys(), "p/b\n");
}

}  // namespace
}  // namespace orvo::migration
