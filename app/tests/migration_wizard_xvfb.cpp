// The new-migration wizard in the real main window on a real X server: a
// source connection on moto indexed into the program's metadata database,
// a target on s3rver, the wizard opened from "新建迁移" and from a
// browser's migrate request, filled in by typing and through the pickers'
// popups, previewed, and started. What a screen reader reads of it comes
// over the accessibility bus. Screens in both palettes go to
// build/ui-screens/migration-wizard/.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "db/open.h"
#include "indexer/run.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/wizard.h"
#include "profiles/profiles.h"
#include "runtime/runtime.h"
#include "store/rows.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/storage_client.h"
#include "shell/browser_events.h"

namespace orvo::migration {
namespace {

using namespace std::chrono_literals;

db::Database program_database() {
  std::optional<std::optional<db::Database>> got;
  EXPECT_TRUE(QTest::qWaitFor([&] { return (got = db::process_slot().get()).has_value(); }, 20000));
  EXPECT_TRUE(got && *got);
  return **got;
}

profiles::Profile profile_on(const test::S3Server& s3, const std::string& name) {
  profiles::Profile p;
  p.name = name;
  p.endpoint = s3.endpoint;
  p.region = s3.region;
  p.bucket = test::fresh_bucket(s3);
  p.access_key_id = s3.access_key;
  p.secret_access_key = s3.secret_key;
  return p;
}

void fill_and_index(const db::Database& db, const test::S3Server& s3, const profiles::Profile& p,
                    const std::vector<std::string>& keys) {
  auto client = test::client_for(s3, p.bucket);
  ASSERT_EQ(test::write_keys(client, keys), "");
  const std::string key = profiles::storage_identity(p);
  auto ns = db.submit_write([key](db::Connection& c) { return store::namespace_id(c, key); }).wait();
  ASSERT_TRUE(ns) << ns.error().full();
  auto progress = std::make_shared<indexer::IndexProgress>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto run = runtime::spawn([=, n = *ns]() { return indexer::index_namespace(db, n, client, progress, cancel); });
  ASSERT_TRUE(run.wait());
}

// rclone with two remotes, "src" and "dst", one per server.
std::map<std::string, std::optional<std::string>> two_remotes(const test::S3Server& a, const test::S3Server& b) {
  std::map<std::string, std::optional<std::string>> env;
  for (const auto& [server, name] : {std::pair{&a, std::string("SRC")}, std::pair{&b, std::string("DST")}}) {
    for (const auto& [k, v] : test::rclone_env(*server)) {
      const std::string from = "RCLONE_CONFIG_T_";
      env[k.starts_with(from) ? "RCLONE_CONFIG_" + name + "_" + k.substr(from.size()) : k] = v;
    }
  }
  return env;
}

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("migration-wizard") {}
  MigrationPage& p() { return page(*ws); }
  QWidget* overlay() const { return find("migration-wizard-overlay"); }
  // Scrolled into the panel's view, as a user would, then clicked.
  void press(QWidget* w) {
    ASSERT_TRUE(w);
    if (auto* body = find<QScrollArea>("migration-wizard-body"); body && body->isAncestorOf(w)) {
      body->ensureWidgetVisible(w);
      QTest::qWait(30);
    }
    click(w);
  }
  void type_into(const char* id, const QString& text) {
    QWidget* input = find(QString::fromUtf8(id));
    ASSERT_TRUE(input) << id;
    press(input);
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(input, text);
    QTest::qWait(30);
  }
  // Opens a picker's popup with a click and chooses its row `n`.
  void pick(const char* label, int n, bool keep_open = false) {
    QWidget* button = find(QStringLiteral("settings-button-") + QString::fromUtf8(label));
    press(button);
    ASSERT_TRUE(ws->popup) << label;
    // Anchored where the pointer pressed, in window coordinates.
    const QPoint at = button->mapTo(button->window(), button->rect().center());
    EXPECT_EQ(QPoint(static_cast<int>(ws->popup->x), static_cast<int>(ws->popup->y)), at) << label;
    if (keep_open) return;
    click(find(QStringLiteral("popup:%1").arg(n)));
    ASSERT_FALSE(ws->popup);
  }
  QString shown(const char* id) { return find(QString::fromUtf8(id))->property("text").toString(); }
  // The end of the form: the sentence, the error and the buttons.
  void scroll_to_end() {
    auto* body = find<QScrollArea>("migration-wizard-body");
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    QTest::qWait(30);
  }
  // Looked up each time: a palette change builds the overlay afresh.
  QLabel* error() const { return find("migration-wizard-error")->findChild<QLabel*>(); }
};

// What the screen reader finds of the wizard's controls: name, role, states.
void check_read_aloud(bool allow_retire) {
  const test::AtspiTree tree = test::read_atspi_tree();
  ASSERT_EQ(tree.error, "");
  auto one = [&](const QString& name, const QString& role) {
    auto nodes = tree.all([&](const QJsonObject& n) {
      return n["name"].toString() == name && n["role"].toString() == role;
    });
    EXPECT_EQ(nodes.size(), 1u) << name.toStdString() << " " << role.toStdString();
    return nodes.empty() ? QJsonObject() : nodes.front();
  };
  for (const char* name : {"取消", "预览"}) {
    EXPECT_TRUE(test::strings(one(QString::fromUtf8(name), "push button")["states"]).contains("enabled")) << name;
  }
  EXPECT_FALSE(test::strings(one("开始迁移", "push button")["states"]).contains("enabled"));
  for (const char* name : {"源连接：src", "目标连接：dst", "目标上已有对象：覆盖", "校验：SHA-256", "费用预设：Cloudflare R2"}) {
    one(QString::fromUtf8(name), "push button");
  }
  const QJsonObject toggle = one("允许校验后退役源（仍需输入桶名）", "check box");
  EXPECT_EQ(test::strings(toggle["states"]).contains("checked"), allow_retire);
  for (const char* name : {"源前缀 / 每行一个对象", "目标前缀", "并发 (1–64)", "带宽 MiB/s，0 不限", "出站 $/GB", "请求 $/千次",
                           "自动增量（分钟，0 关闭）", "退役保留（小时）"}) {
    EXPECT_FALSE(tree.all([&](const QJsonObject& n) { return n["name"].toString() == QString::fromUtf8(name); }).empty())
        << name;
  }
}

TEST(MigrationWizardXvfb, PlanPreviewAndStart) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;

