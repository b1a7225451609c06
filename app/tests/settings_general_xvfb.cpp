// The general sections of the launched program on a real X server, with
// three connections saved in the Secret Service and the first one's
// browser open on moto: a switch on 共享缩略图 flipped with QTest moves the
// open browser's flag at once and reaches profiles.json; on 关于 both copy
// buttons are clicked and the clipboard read back, 检查更新 opens the update
// window and starts one check, 下载页 reaches a recording opener. The
// controls are read over the accessibility bus, and screens saved in both
// palettes under build/ui-screens/settings-general/.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>

#include "browser/browser.h"
#include "browser/connect.h"
#include "paths/paths.h"
#include "platform/known_folders.h"
#include "profiles/profiles.h"
#include "settings/bindings.h"
#include "settings/general.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/storage_client.h"
#include "update/apply.h"
#include "update/shared.h"

namespace orvo {
namespace {

using settings::SettingsView;
using settings::window::SettingsWindow;

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("settings-general") {}

  SettingsWindow* settings() const { return qobject_cast<SettingsWindow*>(ws->windows.settings_window.data()); }
  SettingsView& view() const { return *settings()->view(); }
  QWidget* in_settings(const QString& id) const { return settings()->findChild<QWidget*>(id); }
  QWidget* toggle(int i) const { return in_settings("settings-toggle-shared-thumbnails-" + QString::number(i)); }
  browser::Browser* open_browser() const {
    for (const auto& b : ws->browsers) {
      if (auto* pane = dynamic_cast<browser::ModelPane*>(b.browser.get())) return pane->browser().get();
    }
    return nullptr;
  }
  void section(const char* id) {
    click(in_settings(QString("settings-section-") + QString::fromUtf8(id)));
    QTest::qWait(50);
  }
  void screens(const std::string& name) {
    const bool was = ws->state.light_theme;
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle();
      ui::update(view(), [](SettingsView& v) {
        v.pages_dirty = true;
        v.notify();
      });
      QTest::qWait(60);
      test::save_screen(settings(), screens_view, name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = was;
    settle();
  }
  // Every showing node a screen reader finds, by role.
  static std::vector<QJsonObject> nodes(const test::AtspiTree& tree, const QString& role) {
    return tree.all([&](const QJsonObject& n) {
      return n["role"].toString() == role && test::strings(n["states"]).contains("showing");
    });
  }
};

void save_connections() {
  auto list = test::save_moto_profiles(1, "照片库");
  list[0].shared_thumbnails = false;
  profiles::Profile logo = list[0];
  logo.name = "R2 归档";
  logo.endpoint = "https://acct.r2.cloudflarestorage.com";
  logo.region = "auto";
  logo.bucket = "r2-bucket";
  logo.shared_thumbnails = true;
  profiles::Profile blank = list[0];
  blank.name = "  ";
  blank.endpoint = "https://storage.example.net";
  blank.bucket = "archive-2026";
  blank.icon = "unknown-provider";
  list.push_back(logo);
  list.push_back(blank);
  auto saved = profiles::save_profiles(list);
  ASSERT_TRUE(saved.has_value()) << saved.error().full();
  EXPECT_EQ(test::write_keys(test::client_for(test::moto(), list[0].bucket), {"photos/cat.jpg"}), "");
}

TEST(SettingsGeneralXvfb, SwitchesCopyButtonsAndTheUpdateButtons) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  ASSERT_NO_FATAL_FAILURE(save_connections());
  // Checks run only when the test presses 检查更新; each start is counted.
  int starts = 0;
  update::testing::set_check_starter([&](std::function<void()>) { ++starts; });
  workspace_model::neighbours().startup_task = [] {};
  std::vector<std::string> opened;
  update::testing::set_url_opener([&](std::string_view url) { opened.emplace_back(url); });

  Window w;
  w.check_updates = true;
  ::unsetenv("TK_UPDATE_DISABLE");
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.launched.window->resize(1280, 800);
  ui::update(*w.ws, [&](workspace_model::Workspace& x) { x.select_connection(0, w.launched.window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.open_browser() != nullptr; }, 20000));
  browser::Browser& b = *w.open_browser();
  EXPECT_FALSE(b.thumbnails.shared);
  b.thumbnails.shared_warning_shown = true;

