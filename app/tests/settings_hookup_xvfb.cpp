// The launched program's settings window on a real X server, with the tool
// server beside the program: a workspace renamed and saved, another deleted
// through the real prompt, a save refused by a hand-edited limit, each
// checked in agent.json and by the real `orvo-agent workspaces`; then the
// 接入 page, its copy buttons through the clipboard, read over the
// accessibility bus, and again with the tool server missing. Screens in
// both palettes under build/ui-screens/settings-hookup/.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>

#include "paths/paths.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "profiles/profiles.h"
#include "settings/hookup.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/settings_launched.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace/agent_config.h"

namespace orvo {
namespace {

using settings::SettingsView;
using settings::window::SettingsWindow;
namespace ac = workspace::agent_config;

struct Window : test::SettingsLaunched {
  Window() : SettingsLaunched("settings-hookup") {}

  void open_settings() {
    key(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings() && !view().loading; }, 20000));
  }
  void type_into(const QString& id, const QString& text) {
    QWidget* input = in_settings(id);
    ASSERT_TRUE(input) << id.toStdString();
    // A closed prompt may leave the window inactive: no focus then.
    settings()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings()));
    click(input);
    EXPECT_TRUE(QTest::qWaitFor([&] { return input->hasFocus(); }, 2000)) << id.toStdString();
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_Backspace);
    // Committed as an input method commits Chinese text.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(input, &commit);
    QTest::qWait(30);
  }
  // Presses 保存 and waits for its outcome in the view.
  void save() {
    const std::uint64_t seq = view().status_seq;
    press("save-workspace");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().status_seq != seq || view().form_error; }, 20000));
  }
  QString label_text(const QString& id) const {
    auto* l = settings()->findChild<QLabel*>(id);
    return l ? l->text() : QString();
  }
  bool label_shown(const QString& text) const {
    for (auto* l : settings()->findChildren<QLabel*>()) {
      if (l->isVisible() && l->text() == text) return true;
    }
    return false;
  }
};

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string agent_program() { return test::build_file(ORVO_AGENT_BIN); }

