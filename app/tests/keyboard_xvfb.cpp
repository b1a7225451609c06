// The four windows worked from the keyboard alone, on a real X server: Tab
// goes round every stop of the main window (one connection open), the
// settings window, the new-migration wizard and the update window, and each
// stop is named; every button among them takes Return and Space, and is
// pressed with both where the press can be watched; a screen reader reads
// every control's name and states over the accessibility bus. The kit's
// button looks (hovered, focused, pressed, disabled) are saved in both
// palettes under build/ui-screens/buttons/.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <QAccessible>
#include <QApplication>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include "components/button.h"
#include "db/open.h"
#include "framework/dispatch.h"
#include "migration/page.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "settings/view.h"
#include "settings/window.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/settings_launched.h"
#include "support/shell_window.h"
#include "theme/theme.h"
#include "update/apply.h"
#include "update/shared.h"
#include "update_prompt/prompt.h"
#include "workspace/agent_config.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo {
namespace {

struct Stop {
  QPointer<QWidget> widget;
  QString name;
  QAccessible::Role role = QAccessible::NoRole;
  std::string id;
};

std::string describe(const Stop& s) {
  return s.id + " \"" + s.name.toStdString() + "\" (" +
         (s.widget ? s.widget->metaObject()->className() : "gone") + ")";
}

void tab(QWidget* window) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
  QTest::keyClick(target, Qt::Key_Tab);
  QTest::qWait(10);
}

// Tab from where the focus is round to the first stop again.
std::vector<Stop> tab_round(QWidget* window) {
  std::vector<Stop> stops;
  for (int i = 0; i < 200; ++i) {
    tab(window);
    QWidget* at = QApplication::focusWidget();
    if (!at) {
      ADD_FAILURE() << "Tab left nothing focused after " << stops.size() << " stops";
      return stops;
    }
    if (!stops.empty() && at == stops.front().widget) return stops;
    EXPECT_EQ(at->window(), window) << at->objectName().toStdString();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(at);
    stops.push_back({at, a ? a->text(QAccessible::Name) : QString(), a ? a->role() : QAccessible::NoRole,
                     at->objectName().toStdString()});
  }
  ADD_FAILURE() << "Tab did not come round in 200 stops";
  return stops;
}

bool is_button(const Stop& s) { return s.role == QAccessible::Button || s.role == QAccessible::CheckBox; }

// Every stop has a name; every button among them is pressed by its own keys.
void expect_named_and_keyed(const std::vector<Stop>& stops, const char* window) {
  SCOPED_TRACE(window);
  EXPECT_GE(stops.size(), 2u);
  std::string all;
  for (const Stop& s : stops) {
    all += describe(s) + "\n";
    EXPECT_FALSE(s.name.trimmed().isEmpty()) << "nameless stop: " << describe(s);
    if (is_button(s)) EXPECT_TRUE(s.widget && ui::has_activation_keys(s.widget)) << describe(s);
  }
  std::cout << window << ": " << stops.size() << " Tab stops\n" << all;
}

QString role_text(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button: return "push button";
    case QAccessible::CheckBox: return "check box";
    default: return {};
  }
}

// What a screen reader reads of the stops: each button is there by its
// name and role, enabled, focusable and with its one action; nothing it
// finds in the program is a nameless button.
void expect_read_aloud(const std::vector<Stop>& stops, const char* window) {
  SCOPED_TRACE(window);
  const test::AtspiTree tree = test::read_atspi_tree();
  ASSERT_EQ(tree.error, "");
  for (const auto& n : tree.all([](const QJsonObject& n) {
         const QString r = n["role"].toString();
         return (r == "push button" || r == "check box") && test::strings(n["states"]).contains("showing");
       })) {
    EXPECT_FALSE(n["name"].toString().trimmed().isEmpty()) << "a nameless " << n["role"].toString().toStdString();
  }
  for (const Stop& s : stops) {
    if (!is_button(s)) continue;
    const auto found = tree.all([&](const QJsonObject& n) {
      return n["name"].toString() == s.name && n["role"].toString() == role_text(s.role) &&
             test::strings(n["states"]).contains("showing");
    });
    ASSERT_FALSE(found.empty()) << describe(s);
    // A label may name more than one button (a page's own heading row).
    QJsonObject node = found.front();
    for (const auto& n : found) {
      if (test::strings(n["states"]).contains("focusable")) node = n;
    }
    const QStringList states = test::strings(node["states"]);
    EXPECT_TRUE(states.contains("enabled") && states.contains("focusable"))
        << describe(s) << " " << states.join(",").toStdString();
    const QStringList actions = test::strings(node["actions"]);
    EXPECT_TRUE(actions.contains(s.role == QAccessible::CheckBox ? "Toggle" : "Press")) << describe(s);
    if (s.role == QAccessible::CheckBox) {
      auto* sw = qobject_cast<components::Switch*>(s.widget.data());
      ASSERT_TRUE(sw) << describe(s);
      EXPECT_EQ(states.contains("checked"), sw->checked()) << describe(s);
    }
  }
}

