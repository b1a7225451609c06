// The migration page without a window: its texts, its widget over the page
// state, the job-list reload against a real metadata database, the speed
// ticker on manual timers, and runs driven through a fake engine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <fmt/format.h>

#include "db/open.h"
#include "framework/timers.h"
#include "migrate/create.h"
#include "migration/execution.h"
#include "migration/install.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/texts.h"
#include "migration/view.h"
#include "runtime/run_on_core.h"
#include "sidebar/handlers.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::migration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using migrate::RunOutcome;

// --- texts --------------------------------------------------------------

TEST(MigrationTexts, StateLabels) {
  // Keys match exactly: another case ("Failed") or a trailing space ("copied ") falls to the same
  // label as an empty or unknown state.
  const std::pair<const char*, const char*> cases[] = {
      {"draft", "草稿"},       {"previewed", "已预览"},    {"running", "进行中"},     {"paused", "已暂停"},
      {"blocked", "遇到冲突"}, {"copied", "复制完成"},     {"attention", "有失败项"}, {"verifying", "校验中"},
      {"verified", "已校验"},  {"verify_failed", "校验未通过"}, {"retiring", "正在退役"}, {"retired", "已退役"},
      {"cancelled", "已取消"}, {"failed", "失败"},         {"Failed", "未知"},        {"COPIED", "未知"},
      {"", "未知"},            {"copied ", "未知"},        {"bogus", "未知"},
  };
  for (const auto& [state, label] : cases) EXPECT_EQ(view::state_label(state), label) << state;
}