  w.key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.settings() && !w.view().loading; }, 20000));
  w.section("共享缩略图");
  ASSERT_TRUE(w.toggle(0) && w.toggle(1) && w.toggle(2));
  w.screens("thumbnails");

  // A click moves the open browser's flag at once; the file follows.
  w.click(w.toggle(0));
  EXPECT_TRUE(b.thumbnails.shared);
  EXPECT_FALSE(b.thumbnails.shared_warning_shown);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().status.has_value(); }, 20000));
  EXPECT_EQ(*w.view().status->text, "共享缩略图设置已保存");
  const profiles::ProfileList stored = profiles::load_profiles();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_TRUE(stored[0].shared_thumbnails);
  EXPECT_TRUE(stored[1].shared_thumbnails);
  EXPECT_FALSE(stored[2].shared_thumbnails);
  w.screens("thumbnails-flipped");

  // 关于: the copy buttons, read back from the clipboard.
  w.section("关于");
  const std::string config = settings::config_folder_text(), cache = settings::cache_folder_text();
  ASSERT_FALSE(config.empty());
  ASSERT_FALSE(cache.empty());
  // The cache folder, where the thumbnails are; not the data folder.
  EXPECT_EQ(cache, (*platform::cache_dir() / "tavik").string());
  w.click(w.in_settings("settings-button-config-dir"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), config);
  EXPECT_EQ(*w.view().status->text, "已复制");
  w.click(w.in_settings("settings-button-cache-dir"));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), cache);
  w.screens("about");

  // Both pages listed by a search, read once over the accessibility bus.
  ui::update(w.view(), [](SettingsView& v) {
    v.search_text = "缓存";
    v.pages_dirty = true;
    v.notify();
  });
  QTest::qWait(50);
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    const auto boxes = Window::nodes(tree, "check box");
    std::map<QString, bool> seen;
    for (const auto& n : boxes) seen[n["name"].toString()] = test::strings(n["states"]).contains("checked");
    EXPECT_EQ(seen, (std::map<QString, bool>{{"照片库-1", true}, {"R2 归档", true}, {"archive-2026", false}}));
    for (const auto& n : boxes) EXPECT_TRUE(test::strings(n["states"]).contains("focusable"));
    std::map<QString, int> buttons;
    for (const auto& n : Window::nodes(tree, "push button")) {
      EXPECT_FALSE(n["name"].toString().isEmpty()) << "an unnamed button";
      ++buttons[n["name"].toString()];
    }
    EXPECT_EQ(buttons["复制"], 2);
    EXPECT_EQ(buttons["检查更新"], 1);
    EXPECT_EQ(buttons["下载页"], 1);
    auto texts = tree.all([](const QJsonObject& n) { return n["role"].toString() == "label"; });
    auto has_text = [&](const std::string& t) {
      return std::any_of(texts.begin(), texts.end(),
                         [&](const QJsonObject& n) { return n["name"].toString().toStdString() == t; });
    };
    EXPECT_TRUE(has_text(config));
    EXPECT_TRUE(has_text(cache));
    EXPECT_TRUE(has_text("0.1.1"));
    EXPECT_TRUE(has_text(update::status_snapshot().message));
  }

  w.section("关于");

  // 检查更新: the update window opens and one check starts, however often it is pressed.
  auto update_windows = [] {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) n += top->isVisible() && top->windowTitle() == "软件更新";
    return n;
  };
  w.click(w.in_settings("settings-button-check-update"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return update_windows() == 1; }, 5000));
  EXPECT_EQ(starts, 1);
  w.settings()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.settings()));
  w.click(w.in_settings("settings-button-check-update"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return update_windows() == 2; }, 5000));
  EXPECT_EQ(starts, 1);
  w.click(w.in_settings("settings-button-download-page"));
  EXPECT_EQ(opened, std::vector<std::string>{std::string(update::download_page())});
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->windowTitle() == "软件更新") top->close();
  }
  w.settings()->activateWindow();

  // The update message in its two looks: running, then failed.
  w.screens("about-checking");
  update::with_shared([](update::UpdateShared& u) {
    u.status.state = update::UpdateState::Failed;
    u.status.message = "更新检查失败：无法连接到服务器";
  });
  w.screens("about-failed");

  // The dimmed copy button: no data folder.
  const char* home = std::getenv("HOME");
  const std::string saved_home = home ? home : "";
  const char* data = std::getenv("XDG_CACHE_HOME");
  const std::string saved_data = data ? data : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_CACHE_HOME");
  w.screens("about-no-cache-folder");
  EXPECT_FALSE(w.in_settings("settings-button-cache-dir")->isEnabled());
  ::setenv("HOME", saved_home.c_str(), 1);
  if (!saved_data.empty()) ::setenv("XDG_CACHE_HOME", saved_data.c_str(), 1);

  update::testing::set_check_starter({});
  update::testing::set_url_opener({});
  w.settings()->close();
}

}  // namespace
}  // namespace orvo