// Presses `w` from the keyboard: the focus on it, then the key.
void key_press(QWidget* w, Qt::Key key) {
  ASSERT_TRUE(w);
  w->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, 2000)) << w->objectName().toStdString();
  QTest::keyClick(w, key);
  QTest::qWait(30);
}

void write_agent(const std::string& profile) {
  workspace::agent_config::Config c;
  c.workspaces.push_back({"研发", {{"docs", profile, "b", "docs/", {}}}, {}});
  const auto file = paths::config_file("agent.json");
  ASSERT_TRUE(paths::create_config_dir_for(file));
  ASSERT_TRUE(platform::replace_file(file, workspace::agent_config::to_json(c)));
}

QWidget* top_level(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == title) return w;
  }
  return nullptr;
}

void activate(QWidget* window) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

TEST(KeyboardXvfb, FourWindowsByTabReturnAndSpace) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  const auto profiles = test::save_moto_profiles(1);
  ASSERT_NO_FATAL_FAILURE(write_agent(profiles[0].name));
  // Update checks and the download page are counted, never run.
  int checks = 0;
  update::testing::set_check_starter([&](std::function<void()>) { ++checks; });
  std::vector<std::string> opened;
  update::testing::set_url_opener([&](std::string_view url) { opened.emplace_back(url); });
  workspace_model::neighbours().startup_task = [] {};
  db::spawn_open();

  test::SettingsLaunched w("buttons");
  w.check_updates = true;
  ::unsetenv("TK_UPDATE_DISABLE");
  ASSERT_NO_FATAL_FAILURE(w.launch());
  QWidget* main_window = w.launched.window;

  // The main window with one connection open.
  ui::update(*w.ws, [&](workspace_model::Workspace& x) { x.select_connection(0, main_window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->browsers.empty(); }, 20000));
  w.settle(std::chrono::milliseconds(300));
  {
    const auto stops = tab_round(main_window);
    expect_named_and_keyed(stops, "main window");
    expect_read_aloud(stops, "main window");
  }
  // 外观 opens its menu with either key; 设置 opens the settings window.
  for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
    key_press(w.find("theme-menu"), k);
    EXPECT_TRUE(w.ws->popup) << k;
    ui::update(*w.ws, [](workspace_model::Workspace& x) {
      x.popup.reset();
      x.notify();
    });
  }
  key_press(w.find("open-settings"), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.settings() && !w.view().loading; }, 20000));
  w.settings()->close();
  QTest::qWait(50);
  activate(main_window);
  key_press(w.find("open-settings"), Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.settings() && !w.view().loading; }, 20000));

  // The settings window on its 工作区 page: the workspace 研发 with one mount.
  QWidget* settings = w.settings();
  activate(settings);
  {
    const auto stops = tab_round(settings);
    expect_named_and_keyed(stops, "settings window");
    expect_read_aloud(stops, "settings window");
  }
  // The mount's connection button opens the drop-down; its rows and the
  // unchanged form's 保存 are buttons to a screen reader, 保存 dimmed.
  QWidget* picker = nullptr;
  for (QWidget* b : settings->findChildren<QWidget*>(QRegularExpression("^settings-button-profile-"))) picker = b;
  key_press(picker, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view().open_picker.has_value(); }, 5000));
  QTest::qWait(50);
  const auto rows = settings->findChildren<QWidget*>(QRegularExpression("^profile-choice-"));
  ASSERT_EQ(rows.size(), 1u);
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    const QString row_name = rows.front()->accessibleName();
    const auto row = tree.all([&](const QJsonObject& n) {
      return n["name"].toString() == row_name && n["role"].toString() == "push button";
    });
    // The mount's own button names the connection too.
    ASSERT_EQ(row.size(), 2u) << row_name.toStdString();
    for (const auto& n : row) EXPECT_TRUE(test::strings(n["actions"]).contains("Press"));
    // Unchanged, the form's save button reads 已保存.
    const QString save_name = w.button("save-workspace")->accessibleName();
    EXPECT_EQ(save_name, "已保存");
    const auto save = tree.all([&](const QJsonObject& n) {
      return n["name"].toString() == save_name && n["role"].toString() == "push button" &&
             test::strings(n["states"]).contains("showing");
    });
    ASSERT_EQ(save.size(), 1u);
    EXPECT_FALSE(test::strings(save.front()["states"]).contains("enabled"));
    EXPECT_FALSE(test::strings(save.front()["actions"]).contains("Press"));
  }
  w.screens("settings-disabled-save");
  // Space on the row picks it and closes the drop-down.
  key_press(settings->findChildren<QWidget*>(QRegularExpression("^profile-choice-")).front(), Qt::Key_Space);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.view().open_picker.has_value(); }, 5000));

  // 关于: 检查更新 opens an update window with either key, 下载页 the page.
  key_press(w.in_settings("settings-section-关于"), Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.button("check-update") != nullptr; }, 5000));
  auto update_windows = [] {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) n += top->isVisible() && top->windowTitle() == "软件更新";
    return n;
  };
  key_press(w.button("check-update"), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return update_windows() == 1; }, 5000));
  activate(settings);
  key_press(w.button("check-update"), Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return update_windows() == 2; }, 5000));
  EXPECT_EQ(checks, 1);  // one check, however often pressed
  activate(settings);
  key_press(w.button("download-page"), Qt::Key_Return);
  key_press(w.button("download-page"), Qt::Key_Space);
  EXPECT_EQ(opened.size(), 2u);

  // The update window: 下载页 and the main button.
  QWidget* update_window = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() && top->windowTitle() == "软件更新") {
      if (update_window) top->close();
      else update_window = top;
    }
  }
  ASSERT_TRUE(update_window);
  update::testing::reset_shared();
  auto* prompt = static_cast<update_prompt::Prompt*>(update_window->findChild<QWidget*>("update-prompt"));
  prompt->render();
  activate(update_window);
  {
    const auto stops = tab_round(update_window);
    expect_named_and_keyed(stops, "update window");
    ASSERT_EQ(stops.size(), 2u);
    std::set<QString> names{stops[0].name, stops[1].name};
    EXPECT_EQ(names, (std::set<QString>{"下载页", "检查更新"}));
    expect_read_aloud(stops, "update window");
  }
  auto* page = update_window->findChild<components::Button*>("settings-button-update-page");
  auto* go = update_window->findChild<components::Button*>("settings-button-update-go");
  ASSERT_TRUE(page && go);
  for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space}) {
    const int before = checks;
    update::testing::reset_shared();
    prompt->render();
    key_press(go, k);
    EXPECT_EQ(checks, before + 1) << k;
    const std::size_t pages = opened.size();
    key_press(page, k);
    EXPECT_EQ(opened.size(), pages + 1) << k;
  }
  // Its buttons hovered, focused and pressed, in both palettes: the label
  // stays on each.
  update::testing::reset_shared();
  auto button_screens = [&](const std::string& name) {
    for (bool light : {false, true}) {
      theme::set_light_theme(light);
      prompt->render();
      QTest::qWait(30);
      test::save_screen(update_window, "buttons", "update-" + name + (light ? "-light" : "-dark"));
    }
  };
  go->setFocus(Qt::TabFocusReason);
  QTest::mouseMove(page, page->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->underMouse(); }, 2000));
  button_screens("hovered-and-focused");
  EXPECT_TRUE(page->painted_hover());
  EXPECT_TRUE(go->painted_focus());
  QTest::mousePress(page, Qt::LeftButton, {}, page->rect().center());
  button_screens("pressed");
  EXPECT_TRUE(page->painted_pressed());
  // Let go outside: no click.
  const std::size_t pages = opened.size();
  QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(-5, -5));
  EXPECT_EQ(opened.size(), pages);
  theme::set_light_theme(false);
  update_window->close();

  // The wizard over the main window: its switch toggles with either key, a
  // picker opens its popup, 取消 closes it.
  activate(main_window);
  ui::update(*w.ws, [](workspace_model::Workspace& x) {
    x.show_migrations = true;
    x.notify();
  });
  w.settle();
  key_press(w.find("settings-button-new-migration"), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return migration::page(*w.ws).wizard_open; }, 5000));
  w.settle();
  {
    const auto stops = tab_round(main_window);
    expect_named_and_keyed(stops, "wizard");
    bool reached_start = false;
    for (const Stop& s : stops) reached_start |= s.id == "settings-button-migration-preview";
    EXPECT_TRUE(reached_start);
    expect_read_aloud(stops, "wizard");
  }
  key_press(w.find("settings-toggle-allow-retire"), Qt::Key_Space);
  EXPECT_TRUE(migration::page(*w.ws).allow_retire);
  key_press(w.find("settings-toggle-allow-retire"), Qt::Key_Return);
  EXPECT_FALSE(migration::page(*w.ws).allow_retire);
  key_press(w.find("settings-button-校验"), Qt::Key_Return);
  EXPECT_TRUE(w.ws->popup);
  ui::update(*w.ws, [](workspace_model::Workspace& x) {
    x.popup.reset();
    x.notify();
  });
  w.settle();
  key_press(w.find("settings-button-migration-cancel"), Qt::Key_Space);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !migration::page(*w.ws).wizard_open; }, 5000));

  update::testing::set_check_starter({});
  update::testing::set_url_opener({});
  w.settings()->close();
}

