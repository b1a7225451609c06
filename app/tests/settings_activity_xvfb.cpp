// The 活动 page of the launched program on a real X server: the real tool
// server, driven by the node MCP client, lists and then deletes a folder of
// a moto bucket; the page shows the calls within a refresh, 恢复 brings the
// folder back; deleted again while an agent wrote one of its files anew,
// the conflict line offers copies and 恢复为副本 makes them; a refused call
// is marked, a switch of workspace hides the other's rows at once, and each
// deletion has one 恢复. rclone checks
// the bucket, the rows and buttons are read over the accessibility bus,
// and screens are saved in both palettes under
// build/ui-screens/settings-activity/.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QJsonObject>
#include <QLabel>

#include <nlohmann/json.hpp>

#include "db/open.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/agent_env.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/settings_launched.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/storage_client.h"
#include "workspace/agent_config.h"

namespace orvo {
namespace {

namespace ac = workspace::agent_config;
using Json = nlohmann::json;
using settings::SettingsView;
using settings::window::SettingsWindow;

struct Window : test::SettingsLaunched {
  Window() : SettingsLaunched("settings-activity") {}

  QWidget* in_settings(const QString& id) const {
    for (auto* w : settings()->findChildren<QWidget*>(id)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QWidget* button(const QString& key) const { return in_settings("settings-button-" + key); }
  void press(const QString& key) {
    QWidget* b = button(key);
    ASSERT_TRUE(b) << key.toStdString();
    click(b);
  }
  // The row of the newest call of `tool` with trash, by position.
  std::optional<std::size_t> newest(const std::string& tool) const {
    const auto& rows = view().activity;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].tool == tool && !rows[i].trash.empty()) return i;
    }
    return std::nullopt;
  }
};

// The tool server's calls in a workspace, as a coding agent makes them.
void agent(const Json& calls, const std::string& workspace = "w") {
  const Json env = test::agent_child_env();
  Json setup{{"agent", test::build_file(ORVO_AGENT_BIN)}, {"workspace", workspace}, {"env", env}, {"calls", calls}};
  test::RunResult r = test::run({"node", test::source_file(ORVO_AGENT_CALLS_SCRIPT)}, {{"ORVO_AGENT_CALLS", setup.dump()}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
}

Json remove_docs() {
  return Json{{"tool", "rm"}, {"arguments", {{"path", "/m/docs"}, {"recursive", true}, {"expect_count", 3}}}};
}

TEST(SettingsActivityXvfb, AFolderAnAgentDeletedComesBackAndAsCopies) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  const profiles::Profile conn = test::save_moto_profiles(1, "资料").front();
  {
    ac::Config c;
    c.workspaces.push_back({"w", {ac::MountConfig{"m", conn.name, "", "", ac::MountMode::Full}}, {}});
    c.workspaces.push_back({"空", {ac::MountConfig{"m", conn.name, "", "empty/", ac::MountMode::Read}}, {}});
    auto saved = ac::save(c);
    ASSERT_TRUE(saved) << saved.error().full();
  }
  const storage::StorageClient direct = test::client_for(test::moto(), conn.bucket);
  ASSERT_EQ(test::write_keys(direct, {"docs/", "docs/a.txt", "docs/sub/b.txt"}), "");
  // What rclone lists outside the trash.
  auto tree = [&] {
    std::set<std::string> out;
    for (const auto& key : test::rclone_tree(test::moto(), conn.bucket)) {
      if (!key.starts_with(".tavik-trash/")) out.insert(key);
    }
    return out;
  };

  // As the program starts: the database opens beside the window.
  db::spawn_open();
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.settings() && !w.view().loading; }, 20000));
  w.click(w.in_settings("settings-section-活动"));
  ASSERT_NO_FATAL_FAILURE(agent(Json::array({Json{{"tool", "ls"}, {"arguments", {{"path", "/m/docs"}}}}, remove_docs()})));
  EXPECT_EQ(tree(), std::set<std::string>{});

  // Within a refresh or two the calls are listed, newest first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.newest("rm").has_value(); }, 10000));
  const std::size_t rm = *w.newest("rm");
  ASSERT_TRUE(w.button(QString("restore-%1").arg(rm)));
  const std::size_t rows = w.view().activity.size();
  ASSERT_EQ(w.view().activity.back().tool, "ls");
  EXPECT_FALSE(w.button(QString("restore-%1").arg(rows - 1)));
  w.screens("rows-with-and-without-restore");

  // What a screen reader reads: each row's two lines, each button by its
  // label, a 恢复 described by its call.
  {
    const test::AtspiTree t = test::read_atspi_tree();
    ASSERT_EQ(t.error, "");
    auto named = [&](const QString& name) {
      return t.all([&](const QJsonObject& n) { return n["name"].toString() == name; });
    };
    const auto rm_rows = named("rm  Ok");
    ASSERT_FALSE(rm_rows.empty());
    EXPECT_TRUE(rm_rows.front()["description"].toString().contains("orvo-activity-e2e 2.1.0  /m/docs"))
        << rm_rows.front()["description"].toString().toStdString();
    EXPECT_FALSE(named("ls  Ok").empty());
    const auto restores = named("恢复");
    ASSERT_FALSE(restores.empty());
    EXPECT_EQ(restores.front()["role"].toString(), "push button");
    EXPECT_TRUE(restores.front()["description"].toString().startsWith("rm")) << restores.front()["description"].toString().toStdString();
    for (const auto& n : t.all([](const QJsonObject& n) { return n["role"].toString() == "push button"; })) {
      EXPECT_FALSE(n["name"].toString().isEmpty()) << "an unnamed button";
    }
  }

  w.press(QString("restore-%1").arg(rm));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().status.has_value(); }, 20000));
  EXPECT_EQ(*w.view().status->text, "已恢复 3 项");
  EXPECT_EQ(tree(), (std::set<std::string>{"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt"}));

  // Deleted again, and an agent wrote docs/a.txt anew since: the folder's
  // marker and a.txt find their places taken.
  ASSERT_NO_FATAL_FAILURE(agent(Json::array(
      {remove_docs(), Json{{"tool", "write"}, {"arguments", {{"path", "/m/docs/a.txt"}, {"content", "new\n"}}}}})));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.view().activity.empty() && w.view().activity[0].tool == "write"; }, 10000));
  const std::size_t again = *w.newest("rm");
  ui::update(w.view(), [](SettingsView& v) { v.status.reset(); });
  w.press(QString("restore-%1").arg(again));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().restore_conflict.has_value(); }, 20000));
  EXPECT_EQ(w.view().status ? *w.view().status->text : "", "已恢复到 /m/docs/sub/b.txt");
  QWidget* line = w.in_settings("restore-conflict");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->findChild<QLabel*>()->text().toStdString(), "原路径已占用，可恢复为「docs (restored)/」（共 2 项）");
  {
    const test::AtspiTree t = test::read_atspi_tree();
    ASSERT_EQ(t.error, "");
    EXPECT_FALSE(t.all([](const QJsonObject& n) {
                    return n["name"].toString() == "原路径已占用，可恢复为「docs (restored)/」（共 2 项）";
                  }).empty());
    EXPECT_FALSE(t.all([](const QJsonObject& n) {
                    return n["name"].toString() == "恢复为副本" && n["role"].toString() == "push button";
                  }).empty());
  }
  w.screens("conflict-line");

  ui::update(w.view(), [](SettingsView& v) { v.status.reset(); });
  w.press("restore-copy");
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().status.has_value(); }, 20000));
  EXPECT_EQ(*w.view().status->text, "已恢复 2 项");
  EXPECT_FALSE(w.in_settings("restore-conflict"));
  EXPECT_EQ(tree(), (std::set<std::string>{"docs/", "docs/a (restored).txt", "docs/a.txt", "docs/sub/",
                                           "docs/sub/b.txt"}));
  // rclone lists no empty folder: the copied marker is read directly.
  EXPECT_EQ(test::read_object(direct, "docs (restored)/"), "");
  EXPECT_EQ(test::read_object(direct, "docs/a.txt"), "new\n");

  // A workspace without activity.
  w.click(w.in_settings("settings-section-工作区"));
  w.press("workspace-1");
  w.click(w.in_settings("settings-section-活动"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().activity.empty(); }, 10000));
  bool empty_caption = false;
  for (auto* l : w.settings()->findChildren<QLabel*>()) empty_caption |= l->text() == "最近没有操作" && l->isVisible();
  EXPECT_TRUE(empty_caption);
  w.screens("empty-list");

  // A refused call says so; the page names whose calls it shows.
  ASSERT_NO_FATAL_FAILURE(agent(
      Json::array({Json{{"tool", "write"}, {"arguments", {{"path", "/m/x.txt"}, {"content", "x"}}}, {"refused", "ReadOnly"}}}),
      "空"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().activity.size() == 1; }, 10000));
  auto label_shown = [&](const QString& text) {
    for (auto* l : w.settings()->findChildren<QLabel*>()) {
      if (l->text() == text && l->isVisible()) return true;
    }
    return false;
  };
  EXPECT_TRUE(label_shown("工作区「空」的最近操作"));
  ASSERT_TRUE(w.in_settings("activity-row-0"));
  EXPECT_EQ(w.in_settings("activity-row-0")->accessibleName().toStdString(), "write  ReadOnly  已拒绝");
  w.screens("refused-call");

  // Back to w: the other workspace's rows go at once, before w's are read.
  w.click(w.in_settings("settings-section-工作区"));
  w.press("workspace-0");
  w.click(w.in_settings("settings-section-活动"));
  EXPECT_FALSE(w.in_settings("activity-row-0"));
  EXPECT_TRUE(label_shown("工作区「w」的最近操作"));
  w.screens("switched-before-the-refresh");
  // One 恢复 for each deletion, though its call and its job's end both
  // list what went to the trash.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().activity.size() > 1; }, 10000));
  std::size_t listing = 0, buttons = 0;
  for (std::size_t i = 0; i < w.view().activity.size(); ++i) {
    const auto& r = w.view().activity[i];
    if ((r.tool == "rm" || r.tool == "rm.completed") && !r.trash.empty()) ++listing;
    if (w.button(QString("restore-%1").arg(i))) ++buttons;
  }
  EXPECT_EQ(listing, 4u);
  EXPECT_EQ(buttons, 2u);
  w.screens("one-button-per-deletion");
  w.settings()->close();
}

}  // namespace
}  // namespace orvo
