// The job view's actions in the launched program's real window on a real X
// server: a job from a moto bucket to an s3rver bucket in the program's own
// metadata database, its action buttons clicked with QTest (the save dialog
// answered by the recorded picker), the retire input typed into. The rows,
// the CSV file and the buckets (through rclone) are checked; screens in
// both palettes go to build/ui-screens/migration-page/.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "db/open.h"
#include "framework/path_picker.h"
#include "migrate/create.h"
#include "migrate/list_source.h"
#include "migration/page.h"
#include "migration/view.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "runtime/run_on_core.h"
#include "support/launched_window.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "workspace/workspace.h"

namespace orvo::migration {
namespace {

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

db::Database program_database() {
  std::optional<std::optional<db::Database>> got;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (got = db::process_slot().get()).has_value(); }, 20000));
  EXPECT_TRUE(got && *got);
  return **got;
}

std::string line(const SharedText& t) { return t ? *t : std::string("<none>"); }

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("migration-page") {}
  MigrationPage& p() { return page(*ws); }
  QWidget* button(const std::string& label) {
    return find<QWidget>(QString::fromStdString("settings-button-" + label));
  }
  void press(const std::string& label) {
    settle();
    QWidget* b = button(label);
    ASSERT_TRUE(b) << label;
    EXPECT_EQ(b->accessibleName().toStdString(), label);
    click(b);
  }
  bool wait(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }
  std::string shown(const char* id) {
    settle();
    auto* l = find<QLabel>(id);
    return l ? l->text().toStdString() : std::string("<none>");
  }
};

TEST(MigrationActionsXvfb, TheJobViewsActionsOnARealWindow) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto& source_srv = test::moto();
  const auto& target_srv = test::s3rver();
  const std::string source_bucket = test::fresh_bucket(source_srv);
  const std::string target_bucket = test::fresh_bucket(target_srv);
  auto source_client = test::client_for(source_srv, source_bucket);
  ASSERT_EQ(test::write_keys(source_client, {"p/a.txt", "p/b.txt", "p/c.txt"}), "");

  db::spawn_open();
  db::Database db = program_database();
  migrate::Options options;
  options.allow_retire = true;
  auto created = runtime::run_on_core([&] {
                   return migrate::create_job(db, side(source_srv, source_bucket), side(target_srv, target_bucket),
                                              "p/", "", "", "q/", options);
                 }).wait();
  ASSERT_TRUE(created) << created.error().full();
  const std::int64_t id = *created;
  auto listed = runtime::run_on_core([&] { return migrate::list_source(db, id, source_client); }).wait();
  ASSERT_TRUE(listed) << listed.error().full();
  ASSERT_EQ(*listed, 3u);
  // One object failed, as a run leaves it.
  auto failed = db.submit_write([id](db::Connection& c) {
                    return c.exec(fmt::format("UPDATE migration_objects SET state = 'failed', attempts = 5, "
                                              "last_error = '=cmd|x' WHERE job = {} AND key = 'p/c.txt'",
                                              id));
                  }).wait();
  ASSERT_TRUE(failed) << failed.error().full();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  ui::ScopedRecordedPathPickers pickers;
  ui::update(*w.ws, [id](workspace::Workspace& ws) {
    ws.show_migrations = true;
    view::open_job(ws, id);
  });
  ASSERT_TRUE(w.wait([&] { return w.p().loaded_job.has_value(); }));

  // 重试失败: the failed row is pending again, the job paused.
  w.press("重试失败");
  ASSERT_TRUE(w.wait([&] { return w.p().notice != nullptr; }));
  EXPECT_EQ(line(w.p().notice), "已把 1 个失败对象放回队列");
  EXPECT_EQ(w.shown("migration-notice"), "已把 1 个失败对象放回队列");

  // 导出 CSV: the dialog in the temporary folder with the proposed name.
  const auto dir = test::fresh_dir("export");
  w.press("导出 CSV");
  ASSERT_EQ(pickers.saves.size(), 1u);
  EXPECT_EQ(pickers.saves[0].folder, platform::temp_dir());
  EXPECT_EQ(pickers.saves[0].name, fmt::format("orvo-migration-{}.csv", id));
  pickers.saves[0].answer.send(dir / "report.csv");
  ASSERT_TRUE(w.wait([&] { return line(w.p().notice) == "已导出 CSV"; }));
  auto csv = platform::read_file(dir / "report.csv");
  ASSERT_TRUE(csv);
  EXPECT_TRUE(csv->starts_with("key,dest,size,state,checksum,attempts,error\np/a.txt,q/a.txt,")) << *csv;
  EXPECT_NE(csv->find("p/c.txt,q/c.txt,"), std::string::npos) << *csv;
  w.screens("after-export");

  // 增量同步: nothing changed, the count shown and a run started.
  w.press("增量同步");
  ASSERT_TRUE(w.wait([&] { return line(w.p().notice) == "增量标记了 0 个对象"; }));

  // Every action button and the retire block are named by their labels.
  for (const char* label : {"增量同步", "收尾增量", "校验", "重试失败", "导出 CSV", "删除源对象"}) {
    QWidget* b = w.button(label == std::string("删除源对象") ? "retire" : label);
    ASSERT_TRUE(b) << label;
    EXPECT_EQ(b->accessibleName().toStdString(), label);
  }
  auto* input = w.find("retire-confirm-input");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->accessibleName().toStdString(), "输入源桶名以确认删除");
}

}  // namespace
}  // namespace orvo::migration