// The kit's buttons side by side, each kind (and the accent look) at rest,
// hovered, pressed, focused and disabled, with a text, an icon and both, and
// the switch off, on and focused: both palettes under ui-screens/buttons/.
TEST(KeyboardXvfb, KitButtonLooks) {
  test::qt_app();
  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    const theme::Theme t = theme::current_theme();
    QWidget window;
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, t.background.to_qcolor());
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&window);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(8);
    const std::vector<std::pair<const char*, components::ButtonLook>> looks = {
        {"default", components::button_look(t, components::ButtonKind::Default)},
        {"subtle", components::button_look(t, components::ButtonKind::Subtle)},
        {"destructive", components::button_look(t, components::ButtonKind::Destructive)},
        {"accent", components::accent_look(t)},
    };
    const char* states[] = {"rest", "hovered", "pressed", "focused", "disabled"};
    std::vector<QWidget*> focusable;
    std::vector<components::Button*> pressed;
    for (int row = 0; row < static_cast<int>(looks.size()); ++row) {
      for (int col = 0; col < 7; ++col) {
        auto* b = new components::Button(QString::fromUtf8(looks[row].first), looks[row].second, &window);
        b->setFont(components::button_font(b->font(), 11));
        b->set_metrics(24, 10, 2);
        if (col == 5) {
          b->set_icon(components::Icon::Trash, 14);
        } else {
          if (col == 6) b->set_icon(components::Icon::Plus, 12, 4);
          b->set_label(col == 6 ? "添加挂载" : states[col]);
        }
        b->set_handler([](const ui::ButtonPress&) {});
        if (col == 1 || col == 2) b->setAttribute(Qt::WA_UnderMouse);
        if (col == 2) pressed.push_back(b);
        if (col == 4) b->set_enabled(false);
        if (col == 3) focusable.push_back(b);
        grid->addWidget(b, row, col);
      }
    }
    auto* off = new components::Switch("off", t, 1, 0, &window);
    auto* on = new components::Switch("on", t, 1, 0, &window);
    on->set_checked(true);
    auto* on_focused = new components::Switch("on-focused", t, 1, 0, &window);
    on_focused->set_checked(true);
    grid->addWidget(off, 4, 0);
    grid->addWidget(on, 4, 1);
    grid->addWidget(on_focused, 4, 3);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Held down: the press sent to each cell of the column itself.
    for (components::Button* b : pressed) {
      QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(b, &down);
    }
    // One focus at a time: each focused cell is grabbed on its own.
    focusable.push_back(on_focused);
    if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
    QImage shot = window.grab().toImage();
    QPainter p(&shot);
    for (QWidget* w : focusable) {
      w->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, 2000));
      p.drawPixmap(w->geometry().topLeft(), w->grab());
    }
    p.end();
    for (components::Button* b : pressed) EXPECT_TRUE(b->painted_pressed()) << b->objectName().toStdString();
    const auto dir = test::binary_dir() / "ui-screens" / "buttons";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(shot.save(QString::fromStdString((dir / (light ? "kit-light.png" : "kit-dark.png")).string())));
  }
  theme::set_light_theme(false);
}

}  // namespace
}  // namespace orvo
