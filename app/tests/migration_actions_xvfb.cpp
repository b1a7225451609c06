// The job view's actions in the launched program's real window on a real X
// server: a job from a moto bucket to an s3rver bucket in the program's own
// metadata database, its action buttons clicked with QTest (the save dialog
// answered by the recorded picker), the retire input typed into.
// The runs are the program's own. The rows,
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
#include "workspace_model/workspace.h"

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

std::string rclone_keys(const test::S3Server& srv, const std::string& bucket) {
  const auto r = test::run({"rclone", "lsf", "-R", "--files-only", "t:" + bucket}, test::rclone_env(srv));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

void rcat(const test::S3Server& srv, const std::string& path, const std::string& body) {
  const auto r = test::run({"rclone", "rcat", "t:" + path}, test::rclone_env(srv), body);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// key=state:attempts:error, one per row.
std::string rows(const db::Database& db, std::int64_t id) {
  auto r = db.submit_read([id](db::Connection& c) -> Result<std::string> {
               ORVO_TRY(st, c.prepare("SELECT coalesce(group_concat(key || '=' || state || ':' || attempts || ':' || "
                                      "coalesce(last_error, ''), ' '), '') FROM migration_objects WHERE job = ?1"));
               st.bind(1, id);
               ORVO_TRY(row, st.step());
               return std::string(row ? st.text(0) : "");
             })
               .wait();
  return r ? *r : r.error().full();
}

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("migration-page") {}
  MigrationPage& p() { return page(*ws); }
  QWidget* button(const std::string& label) {
    return find<QWidget>(QString::fromStdString("settings-button-" + label));
  }
  void press(const std::string& name, std::string label = {}) {
    if (label.empty()) label = name;
    settle();
    QWidget* b = button(name);
    ASSERT_TRUE(b) << name;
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
  // The copy rewritten below is copied again by the final pass.
  options.conflict = migrate::ConflictPolicy::overwrite;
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
  ui::update(*w.ws, [id](workspace_model::Workspace& ws) {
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

  // 增量同步: nothing changed, the count shown and a run started, which
  // copies the three objects to s3rver.
  w.press("增量同步");
  ASSERT_TRUE(w.wait([&] { return line(w.p().notice) == "增量标记了 0 个对象"; }));
  ASSERT_TRUE(w.wait([&] { return !w.p().active_run; }));
  EXPECT_EQ(rclone_keys(target_srv, target_bucket), "q/a.txt\nq/b.txt\nq/c.txt\n");

  // 校验: intact copies pass; a target rewritten by rclone fails it.
  w.press("校验");
  ASSERT_TRUE(w.wait([&] { return !w.p().busy && line(w.p().notice) == "校验通过"; }));
  rcat(target_srv, target_bucket + "/q/a.txt", "rewritten elsewhere");
  w.press("校验");
  ASSERT_TRUE(w.wait([&] { return !w.p().busy && w.p().error; }));
  EXPECT_EQ(w.shown("migration-error"), "校验未通过，可以导出 CSV 或重试失败项");
  EXPECT_EQ(w.shown("migration-notice"), "<none>") << "the pass before does not speak beside this one";
  w.screens("after-failed-verification");

  // 重试失败 requeues the object that failed; 收尾增量 re-lists and runs the
  // final pass, which copies it again and verifies the job.
  w.press("重试失败");
  ASSERT_TRUE(w.wait([&] { return line(w.p().notice) == "已把 1 个失败对象放回队列"; }));
  w.press("收尾增量");
  ASSERT_TRUE(w.wait([&] { return w.p().active_run.has_value(); }));
  ASSERT_TRUE(w.wait([&] { return !w.p().active_run && w.p().loaded_job && w.p().loaded_job->state == "verified"; }))
      << (w.p().loaded_job ? w.p().loaded_job->state : "<not loaded>") << " " << line(w.p().notice) << " "
      << line(w.p().error) << " " << rows(db, id);

  // 删除源对象 after an object changed in the source: kept and requeued.
  rcat(source_srv, source_bucket + "/p/b.txt", "changed after verification");
  auto* input = w.find("retire-confirm-input");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->accessibleName().toStdString(), "输入源桶名以确认删除");
  w.click(input);
  QTest::keyClicks(input, QString::fromStdString(source_bucket));
  EXPECT_EQ(w.p().retire_input->text(), source_bucket);
  w.p().error.reset();
  w.press("retire", "删除源对象");
  ASSERT_TRUE(w.wait([&] { return !w.p().busy && w.p().notice && w.p().notice->starts_with("已删除 "); }));
  EXPECT_EQ(line(w.p().notice), "已删除 2 个源对象，1 个在校验后有改动，已保留并放回队列");
  EXPECT_EQ(rclone_keys(source_srv, source_bucket), "p/b.txt\n");
  ASSERT_TRUE(w.wait([&] { return w.p().loaded_job && w.p().loaded_job->state == "paused"; }));
  w.screens("after-retirement-kept");

  // Every action button and the retire block are named by their labels.
  for (const char* label : {"增量同步", "收尾增量", "校验", "重试失败", "导出 CSV", "删除源对象"}) {
    w.settle();
    QWidget* b = w.button(label == std::string("删除源对象") ? "retire" : label);
    ASSERT_TRUE(b) << label;
    EXPECT_EQ(b->accessibleName().toStdString(), label);
  }
}

}  // namespace
}  // namespace orvo::migration