TEST(MigrationTexts, ProgressBarAndRemainingTime) {
  using view::JobCounters;
  // The first two counters are the bytes copied and the total. A total of zero gives 0 instead of
  // a division by zero, even with 500 bytes copied; 300 of 200 is held at 1.0, and 40 of 100 gives
  // 0.4.
  EXPECT_EQ(view::fraction_done(JobCounters{0, 0, 0, 0}), 0.0f);
  EXPECT_EQ(view::fraction_done(JobCounters{500, 0, 0, 0}), 0.0f);
  EXPECT_EQ(view::fraction_done(JobCounters{300, 200, 0, 0}), 1.0f);
  EXPECT_FLOAT_EQ(view::fraction_done(JobCounters{40, 100, 0, 0}), 0.4f);
  struct Case {
    double speed;
    std::uint64_t left;
    const char* text;
  };
  // Seconds left are bytes left over speed. 890 / 10 = 89 still reads as seconds, and 900 / 10 =
  // 90 is the first to read as minutes, cut down from 1.5 to 1. 35990 / 10 = 3599 is the last in
  // minutes, since 3600 turns to hours. A speed of 1.0 or less gives no estimate, while 2.0 with
  // nothing left gives zero seconds.
  const Case cases[] = {{0.0, 1000, "未知"},        {1.0, 1000, "未知"},        {-5.0, 10, "未知"},
                        {10.0, 890, "89 秒"},       {10.0, 900, "1 分钟"},      {10.0, 35990, "59 分钟"},
                        {10.0, 36000, "1.0 小时"},  {2.0, 0, "0 秒"}};
  for (const auto& c : cases) {
    // With 100 bytes copied and a total of 100 + left, exactly `left` bytes remain.
    EXPECT_EQ(view::remaining_text(c.speed, JobCounters{100, 100 + c.left, 0, 0}), c.text) << c.speed << " " << c.left;
  }
  // More copied than the total leaves nothing to wait for.
  EXPECT_EQ(view::remaining_text(10.0, JobCounters{500, 100, 0, 0}), "0 秒");
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so whole() has to
  // settle these before the cast: NaN becomes 0, and 1e30 stops at the largest 64-bit value.
  EXPECT_EQ(view::whole(std::nan("")), 0u);
  EXPECT_EQ(view::whole(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST(MigrationTexts, ProgressLineSizesAndCost) {
  MigrationPage p;
  p.open_job = 7;
  // The open job has no record yet, so its counters read as zero, and a speed of 0 leaves the
  // remaining time unknown.
  EXPECT_EQ(view::progress_line(p), "0 B / 0 B · 0 个对象 · 0 B/s · 剩余 未知 · 失败 0 · 费用约 $0.0000");
  migrate::Job job;
  job.id = 7;
  job.copied_bytes = 1023;
  job.bytes = 1536;
  job.copied_objects = 3;
  job.failed_objects = 2;
  job.options.rates = {"x", 0.09, 0.005};
  p.loaded_job = job;
  // 1536 - 1023 = 513 bytes at 1024 B/s is about half a second, shown as 0 seconds. The size stays
  // in bytes up to 1023 and goes to KB with one decimal from 1024 on.
  p.speed = 1024;
  EXPECT_EQ(view::progress_line(p), "1023 B / 1.5 KB · 3 个对象 · 1.0 KB/s · 剩余 0 秒 · 失败 2 · 费用约 $0.0000");
  EXPECT_EQ(view::progress_name(view::job_counters(p)), "已复制 1023 B / 1.5 KB");
  // 1,000 objects and 10^9 bytes at the job's own rates: 0.01 + 0.09.
  job.copied_objects = 1000;
  job.copied_bytes = 1'000'000'000;
  job.bytes = 2'000'000'000;
  // The page holds its own copy of the record, so edits to `job` show only after it is assigned
  // again.
  p.loaded_job = job;
  EXPECT_NE(view::progress_line(p).find("费用约 $0.1000"), std::string::npos);
  // A run of another job leaves this job's stored counters on show.
  ActiveRun other;
  other.job = 8;
  // The counter sits behind a pointer that copies of the run share; the copy stored in the page on
  // the next line reads the same 5.
  other.control.progress.copied_bytes->store(5);
  p.active_run = other;
  EXPECT_EQ(view::job_counters(p).copied_bytes, 1'000'000'000u);
  // Live counters replace the stored ones only when the run's job id equals the open job's. With 8
  // against 7 the stored 1,000,000,000 shows; once the id is 7, the live 5 does.
  p.active_run->job = 7;
  EXPECT_EQ(view::job_counters(p).copied_bytes, 5u);
}

// --- the page on a workspace ----------------------------------------------

profiles::Profile page_profile(std::string name, std::string bucket) {
  profiles::Profile p;
  p.name = std::move(name);
  p.endpoint = "http://127.0.0.1:9";
  p.region = "us-east-1";
  p.bucket = std::move(bucket);
  p.access_key_id = "AKIDPAGE";
  p.secret_access_key = "page-secret";
  return p;
}

// Stands in for one engine call. Each request leaves a sender in the queue, and the test decides
// when and with what the request ends, so a run can be held in the middle of a pass for as long as
// a check needs. `calls` counts requests made, not answers given.
template <class T>
struct FakeCalls {
  std::deque<runtime::Sender<Result<T>>> pending;
  int calls = 0;
  runtime::JobReply<T> next() {
    ++calls;
    auto [tx, rx] = runtime::oneshot<Result<T>>();
    pending.push_back(std::move(tx));
    return runtime::JobReply<T>(std::move(rx));
  }
  // Answers the oldest request first. Wait until `calls` has grown before using it, because the
  // run asks asynchronously and an empty queue fails the test. The sender leaves the queue before
  // it sends, so the queue is already consistent if the reply leads to another request.
  void answer(Result<T> v) {
    ASSERT_FALSE(pending.empty());
    auto tx = std::move(pending.front());
    pending.pop_front();
    tx.send(std::move(v));
  }
};

// Gives each test a real workspace and a fresh metadata database, while passes, re-listings and
// verifications go to the three FakeCalls members through the seams. Time for the tickers moves
// only by hand; replies from the core still need real event-loop turns, which settle() and until()
// provide.
class MigrationPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::qt_app();
    // The process-wide slot is left without a database; the tests reach theirs through `slot_`,
    // which SetUp puts into the seams.
    db::process_slot().set(std::nullopt);
    install();
  }

  // Order matters: the environment, the database and the seams must be in place before the
  // workspace is created, because creation starts a load that ends by reading the job list.
  void SetUp() override {
    // A directory of its own for each test; the home, config and data variables set below point
    // into it, which keeps the user's own settings out of the run.
    dir_ = test::fresh_dir("migration-page");
    ::setenv("HOME", dir_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    auto opened = db::open(dir_ / "metadata.sqlite", false);
    ASSERT_TRUE(opened) << opened.error().full();
    db_ = *opened;
    slot_.set(db_);
    seams() = Seams{};
    seams().slot = &slot_;
    // The guard may outlive the test (a run still waiting): it holds only
    // the shared record.
    seams().keep_awake = [awake = awake_]() -> std::optional<platform::AwakeGuard> {
      ++awake->taken;
      // A shared_ptr built with a deleter runs it even for a null pointer, once the last copy is
      // gone. That makes the deleter a release hook, and it records which notice the page showed
      // at that moment.
      return platform::AwakeGuard(std::shared_ptr<void>(nullptr, [awake](void*) {
        auto ws = awake->ws.upgrade();
        awake->notice_at_release = ws && page(*ws).notice ? *page(*ws).notice : "<none>";
        ++awake->released;
      }));
    };
    // Keeps the control handed to every pass, so tests can look at the flags the runner really
    // received. The reply stays open until passes_.answer().
    seams().pass = [this](migrate::RunStores, db::Database, std::int64_t, migrate::RunControl c) {
      controls_.push_back(c);
      return passes_.next();
    };
    seams().relist = [this](migrate::RunStores, db::Database, std::int64_t) { return relists_.next(); };
    seams().verify = [this](migrate::RunStores, db::Database, std::int64_t) { return verifies_.next(); };
    ws_ = workspace_model::Workspace::create();
    // Filled in only now, since the keep-awake seam above captured the log before the workspace
    // existed.
    awake_->ws = ws_;
    // The end of the load reads the job list again: its redraw must land
    // before a test counts redraws.
    ASSERT_TRUE(until([&] { return !ws_->loading && (!p().reload_task || p().reload_task.finished()); }));
    settle();
    redraws_ = 0;
    watch_ = ws_->observe([this] { ++redraws_; });
  }

  // The redraw watch goes first, as its callback writes to this fixture. The events are then
  // drained while the seams still point at live members, and last the seams are reset, because
  // their lambdas capture `this` and `slot_` is about to go.
  void TearDown() override {
    watch_ = {};
    ws_.reset();
    settle();
    seams() = Seams{};
  }

  // Runs the event loop for a few short rounds of real time. Use it before checking that something
  // did not happen, where there is no condition for until() to wait on.
  static void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(2);
    }
  }
  // Waits up to five real seconds while events are processed. It does not move the manual timers,
  // so anything that depends on a tick needs advance() first.
  template <class F>
  static bool until(F f) { return QTest::qWaitFor(f, 5000); }

  // Writes the job straight to the database and blocks until it is stored. The page is not told:
  // `jobs` changes only with the next reload. On failure the test is marked failed and the id is
  // 0.
  std::int64_t create_job(std::string source_name, std::optional<std::uint64_t> interval = std::nullopt,
                          bool allow_retire = false) {
    migrate::Options options;
    options.delta_interval_secs = interval;
    options.allow_retire = allow_retire;
    auto reply = runtime::run_on_core([db = db_, source_name, options] {
      return migrate::create_job(db, page_profile(source_name, "src-" + source_name),
                                 page_profile("target", "dst-" + source_name), "", "", "", "", options);
    });
    auto id = reply.wait();
    EXPECT_TRUE(id) << id.error().full();
    return id ? *id : 0;
  }

  MigrationPage& p() { return page(*ws_); }
  // Fires the timers that fall due, then runs the event loop so that what they set off lands
  // before the next check.
  void advance(std::chrono::milliseconds by) {
    timers_.advance(by);
    settle(2);
  }

  // Declared first so that it is built before, and destroyed after, the members that may use
  // timers.
  ui::ScopedManualTimers timers_;
  fs::path dir_;
  db::Database db_;
  db::OpenSlot slot_;
  ui::Handle<workspace_model::Workspace> ws_;
  ui::Subscription watch_;
  int redraws_ = 0;
  struct AwakeLog {
    int taken = 0, released = 0;
    std::string notice_at_release;
    ui::WeakHandle<workspace_model::Workspace> ws;
  };
  std::shared_ptr<AwakeLog> awake_ = std::make_shared<AwakeLog>();
  // One entry per pass over the whole test, in order of request; resetting `passes_` does not
  // clear it.
  std::vector<migrate::RunControl> controls_;
  FakeCalls<RunOutcome> passes_;
  FakeCalls<std::uint64_t> relists_;
  FakeCalls<bool> verifies_;
};

// The widget's element by id, or null.
template <class T = QWidget>
T* find(QWidget* page, const QString& id) {
  return page->findChild<T*>(id);
}

// False for a missing button as well as for a disabled one, so a false result alone does not prove
// that the button is on the page.
bool enabled(QWidget* page, const QString& id) {
  QWidget* b = find(page, id);
  return b && b->isEnabled();
}

TEST_F(MigrationPageTest, ConstructionMakesTheFormInputsAndTheTicker) {
  ASSERT_TRUE(ws_->migration);
  EXPECT_EQ(*p().source_prefix_input->placeholder, "留空表示整个桶，例如 data/");
  EXPECT_TRUE(p().source_prefix_input->multiline);
  EXPECT_EQ(p().source_prefix_input->key_context, "MultilineInput");
  EXPECT_EQ(*p().target_prefix_input->placeholder, "默认与源相同");
  EXPECT_FALSE(p().target_prefix_input->multiline);
  EXPECT_EQ(*p().retire_input->placeholder, "输入源桶名以确认删除");
  EXPECT_EQ(p().retire_input->key_context, "TextInput");
  EXPECT_EQ(p().retire_input->style.font_size, 13);
  EXPECT_EQ(p().retire_input->style.line_height, 18);
  EXPECT_TRUE(p().speed_ticker);
}

TEST_F(MigrationPageTest, EmptyListThenJobsRowsAndMessages) {
  // A null second argument builds a new widget, which the caller owns; passing an existing one
  // updates it in place and returns the same pointer.
  std::unique_ptr<QWidget> w(view::render_page(*ws_, nullptr));
  EXPECT_EQ(w->objectName(), "migration-page");
  EXPECT_TRUE(enabled(w.get(), "settings-button-new-migration"));
  ASSERT_TRUE(find<QLabel>(w.get(), "migration-empty"));
  EXPECT_EQ(find<QLabel>(w.get(), "migration-empty")->text(), "还没有迁移任务");
  EXPECT_FALSE(find(w.get(), "migration-notice"));

  // A name with markup in it: the row and the title must show it letter by letter, which is why
  // the labels are also checked for plain-text format.
  const std::int64_t a = create_job("<b>x</b>");
  const std::int64_t b = create_job("two");
  reload_jobs(*ws_);
  ASSERT_TRUE(until([&] { return p().jobs.size() == 2; }));
  EXPECT_EQ(p().jobs[0].id, b) << "newest first";
  p().notice = std::make_shared<const std::string>("done");
  p().error = std::make_shared<const std::string>("bad <img src=x>");
  ASSERT_EQ(view::render_page(*ws_, w.get()), w.get());
  EXPECT_FALSE(find(w.get(), "migration-empty"));
  const auto row = view::find_job_row(w.get(), QStringLiteral("migration-job:%1").arg(a));
  ASSERT_TRUE(row && row->access);
  // The row tells the job apart: its places (none here, whole buckets) and when it was made.
  EXPECT_TRUE(row->access->text(QAccessible::Name).startsWith("<b>x</b> → target · 草稿 · 创建于 20"))
      << row->access->text(QAccessible::Name).toStdString();
  EXPECT_EQ(row->access->role(), QAccessible::Button);
  EXPECT_FALSE(row->access->state().disabled);
  EXPECT_TRUE(row->list->isEnabled());
  EXPECT_FALSE(view::find_job_row(w.get(), "migration-job:0"));
  // Newest first: the row of `b` above the row of `a`.
  const auto newer = view::find_job_row(w.get(), QStringLiteral("migration-job:%1").arg(b));
  ASSERT_TRUE(newer);
  EXPECT_LT(newer->rect.top(), row->rect.top());
  // A press beside the row's button opens nothing.
  QTest::mouseClick(row->list, Qt::LeftButton, {}, QPoint(row->rect.right() + 20, row->rect.center().y()));
  // The list widget is wider than the button drawn in a row, so the click handler has to test the
  // row's rectangle and not just the row.
  EXPECT_FALSE(p().open_job);
  EXPECT_EQ(find<QLabel>(w.get(), "migration-error")->text(), "bad <img src=x>");
  EXPECT_EQ(find<QLabel>(w.get(), "migration-error")->textFormat(), Qt::PlainText);
  EXPECT_EQ(find<QLabel>(w.get(), "migration-notice")->text(), "done");

  // A click on the row opens the job and reads it.
  QTest::mouseClick(row->list, Qt::LeftButton, {}, row->rect.center());
  // The id is set at once by the click; the record follows from the database, so it has to be
  // waited for.
  EXPECT_EQ(p().open_job, a);
  ASSERT_TRUE(until([&] { return p().loaded_job && p().loaded_job->id == a; }));
  view::render_page(*ws_, w.get());
  EXPECT_EQ(find<QLabel>(w.get(), "migration-title")->text(), "<b>x</b> → target · 草稿");
  EXPECT_EQ(find<QLabel>(w.get(), "migration-title")->textFormat(), Qt::PlainText);
  EXPECT_FALSE(find(w.get(), "settings-field-retire-confirm")) << "the job does not allow retirement";
}

TEST_F(MigrationPageTest, ButtonsWhileBusyAndWhileRunning) {
  const std::int64_t a = create_job("a", std::nullopt, true);
  view::open_job(*ws_, a);
  ASSERT_TRUE(until([&] { return p().loaded_job.has_value(); }));
  std::unique_ptr<QWidget> w(view::render_page(*ws_, nullptr));
  // These labels also end the buttons' object names, so changing a label here means changing the
  // id that the lookup uses.
  const char* const actions[] = {"继续", "增量同步", "收尾增量", "校验", "重试失败", "导出 CSV", "刷新"};
  for (const char* a : actions) EXPECT_TRUE(enabled(w.get(), QStringLiteral("settings-button-") + a)) << a;
  EXPECT_FALSE(enabled(w.get(), "settings-button-pause"));
  EXPECT_FALSE(enabled(w.get(), "settings-button-cancel"));
  EXPECT_TRUE(find(w.get(), "settings-field-retire-confirm")) << "shown before verification too";
  EXPECT_TRUE(enabled(w.get(), "settings-button-retire"));

  p().busy = true;
  p().active_run = ActiveRun{};
  // The id differs from the open job's on purpose: the buttons follow the page's busy state and
  // the presence of a run, not whose run it is.
  p().active_run->job = 99;  // another job's run
  view::render_page(*ws_, w.get());
  for (const char* a : actions) EXPECT_FALSE(enabled(w.get(), QStringLiteral("settings-button-") + a)) << a;
  EXPECT_FALSE(enabled(w.get(), "settings-button-new-migration"));
  EXPECT_FALSE(enabled(w.get(), "settings-button-retire"));
  EXPECT_TRUE(enabled(w.get(), "settings-button-jobs-back"));
  EXPECT_TRUE(enabled(w.get(), "settings-button-pause"));
  EXPECT_TRUE(enabled(w.get(), "settings-button-cancel"));
  // Pause and cancel act on the run, whichever job it runs, and only raise flags.
  redraws_ = 0;
  QTest::mouseClick(find(w.get(), "settings-button-pause"), Qt::LeftButton);
  EXPECT_TRUE(p().active_run->control.pause->load());
  // Pause raises two flags: one for the pass in progress and one that ends the wait between
  // automatic passes. Without the second, a run that is only waiting would go on to its next pass.
  EXPECT_TRUE(p().active_run->stop_repeat->load());
  EXPECT_FALSE(p().active_run->control.cancel->load());
  QTest::mouseClick(find(w.get(), "settings-button-cancel"), Qt::LeftButton);
  EXPECT_TRUE(p().active_run->control.cancel->load());
  EXPECT_EQ(redraws_, 0);
  // Back to the list works while busy, and the rows stay enabled.
  reload_jobs(*ws_);
  ASSERT_TRUE(until([&] { return !p().jobs.empty(); }));
  QTest::mouseClick(find(w.get(), "settings-button-jobs-back"), Qt::LeftButton);
  // Leaving the job clears both the id and the record directly in the click, before any render.
  EXPECT_FALSE(p().open_job);
  EXPECT_FALSE(p().loaded_job);
  view::render_page(*ws_, w.get());
  const auto row = view::find_job_row(w.get(), QStringLiteral("migration-job:%1").arg(a));
  ASSERT_TRUE(row && row->access);
  EXPECT_TRUE(row->list->isEnabled());
  EXPECT_FALSE(row->access->state().disabled);
  // Assistive tools press the row as a button: the job opens.
  ASSERT_TRUE(row->access->actionInterface());
  EXPECT_EQ(row->access->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  row->access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(p().open_job, a);
  // This run was planted by hand and has no runner behind it that would clear it.
  p().active_run.reset();
}

TEST_F(MigrationPageTest, OnlyTheNewestReloadApplies) {
  const std::int64_t one = create_job("one");
  const std::int64_t two = create_job("two");
  view::open_job(*ws_, one);
  view::open_job(*ws_, two);
  ASSERT_TRUE(until([&] { return p().loaded_job.has_value(); }));
  // Gives the reply for the first job time to arrive late; if it were applied, it would replace
  // the record of `two`.
  settle();
  EXPECT_EQ(p().loaded_job->id, two);

  // Back to the list while a job's reload is in flight: the record is dropped.
  view::open_job(*ws_, one);
  // The reload for `one` is still under way here. Its reply must not bring back a record after the
  // page has returned to the list.
  view::back_to_list(*ws_);
  reload_jobs(*ws_);
  settle(20);
  EXPECT_FALSE(p().loaded_job);
  EXPECT_EQ(p().jobs.size(), 2u);
  // A job that does not exist: no record, no message.
  view::open_job(*ws_, 12345);
  settle(20);
  EXPECT_FALSE(p().loaded_job);
  EXPECT_FALSE(p().error);
}

TEST_F(MigrationPageTest, TheMigrationEntryShowsThePageAndReadsTheList) {
  create_job("one");
  EXPECT_TRUE(p().jobs.empty());
  // The entry does two things: it switches the view at once and starts a reload, which is how the
  // job created above gets into the list.
  sidebar::on_migration_entry_click(*ws_, nullptr);
  EXPECT_TRUE(ws_->show_migrations);
  ASSERT_TRUE(until([&] { return p().jobs.size() == 1; }));
}

TEST_F(MigrationPageTest, SpeedTickerSamplesOnlyWhileARunIsActive) {
  redraws_ = 0;
  advance(400ms);
  EXPECT_EQ(redraws_, 0) << "no run, no redraw";
  // The fake pass is never answered, so the run stays active through all the samples below.
  execution::start_run(*ws_, create_job("a"), false);
  // A copy is enough to drive the page's run, because both share the same counters.
  ActiveRun run = *p().active_run;
  redraws_ = 0;
  run.control.progress.copied_bytes->store(4000);
  advance(400ms);
  // 4000 bytes in a 0.4 s sample are 10,000 B/s. With no earlier rate to blend with, the value is
  // not smoothed.
  EXPECT_DOUBLE_EQ(p().speed, 10000.0) << "the first sample is taken whole";
  EXPECT_EQ(p().speed_sampled_bytes, 4000u);
  run.control.progress.copied_bytes->store(4000 + 2000);
  advance(400ms);
  // 2000 more bytes in 0.4 s are 5000 B/s; the new sample weighs 0.4 and the old rate 0.6, giving
  // 2000 + 6000 = 8000.
  EXPECT_DOUBLE_EQ(p().speed, 0.4 * 5000.0 + 0.6 * 10000.0);
  advance(400ms);  // nothing copied: the rate falls, and the page still redraws
  // An idle sample counts as 0 B/s, so 8000 falls to 4800 and fades over several ticks instead of
  // dropping to zero.
  EXPECT_DOUBLE_EQ(p().speed, 0.6 * 8000.0);
  EXPECT_GE(redraws_, 3);
}

// --- runs through the fake engine ---------------------------------------------

TEST_F(MigrationPageTest, ARunReportsItsEndAndHoldsTheComputerAwakeUntilThen) {
  const std::int64_t a = create_job("a");
  p().notice = std::make_shared<const std::string>("earlier");
  p().error = std::make_shared<const std::string>("old error");
  execution::continue_run(*ws_);
  EXPECT_FALSE(p().active_run) << "no job open: nothing";
  p().open_job = a;
  execution::continue_run(*ws_);
  ASSERT_TRUE(p().active_run);
  EXPECT_EQ(p().active_run->job, a);
  EXPECT_FALSE(p().error) << "cleared at the start";
  EXPECT_FALSE(p().notice) << "继续 is a new action: the last one's line goes";
  EXPECT_EQ(awake_->taken, 1);

  // A second start leaves the run alone.
  const auto pause_flag = p().active_run->control.pause;
  execution::start_run(*ws_, a, false);
  EXPECT_EQ(*p().error, "已有迁移在运行。");
  // The same flag object shows that the refused start did not replace the running one, whose pause
  // button would otherwise lose its runner.
  EXPECT_EQ(p().active_run->control.pause, pause_flag);

  ASSERT_TRUE(until([&] { return passes_.calls == 1; }));
  EXPECT_EQ(controls_[0].pause, pause_flag) << "the runner shares the page's control";
  EXPECT_EQ(awake_->released, 0);
  passes_.answer(RunOutcome::Copied);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().notice, "复制已结束");
  EXPECT_EQ(*p().error, "已有迁移在运行。") << "the report leaves the error line";
  // Waited for separately, because the guard may go a little after the page has cleared the run.
  ASSERT_TRUE(until([&] { return awake_->released == 1; }));
  EXPECT_EQ(awake_->notice_at_release, "复制已结束") << "released after the report";
  ASSERT_TRUE(until([&] { return p().jobs.size() == 1; })) << "the list is read again";
  EXPECT_EQ(verifies_.calls, 0);
}

TEST_F(MigrationPageTest, EndTextsAndFinalRuns) {
  struct Case {
    bool final;
    Result<RunOutcome> outcome;
    const char* notice;
    int verifies;
  };
  const Case cases[] = {
      {false, RunOutcome::Paused, "已暂停", 0},
      {false, RunOutcome::Cancelled, "已取消", 0},
      {false, RunOutcome::Blocked, "遇到已存在的对象，已停止", 0},
      {false, fail(runtime::job_cancelled()), "the I/O task was cancelled", 0},
      {false, fail(CoreError("任务状态是 retired，不能继续复制")), "任务状态是 retired，不能继续复制", 0},
      {true, RunOutcome::Copied, "复制已结束", 1},
      // Only a finished pass is verified.
      {true, RunOutcome::Cancelled, "已取消", 0},
      {true, RunOutcome::Paused, "已暂停", 0},
      {true, fail(CoreError("任务状态是 retired，不能继续复制")), "任务状态是 retired，不能继续复制", 0},
  };
  // A final run never repeats, whatever the job's interval.
  const std::int64_t a = create_job("a", 0);
  for (const Case& c : cases) {
    // Fresh queues and counts let each case wait for its own first pass. `relists_` is left as it
    // is, so its zero at the end covers all cases.
    passes_ = {};
    verifies_ = {};
    execution::start_run(*ws_, a, c.final);
    ASSERT_TRUE(until([&] { return passes_.calls == 1; }));
    passes_.answer(c.outcome);
    if (c.verifies) {
      ASSERT_TRUE(until([&] { return verifies_.calls == 1; }));
      EXPECT_TRUE(p().active_run) << "the report waits for the verification";
      // The verification fails, yet the expected notice is still the one for a finished copy: the
      // line reports how the pass ended, not the verification.
      verifies_.answer(fail(CoreError("verification failed")));
    }
    ASSERT_TRUE(until([&] { return !p().active_run; })) << c.notice;
    EXPECT_EQ(*p().notice, c.notice);
    EXPECT_EQ(verifies_.calls, c.verifies) << c.notice;
    if (!c.final && c.outcome && *c.outcome != RunOutcome::Copied) {
      // Longer than the one second after which this job's interval of 0 would repeat a finished
      // pass.
      advance(1200ms);
      EXPECT_EQ(relists_.calls, 0) << "a pass that did not finish is not repeated";
    }
  }
  advance(2000ms);
  EXPECT_EQ(passes_.calls, 1);
  EXPECT_EQ(relists_.calls, 0);
}

TEST_F(MigrationPageTest, AutomaticPassesWaitTheirIntervalInTicks) {
  // 0 repeats after one second (5 ticks); a failed re-listing is followed by
  // the next pass; a pause between passes ends the wait within one tick.
  const std::int64_t a = create_job("a", 0);
  execution::start_run(*ws_, a, false);
  ASSERT_TRUE(until([&] { return passes_.calls == 1; }));
  passes_.answer(RunOutcome::Copied);
  // The wait begins only once the reply has been handled; ticks fired before that would not count
  // toward the five.
  settle();
  // Four ticks of 200 ms are 0.8 s, one short of the repeat; the fifth, just below, starts the
  // re-listing.
  for (int i = 0; i < 4; ++i) advance(200ms);
  EXPECT_EQ(relists_.calls, 0);
  advance(200ms);
  ASSERT_TRUE(until([&] { return relists_.calls == 1; }));
  relists_.answer(fail(CoreError("source unreachable")));
  ASSERT_TRUE(until([&] { return passes_.calls == 2; }));
  // All passes of one run share one control, so a single pause or cancel reaches whichever pass is
  // current.
  EXPECT_EQ(controls_[1].pause, controls_[0].pause);
  passes_.answer(RunOutcome::Copied);
  settle();
  advance(200ms);
  // Pressed one tick into the wait, so the next tick has to see the stop flag and end the run long
  // before the fifth.
  view::on_pause_clicked(*ws_);
  advance(200ms);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().notice, "复制已结束") << "the last pass finished";
  advance(2000ms);
  EXPECT_EQ(relists_.calls, 1);

  // 3,600 seconds are 18,000 ticks.
  const std::int64_t b = create_job("b", 3600);
  execution::start_run(*ws_, b, false);
  // The counts go on from the first half of the test, where two passes and one re-listing were
  // made.
  ASSERT_TRUE(until([&] { return passes_.calls == 3; }));
  passes_.answer(RunOutcome::Copied);
  settle();
  // 17,999 ticks are 3599.8 s, just under the interval. The loop avoids advance(), whose settling
  // waits at least 4 ms of real time per call and would add more than a minute here.
  for (int i = 0; i < 17999; ++i) {
    timers_.advance(200ms);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(relists_.calls, 1);
  advance(200ms);
  ASSERT_TRUE(until([&] { return relists_.calls == 2; }));
  relists_.answer(std::uint64_t{3});
  ASSERT_TRUE(until([&] { return passes_.calls == 4; }));
  // Paused during a later pass.
  view::on_pause_clicked(*ws_);
  // The button only raises the flag; the fake engine does not watch it, so the test supplies the
  // outcome a paused pass would return.
  passes_.answer(RunOutcome::Paused);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().notice, "已暂停");
}

