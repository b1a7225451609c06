// The migration page in the real main window on a real X server: a job
// from a moto bucket to an s3rver bucket, created as the wizard creates
// one, run with real clicks to its end and paused half way; rclone reads
// the copies back. Screens in both palettes go to
// build/ui-screens/migration-page/ for a person to look at.

#include <gtest/gtest.h>

#include <iostream>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <fmt/format.h>

#include "format/format.h"

#include "db/open.h"
#include "framework/button.h"
#include "framework/dispatch.h"
#include "migrate/create.h"
#include "migrate/load.h"
#include "migration/execution.h"
#include "migration/page.h"
#include "migration/view.h"
#include "profiles/profiles.h"
#include "runtime/run_on_core.h"
#include "support/launched_window.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::migration {
namespace {

using namespace std::chrono_literals;

db::Database program_database() {
  std::optional<std::optional<db::Database>> got;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (got = db::process_slot().get()).has_value(); }, 20000));
  EXPECT_TRUE(got && *got);
  return **got;
}

profiles::Profile xvfb_profile(const test::S3Server& s3, const std::string& name) {
  profiles::Profile p;
  p.name = name;
  p.endpoint = s3.endpoint;
  p.region = s3.region;
  p.bucket = test::fresh_bucket(s3);
  p.access_key_id = s3.access_key;
  p.secret_access_key = s3.secret_key;
  return p;
}

std::int64_t create_job(const db::Database& db, const profiles::Profile& source, const profiles::Profile& target,
                        migrate::Options options) {
  auto reply = runtime::run_on_core(
      [=] { return migrate::create_job(db, source, target, "", "", "", "", options); });
  auto id = reply.wait();
  EXPECT_TRUE(id) << id.error().full();
  return id ? *id : 0;
}

migrate::Job load(const db::Database& db, std::int64_t id) {
  auto reply = runtime::run_on_core([=] { return migrate::load_job(db, id); });
  auto job = reply.wait();
  EXPECT_TRUE(job) << job.error().full();
  return job ? *job : migrate::Job{};
}

void fill(const profiles::Profile& p, int n, std::size_t size) {
  auto client = test::client_for(test::moto(), p.bucket);
  for (int i = 0; i < n; ++i) {
    test::put_object(client, "data/obj-" + std::to_string(1000 + i), test::pattern(size, static_cast<unsigned>(i)));
  }
}

// rclone's one-way check of every source object against the target, each
// downloaded: no difference gives 0.
test::RunResult rclone_check(const profiles::Profile& source, const profiles::Profile& target) {
  std::map<std::string, std::optional<std::string>> env = {{"AWS_CA_BUNDLE", std::nullopt},
                                                           {"RCLONE_CONFIG", "/dev/null"}};
  auto remote = [&](const char* name, const test::S3Server& s3) {
    const std::string up = std::string("RCLONE_CONFIG_") + name + "_";
    env[up + "TYPE"] = "s3";
    env[up + "PROVIDER"] = "Other";
    env[up + "ACCESS_KEY_ID"] = s3.access_key;
    env[up + "SECRET_ACCESS_KEY"] = s3.secret_key;
    env[up + "ENDPOINT"] = s3.endpoint;
    env[up + "REGION"] = s3.region;
    env[up + "FORCE_PATH_STYLE"] = "true";
  };
  remote("SRC", test::moto());
  remote("DST", test::s3rver());
  return test::run({"rclone", "check", "--one-way", "--download", "SRC:" + source.bucket, "DST:" + target.bucket},
                   env);
}

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("migration-page") {}
  MigrationPage& p() { return page(*ws); }
  template <class F>
  void doctor(F f) {
    ui::update(*ws, [&](workspace_model::Workspace& x) {
      f(page(x));
      x.notify();
    });
    settle();
  }
  QWidget* page_widget() const { return find("migration-page"); }
  std::optional<view::JobRow> job_row(std::int64_t id) const {
    return view::find_job_row(page_widget(), QStringLiteral("migration-job:%1").arg(id));
  }
  void click_job(std::int64_t id) {
    const auto row = job_row(id);
    ASSERT_TRUE(row);
    click(row->list, Qt::LeftButton, row->rect.center());
  }
  QString notice() const {
    auto* l = find<QLabel>("migration-notice");
    return l ? l->text() : QString();
  }
  QString title() const {
    auto* l = find<QLabel>("migration-title");
    return l ? l->text() : QString();
  }
  QString line() const {
    auto* l = find<QLabel>("migration-progress-line");
    return l ? l->text() : QString();
  }
};

