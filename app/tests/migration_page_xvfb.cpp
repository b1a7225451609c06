// The migration page in the real main window on a real X server: a job
// from a moto bucket to an s3rver bucket, created as the wizard creates
// one, run with real clicks to its end and paused half way; rclone reads
// the copies back. Screens in both palettes go to
// build/ui-screens/migration-page/ for a person to look at.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>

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
  const std::int64_t first = create_job(db, source, target, options);
  // Restart the page as a new start would find it: the entry shows once a job exists.
  ui::update(*win.ws, [](workspace_model::Workspace& x) {
    x.show_migrations = false;
    x.has_migrations = true;
    x.notify();
  });
  win.settle();
  win.click(win.find("migration"));
  ASSERT_TRUE(win.ws->show_migrations);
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
        return row && row->access && row->access->text(QAccessible::Name).endsWith("复制完成");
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
  win.screens("running");
  win.click(win.find("settings-button-pause"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return win.notice() == "已暂停"; }, 30000)) << win.notice().toStdString();
  const migrate::Job paused = load(db, second);
  EXPECT_EQ(paused.state, "paused");
  EXPECT_LT(paused.copied_objects, paused.objects) << "rows are left pending";
  win.click(win.find("settings-button-继续"));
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