TEST_F(MigrationPageTest, CancelInTheFirstPassStartsNoWait) {
  execution::start_run(*ws_, create_job("a", 0), false);
  ASSERT_TRUE(until([&] { return passes_.calls == 1; }));
  view::on_cancel_run_clicked(*ws_);
  // The flag raised through the page is the one the pass holds, read here from the control it was
  // given.
  EXPECT_TRUE(controls_[0].cancel->load());
  passes_.answer(RunOutcome::Cancelled);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().notice, "已取消");
  advance(2000ms);
  EXPECT_EQ(relists_.calls, 0);
}

TEST_F(MigrationPageTest, RunsThatCannotStart) {
  const std::int64_t a = create_job("a");
  // The job's stored options no longer read: the load's text is shown.
  auto conn = db::open_connection(dir_ / "metadata.sqlite");
  ASSERT_TRUE(conn);
  const std::int64_t broken = create_job("broken");
  // The doubled brace is fmt's escape for a single one, so the stored text is "{", which cannot be
  // read as options.
  ASSERT_TRUE(conn->exec(fmt::format("UPDATE migrations SET options = '{{' WHERE id = {}", broken)));
  struct Case {
    std::int64_t job;
    std::string error_prefix;
  };
  const Case cases[] = {
      {broken, "reading migration options"},
      {4242, "migration 4242 does not exist"},
  };
  for (const Case& c : cases) {
    execution::start_run(*ws_, c.job, false);
    ASSERT_TRUE(until([&] { return !p().active_run; }));
    ASSERT_TRUE(p().error);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(p().error->rfind(c.error_prefix, 0), 0u) << *p().error;
  }
  EXPECT_EQ(passes_.calls, 0);

  // The page shows its own general text and not the "no bucket" of the failed call.
  seams().stores = [](const migrate::Job&) -> Result<migrate::RunStores> { return fail(CoreError("no bucket")); };
  p().notice.reset();
  execution::start_run(*ws_, a, false);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().error, "无法打开连接");
  EXPECT_FALSE(p().notice) << "the notice line is left alone";
  seams().stores = nullptr;

  // A verification of the job keeps its runs off; another job may run.
  p().busy = true;
  // `busy_job` names the job that is held; the start is refused at once, so no wait is needed
  // before the checks.
  p().busy_job = a;
  execution::start_run(*ws_, a, false);
  EXPECT_FALSE(p().active_run);
  EXPECT_EQ(*p().error, "已有迁移在运行。");
  p().busy = false;
  p().busy_job.reset();

  // No database: the run ends at once, still releasing its keep-awake guard.
  db::OpenSlot none;
  none.set(std::nullopt);
  seams().slot = &none;
  // Earlier runs in this test took and released guards too, so the check is on the difference and
  // not on a total.
  const int released = awake_->released;
  // Emptied so that a reload after the run would show itself by filling the list again.
  p().jobs.clear();
  execution::start_run(*ws_, a, false);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().error, "没有本地数据库");
  ASSERT_TRUE(until([&] { return awake_->released == released + 1; }));
  settle();
  EXPECT_TRUE(p().jobs.empty()) << "no reload";
}

TEST_F(MigrationPageTest, AnotherJobOpenedDuringTheRun) {
  const std::int64_t a = create_job("a");
  const std::int64_t b = create_job("b");
  p().open_job = a;
  execution::continue_run(*ws_);
  // The run was started for `a` and keeps that id; opening `b` changes only what the page shows.
  // The end is still reported, and it must not switch the page back to `a`.
  view::open_job(*ws_, b);
  ASSERT_TRUE(until([&] { return passes_.calls == 1; }));
  EXPECT_TRUE(p().active_run);
  passes_.answer(RunOutcome::Copied);
  ASSERT_TRUE(until([&] { return !p().active_run; }));
  EXPECT_EQ(*p().notice, "复制已结束");
  EXPECT_EQ(p().open_job, b);
}

}  // namespace
}  // namespace orvo::migration