std::string listed_by_agent() {
  const auto r = test::run({agent_program(), "workspaces"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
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

TEST(SettingsHookupXvfb, SaveDeleteAndCopyTheHookUpTexts) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;

  profiles::Profile p;
  p.name = "研发库";
  p.endpoint = "http://127.0.0.1:9";
  p.bucket = "rd";
  ASSERT_TRUE(profiles::save_profiles({p}));
  ac::Config c;
  c.workspaces.push_back({"研发", {{"docs", "研发库", "", "docs/", {}}}, {}});
  c.workspaces.push_back({"旧", {{"old", "研发库", "", "old/", {}}}, {}});
  const auto file = paths::config_file("agent.json");
  ASSERT_TRUE(paths::create_config_dir_for(file));
  ASSERT_TRUE(platform::replace_file(file, ac::to_json(c)));
  // The tool server beside the program, in a folder with a blank.
  const auto dir = test::fresh_dir("my apps");
  std::filesystem::create_symlink(agent_program(), dir / "orvo-agent");
  const std::string exe = (dir / "orvo-agent").string();
  settings::program_path_source() = [dir]() -> Result<std::filesystem::path> { return dir / "orvo"; };

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  ASSERT_NO_FATAL_FAILURE(w.open_settings());
  ASSERT_EQ(w.view().forms.size(), 2u);
  ASSERT_TRUE(w.view().agent_found);

  // Renamed and saved: the file, the other program and the toast agree.
  w.type_into("workspace-name", "工作区");
  ASSERT_NO_FATAL_FAILURE(w.save());
  EXPECT_FALSE(w.view().form_error);
  EXPECT_EQ(*w.view().status->text, "已保存");
  EXPECT_EQ(listed_by_agent(), "旧\t1 mounts\n工作区\t1 mounts\n");
  EXPECT_EQ(w.view().selected, 1u);
  w.screens("saved-toast");

  // The other one deleted through the prompt.
  w.press("workspace-0");
  w.press("delete-workspace");
  QAbstractButton* yes = prompt_button(*w.settings(), "删除");
  ASSERT_TRUE(yes);
  const std::uint64_t seq = w.view().status_seq;
  QTest::mouseClick(yes, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().status_seq != seq || w.view().form_error; }, 20000));
  EXPECT_FALSE(w.view().form_error);
  EXPECT_EQ(listed_by_agent(), "工作区\t1 mounts\n");
  ASSERT_EQ(w.view().forms.size(), 1u);

  // A limit out of range, written by hand into another workspace, refuses
  // the save and leaves the file as it was.
  auto hand = ac::load();
  ASSERT_TRUE(hand);
  hand->workspaces.push_back({"手改", {{"x", "研发库", "", "x/", {}}}, {}});
  hand->workspaces.back().limits.backend_concurrency = 100;
  ASSERT_TRUE(platform::replace_file(file, ac::to_json(*hand)));
  const std::string before = read_text(file);
  w.click(w.in_settings("settings-section-限额"));
  QTest::qWait(100);
  w.type_into("limit-concurrency", "4");
  w.click(w.in_settings("settings-section-工作区"));
  ASSERT_EQ(w.view().forms.at(0).limits[6].text, "4");
  ASSERT_TRUE(w.button("save-workspace")->isEnabled()) << w.view().selected << " " << w.view().forms.size();
  // The delete's "已保存" gone first, so the screen shows the refusal alone.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.view().status; }, 5000));
  ASSERT_NO_FATAL_FAILURE(w.save());
  EXPECT_EQ(w.view().form_error, std::optional<std::string>("backend_concurrency must be 1..=64"));
  EXPECT_FALSE(w.view().status);
  EXPECT_EQ(read_text(file), before);
  w.screens("save-error");

  // 接入: both texts as built for this program and name, copied exactly.
  w.click(w.in_settings("settings-section-接入"));
  const auto entries = settings::host::hookup_entries(exe, "工作区");
  const QString claude = QString::fromStdString(entries[0].text);
  const QString codex = QString::fromStdString(entries[1].text);
  EXPECT_EQ(w.label_text("hookup-text-claude"), claude);
  EXPECT_EQ(w.label_text("hookup-text-codex"), codex);
  EXPECT_FALSE(w.label_shown("未找到 orvo-agent"));
  w.press("copy-claude");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), claude);
  EXPECT_EQ(*w.view().status->text, "已复制");
  auto* toast = w.in_settings("settings-toast");
  ASSERT_TRUE(toast);
  QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(toast);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
  EXPECT_EQ(alert->text(QAccessible::Name), "已复制");
  w.press("copy-codex");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), codex);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith('\n'));
  w.screens("hookup-found");

  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    auto named = [&](const QString& name) {
      return tree.all([&](const QJsonObject& n) { return n["name"].toString() == name; });
    };
    const auto copies = named("复制");
    QStringList described;
    for (const auto& n : copies) {
      EXPECT_EQ(n["role"].toString(), "push button");
      described << n["description"].toString();
    }
    described.sort();
    EXPECT_EQ(described, (QStringList{"Claude Code", "Codex"}));
    for (const QString& text : {claude, codex}) {
      const auto found = named(text);
      ASSERT_EQ(found.size(), 1u) << text.toStdString();
      EXPECT_EQ(found[0]["role"].toString(), "label");
    }
    for (const auto& n : tree.all([](const QJsonObject& n) { return n["role"].toString() == "push button"; })) {
      EXPECT_FALSE(n["name"].toString().isEmpty()) << "an unnamed button";
    }
  }

  // Missing beside the program: looked up again at the next opening.
  settings::program_path_source() = [] { return Result<std::filesystem::path>(test::temp_root() / "orvo"); };
  w.settings()->close();
  w.launched.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.launched.window));
  ASSERT_NO_FATAL_FAILURE(w.open_settings());
  EXPECT_FALSE(w.view().agent_found);
  w.click(w.in_settings("settings-section-接入"));
  const auto bare = settings::host::hookup_entries("orvo-agent", "工作区");
  EXPECT_EQ(w.label_text("hookup-text-claude").toStdString(), bare[0].text);
  EXPECT_EQ(w.label_text("hookup-text-codex").toStdString(), bare[1].text);
  EXPECT_TRUE(w.label_shown("未找到 orvo-agent"));
  w.screens("hookup-missing");
  settings::program_path_source() = [] { return platform::program_path(); };
  w.settings()->close();
}

}  // namespace
}  // namespace orvo
