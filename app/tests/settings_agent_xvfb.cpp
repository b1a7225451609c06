// The agent workspace pages of the launched program on a real X server,
// with two connections saved in the Secret Service: a workspace added,
// named, given two mounts from the drop-down, its mode cycled, its limits
// typed and a unit flipped, a value out of range explained on its page, the
// theme switched under the open window, saved and deleted through the real
// prompt (which names the workspace), each landing in agent.json, and the
// window closed with Escape; the requests the view emits are recorded, the controls read over the
// accessibility bus, and screens saved in both palettes under
// build/ui-screens/settings-agent/.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>

#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/settings_launched.h"
#include "support/qt_app.h"
#include "workspace/agent_config.h"

namespace orvo {
namespace {

using settings::SettingsView;
using settings::window::SettingsWindow;

struct Window : test::SettingsLaunched {
  Window() : SettingsLaunched("settings-agent") {}
  std::vector<settings::HostRequest> requests;
  ui::Subscription sub;

  void press(const QString& key) {
    QWidget* b = button(key);
    ASSERT_TRUE(b) << key.toStdString();
    click(b);
    QTest::qWait(30);
  }
  // Replaces the text of an input by typing, as a user would.
  void type_into(const QString& id, const QString& text) {
    QWidget* input = in_settings(id);
    ASSERT_TRUE(input) << id.toStdString();
    click(input);
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
    QTest::qWait(30);
  }
};

void save_connections() {
  profiles::Profile a;
  a.name = "研发库";
  a.endpoint = "https://s3.us-east-1.amazonaws.com";
  a.region = "us-east-1";
  a.bucket = "rd-bucket";
  a.access_key_id = "AKIDEXAMPLE";
  a.secret_access_key = "secret-example";
  profiles::Profile b = a;
  b.name = "备份";
  b.endpoint = "http://127.0.0.1:9";
  b.bucket = "backup";
  b.icon = "letter";
  auto saved = profiles::save_profiles({a, b});
  ASSERT_TRUE(saved.has_value()) << saved.error().full();
}

void write_agent() {
  workspace::agent_config::Config c;
  c.workspaces.push_back({"研发", {{"docs", "研发库", "", "docs/", {}}}, {}});
  const auto file = paths::config_file("agent.json");
  ASSERT_TRUE(paths::create_config_dir_for(file));
  ASSERT_TRUE(platform::replace_file(file, workspace::agent_config::to_json(c)));
}

std::vector<std::string> stored_names() {
  std::vector<std::string> out;
  if (auto c = workspace::agent_config::load()) {
    for (const auto& ws : c->workspaces) out.push_back(ws.name);
  }
  return out;
}

QAbstractButton* prompt_button(QWidget& window, const QString& label) {
  QMessageBox* box = nullptr;
  EXPECT_TRUE(QTest::qWaitFor([&] {
    box = window.findChild<QMessageBox*>("prompt");
    return box && box->isVisible();
  }));
  if (!box) return nullptr;
  for (auto* b : box->buttons()) {
    if (b->text() == label) return b;
  }
  return nullptr;
}

TEST(SettingsAgentXvfb, EditSaveAndDeleteAWorkspace) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  save_connections();
  write_agent();
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.settings() && !w.view().loading; }, 20000));
  w.sub = w.view().subscribe([&](const settings::HostRequest& r) { w.requests.push_back(r); });
  ASSERT_EQ(w.view().profiles.size(), 2u);
  ASSERT_EQ(w.view().forms.size(), 1u);
  EXPECT_EQ(w.button("save-workspace")->accessibleName(), "已保存");
  EXPECT_FALSE(w.button("save-workspace")->isEnabled());

  // A second workspace, named, with two mounts from the drop-down.
  w.press("add-workspace");
  ASSERT_EQ(w.view().forms.size(), 2u);
  ASSERT_EQ(w.view().selected, 1u);
  w.type_into("workspace-name", "ops");
  EXPECT_EQ(w.view().forms[1].name, "ops");
  EXPECT_EQ(w.button("workspace-1")->accessibleName(), "ops");
  const std::uint64_t first = w.view().forms[1].mounts[0].id;
  w.press("add-mount");
  ASSERT_EQ(w.view().forms[1].mounts.size(), 2u);
  const std::uint64_t second = w.view().forms[1].mounts[1].id;
  const QString m1 = QString::number(first), m2 = QString::number(second);
  EXPECT_EQ(w.view().forms[1].mounts[1].connection, "研发库");
  EXPECT_EQ(w.button("profile-" + m1)->accessibleName(), "选择连接");
  w.press("profile-" + m1);
  EXPECT_EQ(w.view().open_picker, first);
  ASSERT_TRUE(w.in_settings("profile-choice-" + m1 + "-备份"));
  // Problems listed while the names are missing; saving is off.
  EXPECT_FALSE(w.button("save-workspace")->isEnabled());
  EXPECT_EQ(w.button("save-workspace")->accessibleName(), "保存");
  w.screens("two-workspaces-dropdown-problems");
  // Escape closes the open drop-down first; the window stays.
  w.settings()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.settings()));
  w.key(Qt::Key_Escape);
  EXPECT_FALSE(w.view().open_picker);
  ASSERT_TRUE(w.settings());
  w.press("profile-" + m1);
  ASSERT_EQ(w.view().open_picker, first);

  w.click(w.in_settings("profile-choice-" + m1 + "-备份"));
  QTest::qWait(30);
  EXPECT_FALSE(w.view().open_picker);
  EXPECT_EQ(w.view().forms[1].mounts[0].connection, "备份");
  EXPECT_EQ(w.view().forms[1].mounts[0].bucket, "backup");
  w.type_into("mount-" + m1 + "-name", "logs");
  w.type_into("mount-" + m2 + "-name", "data");
  w.press("mode-" + m2);
  w.press("mode-" + m2);
  EXPECT_EQ(w.view().forms[1].mounts[1].mode, 2);
  EXPECT_EQ(w.button("mode-" + m2)->accessibleName(), "完全");
  ASSERT_TRUE(w.button("save-workspace")->isEnabled());
  w.screens("ready-to-save");

  // Limits: typed, a unit flipped.
  w.click(w.in_settings("settings-section-限额"));
  QTest::qWait(30);
  w.type_into("limit-max-read", "2048");
  EXPECT_EQ(w.view().forms[1].limits[0].text, "2048");
  w.press("unit-limit-max-read");
  EXPECT_EQ(w.view().forms[1].limits[0], (settings::LimitField{"2", 1048576}));
  EXPECT_EQ(w.button("unit-limit-max-read")->accessibleName(), "MiB");
  EXPECT_EQ(w.button("unit-limit-grep-file")->accessibleName(), "KiB");
  w.type_into("limit-concurrency", "16");
  w.screens("limits");

  // A value out of range: the reason on this page, where it is mended.
  w.type_into("limit-ttl", "0");
  QWidget* problem = w.in_settings("limits-problem");
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->findChild<QLabel*>()->text(), "限额必须为正数");
  w.screens("limits-out-of-range");
  w.type_into("limit-ttl", "86400");
  EXPECT_FALSE(w.in_settings("limits-problem"));

  // The theme switched while this window is open: the inputs' text takes
  // the new palette at once, and back.
  const bool light = w.ws->state.light_theme;
  for (bool now : {!light, light}) {
    w.ws->state.light_theme = now;
    w.settle();
    const auto text = settings::input_style(w.view().palette, w.view().ui_scale).text_color;
    EXPECT_EQ(settings::input_by_id(w.view(), "limit-ttl")->style.text_color, text);
    EXPECT_EQ(settings::input_by_id(w.view(), "workspace-name")->style.text_color, text);
    EXPECT_EQ(w.view().search_input->style.text_color, text);
    test::save_screen(w.settings(), w.screens_view, std::string("theme-switched-") + (now ? "light" : "dark"));
  }

  // What a screen reader reads: every control by its label.
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    auto count = [&](const QString& name) {
      return tree.all([&](const QJsonObject& n) { return n["name"].toString() == name; }).size();
    };
    for (const char* label : {"单次读取", "检索文件", "检索总量", "文件数", "单次删除", "分享有效期", "并发", "恢复默认",
                              "MiB", "KiB"}) {
      EXPECT_GE(count(QString::fromUtf8(label)), 1u) << label;
    }
    for (const auto& n : tree.all([](const QJsonObject& n) { return n["role"].toString() == "push button"; })) {
      EXPECT_FALSE(n["name"].toString().isEmpty()) << "an unnamed button";
    }
  }

  w.click(w.in_settings("settings-section-工作区"));
  QTest::qWait(30);
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    auto count = [&](const QString& name) {
      return tree.all([&](const QJsonObject& n) { return n["name"].toString() == name; }).size();
    };
    for (const char* label : {"研发", "ops", "添加", "添加挂载", "移除", "备份", "研发库", "完全", "只读", "保存", "删除",
                              "名称", "存储桶", "前缀"}) {
      EXPECT_GE(count(QString::fromUtf8(label)), 1u) << label;
    }
    for (const auto& n : tree.all([](const QJsonObject& n) { return n["role"].toString() == "push button"; })) {
      EXPECT_FALSE(n["name"].toString().isEmpty()) << "an unnamed button";
    }
  }

  w.press("save-workspace");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.requests.empty(); }, 5000));
  const auto save = std::get<settings::SaveWorkspace>(w.requests[0]);
  EXPECT_EQ(save.workspace.name, "ops");
  EXPECT_FALSE(save.previous_name);
  ASSERT_EQ(save.workspace.mounts.size(), 2u);
  EXPECT_EQ(save.workspace.mounts[0].name, "logs");
  EXPECT_EQ(save.workspace.mounts[0].profile, "备份");
  EXPECT_EQ(save.workspace.mounts[1].mode, workspace::agent_config::MountMode::Full);
  EXPECT_EQ(save.workspace.limits.max_read_bytes, 2u * 1048576u);
  EXPECT_EQ(save.workspace.limits.backend_concurrency, 16u);
  // The save lands: the file holds it and the form is stored.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().forms.size() == 2 && w.view().forms[1].saved_name; }, 20000));
  EXPECT_FALSE(w.view().form_error);
  EXPECT_EQ(stored_names(), (std::vector<std::string>{"研发", "ops"}));
  EXPECT_EQ(w.button("save-workspace")->accessibleName(), "已保存");

  // The stored one: "删除" answered in the real prompt.
  w.press("workspace-0");
  w.press("delete-workspace");
  QAbstractButton* cancel = prompt_button(*w.settings(), "取消");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(w.settings()->findChild<QMessageBox*>("prompt")->text(), "删除工作区「研发」？");
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.view().delete_prompt_open; }, 5000));
  EXPECT_EQ(w.view().forms.size(), 2u);
  w.press("delete-workspace");
  QAbstractButton* yes = prompt_button(*w.settings(), "删除");
  ASSERT_TRUE(yes);
  std::uint64_t seq = w.view().status_seq;
  QTest::mouseClick(yes, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.requests.size() == 2; }, 5000));
  EXPECT_EQ(std::get<settings::DeleteWorkspace>(w.requests[1]).name, "研发");
  ASSERT_EQ(w.view().forms.size(), 1u);
  EXPECT_EQ(w.view().forms[0].name, "ops");

  // Its result in the view before the next delete, which it would undo.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().status_seq != seq; }, 20000));
  EXPECT_EQ(stored_names(), std::vector<std::string>{"ops"});

  // The last one, stored now: asked of agent.json too; then the empty list.
  w.press("delete-workspace");
  yes = prompt_button(*w.settings(), "删除");
  ASSERT_TRUE(yes);
  QTest::mouseClick(yes, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().forms.empty(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.requests.size() == 3; }, 5000));
  EXPECT_EQ(std::get<settings::DeleteWorkspace>(w.requests[2]).name, "ops");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored_names().empty(); }, 20000));
  bool empty_caption = false;
  for (auto* l : w.settings()->findChildren<QLabel*>()) empty_caption |= l->text() == "还没有工作区" && l->isVisible();
  EXPECT_TRUE(empty_caption);
  w.screens("no-workspaces");
  // Escape closes the window, as 关闭 and Ctrl+W do.
  w.settings()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.settings()));
  w.key(Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.settings(); }, 5000));
  if (w.settings()) w.settings()->close();
}

}  // namespace
}  // namespace orvo