// Every widget of the page a user works: named on the accessibility tree
// by its visible label (a button) or its placeholder (the input).
void expect_named_controls(QWidget* page) {
  int seen = 0;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    const bool button = ui::key_context(w) == ui::kButtonContext || w->objectName().startsWith("settings-button-");
    const bool input = w->objectName() == "retire-confirm-input";
    if (!button && !input) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_TRUE(a) << w->objectName().toStdString();
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
    if (input) EXPECT_EQ(a->text(QAccessible::Name), "输入源桶名以确认删除");
    // The painted job list: each row a button named by its label.
    if (w->objectName() == "migration-jobs") {
      for (int i = 0; i < a->childCount(); ++i) {
        ASSERT_TRUE(a->child(i));
        EXPECT_EQ(a->child(i)->role(), QAccessible::Button);
        EXPECT_FALSE(a->child(i)->text(QAccessible::Name).isEmpty());
        ++seen;
      }
    }
    ++seen;
  }
  EXPECT_GT(seen, 0);
}

TEST(MigrationPageXvfb, RunPauseContinueAndScreens) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const profiles::Profile source = xvfb_profile(test::moto(), "源 <b>x</b>");
  const profiles::Profile target = xvfb_profile(test::s3rver(), "目标");
  ASSERT_TRUE(profiles::save_profiles({source, target}));
  fill(source, 12, 16 * 1024);
  db::spawn_open();
  db::Database db = program_database();

  Window win;
  win.launch();
  // The empty list, shown before any job exists.
  ui::update(*win.ws, [](workspace_model::Workspace& x) {
    x.show_migrations = true;
    x.notify();
  });
  win.settle();
  ASSERT_TRUE(win.find("migration-empty"));
  win.screens("empty-list");

  migrate::Options options;
  options.concurrency = 4;
  // The first job made and started in the wizard, as a new user does: no
  // job was stored when the program started.
  EXPECT_FALSE(win.find("migration")) << "no job yet, no entry";
  win.click(win.find("settings-button-new-migration"));
  ASSERT_TRUE(win.p().wizard_open);
  win.click(win.find("settings-button-migration-preview"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !win.p().busy && win.p().preview; }, 60000))
      << (win.p().error ? *win.p().error : "");
  const std::int64_t first = *win.p().created_job;
  win.click(win.find("settings-button-migration-start"));
  ASSERT_EQ(win.p().open_job, first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.notice() == "复制已结束"; }, 60000)) << win.notice().toStdString();
  // Away to the dashboard: the sidebar's entry leads back to the job.
  win.click(win.find("dashboard"));
  ASSERT_FALSE(win.ws->show_migrations);
  ASSERT_TRUE(win.find("migration")) << "the entry shows from the first job";
  win.click(win.find("migration"));
  ASSERT_TRUE(win.ws->show_migrations);
  // Back on the job's own view, and from its list row too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.title().endsWith(" · 复制完成"); }, 10000)) << win.title().toStdString();
  win.click(win.find("settings-button-jobs-back"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.job_row(first).has_value(); }, 10000));
  win.click_job(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().loaded_job.has_value(); }, 10000));
  win.settle();
  win.click(win.find("settings-button-继续"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.notice() == "复制已结束"; }, 60000)) << win.notice().toStdString();
  win.click(win.find("settings-button-jobs-back"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto row = win.job_row(first);
        return row && row->access && row->access->text(QAccessible::Name).contains(" · 复制完成 · 创建于 ");
      },
      10000));
  const test::RunResult check = rclone_check(source, target);
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  // A final run (the final sync's) finds nothing left and verifies the copies.
  ui::update(*win.ws, [&](workspace_model::Workspace& x) {
    page(x).notice.reset();
    execution::start_run(x, first, true);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().notice && !win.p().active_run; }, 60000));
  EXPECT_EQ(*win.p().notice, "复制已结束");
  EXPECT_EQ(load(db, first).state, "verified");

  // A slow job paused half way, then finished by 继续.
  const profiles::Profile slow_source = xvfb_profile(test::moto(), "慢");
  const profiles::Profile slow_target = xvfb_profile(test::s3rver(), "慢目标");
  fill(slow_source, 60, 16 * 1024);
  migrate::Options slow;
  slow.concurrency = 1;
  slow.bandwidth_bps = 96 * 1024;
  slow.allow_retire = true;
  const std::int64_t second = create_job(db, slow_source, slow_target, slow);
  win.click(win.find("migration"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.job_row(second).has_value(); }, 10000));
  win.click_job(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().loaded_job && win.p().loaded_job->id == second; }, 10000));
  win.settle();
  win.click(win.find("settings-button-继续"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return win.p().active_run && win.p().active_run->control.progress.copied_objects->load() >= 24; }, 60000));
  win.settle(450ms);
  // The live state, not the state the job was loaded in.
  EXPECT_TRUE(win.title().endsWith(" · 进行中")) << win.title().toStdString();
  win.screens("running");
  win.click(win.find("settings-button-pause"));
  // Asked to pause, the page says so and offers no second pause until the
  // run has stopped; the copy in flight stops where it stands.
  bool pausing_seen = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (win.title().endsWith(" · 正在暂停…")) {
          pausing_seen = true;
          EXPECT_FALSE(win.find("settings-button-pause")->isEnabled());
        }
        return win.notice() == "已暂停";
      },
      30000))
      << win.notice().toStdString();
  std::cout << "[ pausing shown ] " << pausing_seen << std::endl;
  const migrate::Job paused = load(db, second);
  EXPECT_EQ(paused.state, "paused");
  EXPECT_LT(paused.copied_objects, paused.objects) << "rows are left pending";
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.title().endsWith(" · 已暂停"); }, 10000)) << win.title().toStdString();
  EXPECT_TRUE(win.line().startsWith(QString::fromStdString(format::human_size(paused.copied_bytes)) + " / "))
      << win.line().toStdString();
  win.screens("paused");

  // Killed mid-run: the row says "running" and its counters are those of
  // the last recount. Read again, the job shows as interrupted, counted
  // from its rows, and 继续 goes on from there.
  ASSERT_TRUE(db.submit_write([second](db::Connection& c) {
                  return c.exec(fmt::format("UPDATE migrations SET state = 'running', copied_objects = 0, "
                                            "copied_bytes = 0 WHERE id = {}",
                                            second));
                }).wait());
  win.click(win.find("settings-button-刷新"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.title().endsWith(" · 已中断，可以继续"); }, 10000))
      << win.title().toStdString();
  win.settle();
  EXPECT_TRUE(win.line().contains(QStringLiteral(" · %1 个对象 · ").arg(paused.copied_objects))) << win.line().toStdString();
  EXPECT_TRUE(win.find("settings-button-继续")->isEnabled());
  EXPECT_FALSE(win.find("settings-button-pause")->isEnabled()) << "nothing runs";
  win.screens("interrupted");
  win.click(win.find("settings-button-继续"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().active_run.has_value(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return win.p().active_run && win.p().active_run->control.progress.objects->load() == 60; }, 10000));
  EXPECT_GE(win.p().active_run->control.progress.copied_objects->load(), paused.copied_objects)
      << "counted on from the rows, not from 0";
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.notice() == "复制已结束"; }, 120000)) << win.notice().toStdString();
  EXPECT_EQ(load(db, second).copied_objects, 60u);
  EXPECT_EQ(rclone_check(slow_source, slow_target).exit_code, 0);

  // The retire block of a job that allows it, and its controls' names.
  win.click(win.find("settings-button-刷新"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.find("settings-field-retire-confirm"); }, 10000));
  expect_named_controls(win.page_widget());
  win.screens("retire-block");
  win.doctor([](MigrationPage& m) { m.busy = true; });
  EXPECT_FALSE(win.find("settings-button-继续")->isEnabled());
  EXPECT_TRUE(win.find("settings-button-jobs-back")->isEnabled());
  win.screens("busy");
  win.doctor([](MigrationPage& m) { m.busy = false; });

  // Verified, then retired: the box names what goes, and forgets the name.
  win.click(win.find("settings-button-校验"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.notice() == "校验通过"; }, 60000)) << win.notice().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.title().endsWith(" · 已校验"); }, 10000));
  auto* scope = win.find<QLabel>("migration-retire-scope");
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->text().toStdString(), "将删除 " + slow_source.bucket + " 中已校验的 60 个对象");
  QWidget* confirm = win.find("retire-confirm-input");
  win.click(confirm);
  QTest::keyClicks(confirm, "wrong");
  win.click(win.find("settings-button-retire"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().error && !win.p().busy; }, 30000));
  EXPECT_EQ(*win.p().error, "确认文字不匹配");
  EXPECT_FALSE(win.p().notice) << "the verdict before is not this action's";
  win.p().retire_input->set_text(std::string_view());
  win.click(win.find("retire-confirm-input"));
  QTest::keyClicks(win.find("retire-confirm-input"), QString::fromStdString(slow_source.bucket));
  win.click(win.find("settings-button-retire"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.notice() == "已删除已迁移的源对象"; }, 60000))
      << win.notice().toStdString();
  EXPECT_FALSE(win.p().error) << "the refusal before is not this action's";
  EXPECT_EQ(win.p().retire_input->text(), "") << "the typed name is not kept for another deletion";
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.title().endsWith(" · 已退役"); }, 10000));
  win.screens("retired");

  // A narrow window: the action row wraps, 暂停 and 取消 stay in sight.
  const QSize wide = win.launched.window->size();
  win.launched.window->resize(760, wide.height());
  win.settle(200ms);
  for (const char* id : {"settings-button-pause", "settings-button-cancel", "settings-button-刷新"}) {
    QWidget* b = win.find(id);
    ASSERT_TRUE(b) << id;
    const QRect in_page(b->mapTo(win.page_widget(), QPoint(0, 0)), b->size());
    EXPECT_TRUE(win.page_widget()->rect().contains(in_page)) << id;
  }
  win.screens("narrow");
  win.launched.window->resize(wide);
  win.settle(200ms);

  // Three jobs in different states on the list.
  create_job(db, source, slow_target, options);
  win.click(win.find("settings-button-jobs-back"));
  win.click(win.find("migration"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().jobs.size() == 3; }, 10000));
  win.settle();
  expect_named_controls(win.page_widget());
  win.screens("three-jobs");

  // From the keyboard: the list takes the focus on its first row, Tab
  // moves to the next, Space opens that job (Enter is the workspace's).
  const std::int64_t middle = win.p().jobs[1].id;
  const auto row = win.job_row(middle);
  ASSERT_TRUE(row && row->access);
  row->list->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return row->list->hasFocus(); }, 5000));
  EXPECT_FALSE(row->access->state().focused);
  QTest::keyClick(row->list, Qt::Key_Tab);
  EXPECT_TRUE(row->access->state().focused);
  QTest::keyClick(row->list, Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.p().loaded_job && win.p().loaded_job->id == middle; }, 10000));
  EXPECT_EQ(win.p().open_job, middle);
}

}  // namespace
}  // namespace orvo::migration