  const auto& moto = test::moto();
  const auto& s3rver = test::s3rver();
  profiles::ProfileList list{profile_on(moto, "src"), profile_on(s3rver, "dst")};
  ASSERT_TRUE(profiles::save_profiles(list));
  db::spawn_open();
  db::Database db = program_database();
  fill_and_index(db, moto, list[0], {"data/a.txt", "data/b.txt", "data/sub/c.txt", "other/x.txt"});
  // One target key already there: the preview's conflict sample.
  fill_and_index(db, s3rver, list[1], {"copied/a.txt"});

  Window w;
  w.launch();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->profiles.size() == 2; }, 10000));
  ui::update(*w.ws, [](workspace_model::Workspace& x) {
    x.show_migrations = true;
    x.notify();
  });
  w.settle();

  // 新建迁移: the fresh wizard, target the second connection.
  w.press(w.find("settings-button-new-migration"));
  ASSERT_TRUE(w.p().wizard_open);
  ASSERT_TRUE(w.find("migration-wizard"));
  EXPECT_EQ(w.shown("settings-button-源连接"), "src ⌄");
  EXPECT_EQ(w.shown("settings-button-目标连接"), "dst ⌄");
  w.screens("fresh");

  // A bad number stops at the error caption.
  w.type_into("settings-field-并发 (1–64)-input", "x");
  w.press(w.find("settings-button-migration-preview"));
  EXPECT_FALSE(w.p().busy);
  EXPECT_EQ(w.error()->text(), "请检查数字字段：“并发 (1–64)”不是数字（例如 6 或 0.5）");
  EXPECT_TRUE(w.error()->isVisible());
  w.scroll_to_end();
  w.screens("error");

  // The plan, typed and picked.
  w.type_into("settings-field-并发 (1–64)-input", "4");
  w.type_into("settings-area-source-prefix-input", "data/");
  w.type_into("settings-field-target-prefix-input", "copied/");
  w.pick("目标上已有对象", 0, true);
  w.screens("conflict-popup");
  w.click(w.find("popup:1"));
  w.pick("校验", 1);
  w.pick("费用预设", 1);
  EXPECT_EQ(w.p().number_inputs[2]->text(), "0");
  EXPECT_EQ(w.p().number_inputs[3]->text(), "0.0045");
  EXPECT_EQ(w.p().conflict, migrate::ConflictPolicy::overwrite);
  EXPECT_EQ(w.p().checksum, migrate::ChecksumKind::sha256);
  w.press(w.find("settings-toggle-allow-retire"));
  EXPECT_TRUE(w.p().allow_retire);
  check_read_aloud(true);
  w.press(w.find("settings-toggle-allow-retire"));

  // Busy while the database is awaited: held on a slot that never fills.
  db::OpenSlot held;
  seams().slot = &held;
  seams().db_wait = 3000ms;
  w.press(w.find("settings-button-migration-preview"));
  ASSERT_TRUE(w.p().busy);
  w.scroll_to_end();
  w.screens("busy");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.p().busy; }, 10000));
  w.settle();
  EXPECT_EQ(w.error()->text(), "没有本地数据库");
  seams() = Seams{};

  // 预览: the index's counts and a measured throughput.
  w.press(w.find("settings-button-migration-preview"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.p().busy; }, 60000));
  ASSERT_TRUE(w.p().preview) << (w.p().error ? *w.p().error : "");
  EXPECT_EQ(w.p().preview->objects, 3u);
  EXPECT_TRUE(w.p().preview->bytes_per_sec);
  EXPECT_EQ(w.p().preview->conflict_sample, std::vector<std::string>{"copied/a.txt"});
  w.settle();
  auto* sentence = w.find<QLabel>("migration-wizard-preview");
  ASSERT_TRUE(sentence && sentence->isVisible());
  EXPECT_TRUE(sentence->text().startsWith("3 个对象，")) << sentence->text().toStdString();
  EXPECT_TRUE(sentence->text().endsWith("copied/a.txt")) << sentence->text().toStdString();
  EXPECT_FALSE(sentence->text().contains("探测吞吐 未知"));
  EXPECT_FALSE(w.find("migration-wizard-error")->isVisible());
  w.scroll_to_end();
  w.screens("preview");

  // Escape in an input closes it; the browser's request opens it again,
  // filled with the browser's connection and rows.
  w.press(w.find("settings-field-target-prefix-input"));
  w.key(Qt::Key_Escape);
  EXPECT_FALSE(w.p().wizard_open);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.overlay(); }, 2000));
  const std::uint64_t src_id = w.ws->state.connections[0].id;
  ui::update(*w.ws, [&](workspace_model::Workspace& x) {
    shell::on_browser_event(
        x, src_id, browser::BrowserEvent{browser::BrowserEvent::MigrateRequested{"data/", {"data/a.txt", "data/b.txt"}}});
  });
  w.settle();
  ASSERT_TRUE(w.overlay());
  EXPECT_EQ(w.p().source_base, "data/");
  EXPECT_EQ(w.p().source_prefix_input->text(), "data/a.txt\ndata/b.txt");
  EXPECT_EQ(w.p().target_prefix_input->text(), "data/");
  EXPECT_EQ(w.shown("settings-button-源连接"), "src ⌄");
  EXPECT_FALSE(w.p().preview);
  w.press(w.find("settings-button-migration-cancel"));
  EXPECT_FALSE(w.p().wizard_open);

  // Back to the whole folder, previewed again, and started.
  w.press(w.find("settings-button-new-migration"));
  w.type_into("settings-area-source-prefix-input", "data/");
  w.type_into("settings-field-target-prefix-input", "copied/");
  w.press(w.find("settings-button-migration-start"));  // no preview yet: disabled, nothing happens
  EXPECT_TRUE(w.p().wizard_open);
  w.press(w.find("settings-button-migration-preview"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.p().busy && w.p().preview; }, 60000))
      << (w.p().error ? *w.p().error : "");
  const std::int64_t job = *w.p().created_job;
  w.press(w.find("settings-button-migration-start"));
  EXPECT_FALSE(w.p().wizard_open);
  EXPECT_EQ(w.p().open_job, job);
  ASSERT_TRUE(w.p().active_run);
  EXPECT_EQ(w.p().active_run->job, job);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.p().active_run; }, 120000)) << "the run did not end";
  const auto check = test::run({"rclone", "check", "--one-way", "--download", "src:" + list[0].bucket + "/data/",
                                "dst:" + list[1].bucket + "/copied/"},
                               two_remotes(moto, s3rver));
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

}  // namespace
}  // namespace orvo::migration
