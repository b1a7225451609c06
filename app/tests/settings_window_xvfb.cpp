// The settings window of the launched program on a real X server: opened
// by Ctrl+, and the sidebar's button, searched, clicked, closed by its key,
// its title bar pressed, narrowed, read over the accessibility bus, and
// quit with the main window; screens of it in both palettes under
// build/ui-screens/settings/.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonObject>
#include <QLabel>

#include "main/launch.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "workspace_model/actions.h"
#include "workspace/agent_config.h"

namespace orvo {
namespace {

using settings::SettingsView;
using settings::window::SettingsWindow;

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("settings") {}

  SettingsWindow* settings() const { return qobject_cast<SettingsWindow*>(ws->windows.settings_window.data()); }
  SettingsView& view() const { return *settings()->view(); }
  QWidget* in_settings(const char* id) const { return settings()->findChild<QWidget*>(QString::fromUtf8(id)); }
  bool wait_open() {
    return QTest::qWaitFor([&] { return settings() && settings()->isActiveWindow() && !view().loading; }, 20000);
  }
  void activate_main() {
    launched.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(launched.window));
  }
  void change(void (*f)(SettingsView&)) {
    ui::update(view(), [&](SettingsView& v) {
      f(v);
      v.notify();
    });
    QTest::qWait(30);
  }
  // The settings window in the dark and the light palette.
  void settings_screens(const std::string& name) {
    const bool was = ws->state.light_theme;
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle();
      EXPECT_EQ(view().palette.background, ws->theme.background);
      // Inputs keep the colours they were made with; a window opened in
      // this palette would have made them in it.
      ui::update(view(), [](SettingsView& v) {
        const auto style = settings::input_style(v.palette, v.ui_scale);
        v.search_input->set_colors(style);
        for (auto& [id, input] : v.inputs) input->set_colors(style);
      });
      QTest::qWait(30);
      test::save_screen(settings(), screens_view, name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = was;
    settle();
  }
};

void write_agent() {
  workspace::agent_config::Config c;
  c.workspaces.push_back({"研发", {{"docs", "p", "b", "docs/", {}}}, {}});
  const auto file = paths::config_file("agent.json");
  ASSERT_TRUE(paths::create_config_dir_for(file));
  ASSERT_TRUE(platform::replace_file(file, workspace::agent_config::to_json(c)));
}

TEST(SettingsWindowXvfb, OpenSearchCloseAndQuit) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  write_agent();
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());

  // Ctrl+, opens it, at its size, in the middle of the screen.
  w.key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(w.wait_open());
  QPointer<SettingsWindow> first = w.settings();
  EXPECT_EQ(first->size(), QSize(1040, 780));
  EXPECT_EQ(first->geometry().center(), QGuiApplication::primaryScreen()->geometry().center());
  ASSERT_EQ(w.view().forms.size(), 1u);
  EXPECT_EQ(QApplication::focusWidget(), w.view().focus_handle.data());

  // What a screen reader reads of it.
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    auto named = [&](const QString& name, const QString& role) {
      return tree.all([&](const QJsonObject& n) { return n["name"].toString() == name && n["role"].toString() == role; })
          .size();
    };
    // The window itself, among the program's top-level nodes.
    bool window_named = false;
    for (const auto& c : tree.root["children"].toArray()) window_named |= c.toObject()["name"].toString() == "设置";
    EXPECT_TRUE(window_named);
    for (const char* row : {"工作区", "限额", "接入", "活动", "缩略图", "关于"}) {
      EXPECT_EQ(named(QString::fromUtf8(row), "push button"), 1u) << row;
    }
    EXPECT_GE(tree.all([](const QJsonObject& n) {
                return n["name"].toString() == "搜索" && n["role"].toString() != "push button";
              }).size(),
              1u);
    for (const auto& n : tree.all([](const QJsonObject& n) { return n["role"].toString() == "push button"; })) {
      EXPECT_FALSE(n["name"].toString().isEmpty()) << "an unnamed button";
    }
  }

  // Wide, 工作区 selected, with a confirmation; then a failure.
  w.change([](SettingsView& v) { settings::show_status(v, std::string("已保存"), 0); });
  w.settings_screens("wide-saved");
  w.change([](SettingsView& v) { settings::show_status(v, std::string("恢复失败：the object is gone"), 2); });
  w.settings_screens("error-toast");
  w.change([](SettingsView& v) { v.status.reset(); });

  // Typing into the search box lists every matching page under a heading.
  QWidget* search = w.in_settings("settings-search-input");
  ASSERT_TRUE(search);
  w.click(search);
  QTest::keyClicks(search, "agent");
  QTest::qWait(30);
  EXPECT_EQ(w.view().search_text, "agent");
  EXPECT_EQ(w.view().pages.size(), 4u);
  EXPECT_TRUE(w.in_settings("settings-page-heading-限额"));
  w.settings_screens("search");

  // A row clears the search and shows its section alone.
  w.click(w.in_settings("settings-section-关于"));
  EXPECT_TRUE(w.view().search_text.empty());
  EXPECT_EQ(w.view().section, std::optional<std::string_view>("关于"));
  EXPECT_EQ(w.view().pages.size(), 1u);
  w.click(w.in_settings("settings-section-工作区"));

  // A left press on a title bar focuses the view (the drag is the system's).
  w.click(search);
  QWidget* bar = w.in_settings("settings-content-titlebar");
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(40, 10));
  QTest::mouseMove(bar, QPoint(80, 20));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(80, 20));
  QTest::qWait(30);
  EXPECT_EQ(first->focusWidget(), w.view().focus_handle.data());

  // Narrower than 660 px the sidebar stacks over the content. The window's
  // own minimum is 740 px, so the test lifts it to get there.
  first->setMinimumSize(0, 0);
  first->resize(659, 600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().compact; }, 5000));
  w.settings_screens("compact-659");
  first->resize(1040, 780);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.view().compact; }, 5000));
  first->setMinimumSize(settings::window::kMinWidth, settings::window::kMinHeight);

  // The placeholder while agent.json is still being read.
  w.click(search);
  QTest::keyClicks(search, "zzz");
  w.change([](SettingsView& v) { v.loading = true; });
  EXPECT_EQ(static_cast<QLabel*>(w.in_settings("settings-placeholder"))->text().toStdString(), "正在读取工作区…");
  w.settings_screens("loading");
  w.change([](SettingsView& v) { v.loading = false; });

  // Ctrl+W closes it; Ctrl+, in the main window opens a new one.
  w.key(Qt::Key_W, Qt::ControlModifier);
  EXPECT_FALSE(w.ws->windows.settings_window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first; }, 5000));
  ASSERT_NO_FATAL_FAILURE(w.activate_main());
  w.key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(w.wait_open());
  QPointer<SettingsWindow> second = w.settings();
  EXPECT_TRUE(w.view().search_text.empty());
  second->close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second; }, 5000));

  // The sidebar's settings button opens it; a second Ctrl+, raises it.
  ASSERT_NO_FATAL_FAILURE(w.activate_main());
  w.click(w.find("open-settings"));
  ASSERT_TRUE(w.wait_open());
  QPointer<SettingsWindow> third = w.settings();
  ASSERT_NO_FATAL_FAILURE(w.activate_main());
  w.key(Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return third && third->isActiveWindow(); }, 5000));
  EXPECT_EQ(w.settings(), third.data());
  EXPECT_EQ(QApplication::focusWidget(), w.view().focus_handle.data());

  // Quitting with it open closes both windows and ends the loop.
  QPointer<QWidget> main_window = w.launched.window.data();
  QTimer::singleShot(0, [&] { main::dispatch_by_name("workspace::QuitApp", w.launched.window->content()); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(std::chrono::seconds(10));
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(w.ws->windows.settings_window);
  EXPECT_FALSE(third && third->isVisible());
}

}  // namespace
}  // namespace orvo
