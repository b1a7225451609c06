// Every control of the main window and the connection dialog reached from
// the keyboard, on a real X server: Tab goes round the stops as the eye
// reads them (the title row left to right, the sidebar, then the page), the
// same whatever the sidebar's list holds; each stop is named, and so is it
// read over the accessibility bus. The dialog's icon strip is one stop whose
// arrows move the choice. A button pressed in a view that builds itself
// again keeps the focus, so two presses in a row act twice, in the main
// window and the settings window. Screens of a focused control of each kind
// go to build/ui-screens/keyboard-reach/ in both palettes.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include "components/button.h"
#include "connection/form.h"
#include "workspace_model/dashboard_model.h"
#include "db/open.h"
#include "framework/dispatch.h"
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
#include "workspace/agent_config.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo {
namespace {

using workspace_model::Workspace;

constexpr const char* kScreens = "keyboard-reach";

QWidget* focused() { return QApplication::focusWidget(); }
std::string focused_id() { return focused() ? focused()->objectName().toStdString() : std::string("(none)"); }

void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
  ASSERT_TRUE(focused());
  QTest::keyClick(focused(), k, mods);
  QTest::qWait(40);
}

// The ids of the stops Tab visits from where the focus is, round to the
// first again; each must be named for assistive tools.
std::vector<std::string> tab_round(QWidget* window, bool back = false) {
  std::vector<std::string> ids;
  std::vector<QWidget*> seen;
  for (int i = 0; i < 120; ++i) {
    key(back ? Qt::Key_Backtab : Qt::Key_Tab);
    QWidget* at = focused();
    if (!at) {
      ADD_FAILURE() << "Tab left nothing focused after " << ids.size() << " stops";
      return ids;
    }
    if (!seen.empty() && at == seen.front()) return ids;
    EXPECT_EQ(at->window(), window) << at->objectName().toStdString();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(at);
    EXPECT_TRUE(a && !a->text(QAccessible::Name).trimmed().isEmpty())
        << "nameless stop " << at->objectName().toStdString() << " (" << at->metaObject()->className() << ")";
    seen.push_back(at);
    ids.push_back(at->objectName().toStdString());
  }
  ADD_FAILURE() << "Tab did not come round in 120 stops";
  return ids;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string s;
  for (const auto& id : ids) s += id + " ";
  return s;
}

// The ids of `ids` that `keep` takes, in their order.
template <class F>
std::vector<std::string> only(const std::vector<std::string>& ids, F keep) {
  std::vector<std::string> out;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(out), keep);
  return out;
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The window's own rows of stops: title row and sidebar, not the page.
std::vector<std::string> chrome(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    out.push_back(id);
    if (id == "open-settings") break;
  }
  return out;
}

void focus(QWidget* w) {
  ASSERT_TRUE(w);
  w->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, 2000)) << w->objectName().toStdString();
}

// The window in both palettes with the control `id` focused (a palette
// may build the control again).
template <class Find>
void focused_screens(test::LaunchedWindow& w, QWidget* window, Find find, const QString& id, const std::string& name) {
  const bool was = w.ws->state.light_theme;
  for (bool light : {false, true}) {
    w.ws->state.light_theme = light;
    w.settle(std::chrono::milliseconds(80));
    QWidget* c = find(id);
    ASSERT_TRUE(c) << id.toStdString();
    focus(c);
    QTest::qWait(60);
    test::save_screen(window, kScreens, name + (light ? "-light" : "-dark"));
  }
  w.ws->state.light_theme = was;
  w.settle();
}

// What a screen reader finds of a stop: a button of that name, focusable.
void expect_read_as_button(const test::AtspiTree& tree, const QString& name) {
  const auto found = tree.all([&](const QJsonObject& n) {
    return n["name"].toString() == name && n["role"].toString() == "push button" &&
           test::strings(n["states"]).contains("showing");
  });
  ASSERT_FALSE(found.empty()) << name.toStdString();
  EXPECT_TRUE(test::strings(found.front()["states"]).contains("focusable")) << name.toStdString();
}

TEST(KeyboardReachXvfb, MainWindowAndDialogInReadingOrder) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  test::save_moto_profiles(2);
  workspace_model::neighbours().startup_task = [] {};
  db::spawn_open();

  test::LaunchedWindow w(kScreens);
  ASSERT_NO_FATAL_FAILURE(w.launch());
  QWidget* window = w.launched.window;
  auto find = [&](const QString& id) { return w.find(id); };
  w.settle(std::chrono::milliseconds(200));

  // The dashboard: its tabs sit in the title row between the sidebar's
  // toggle and the caption buttons; then the sidebar top to bottom.
  focus(w.view);
  const auto dashboard = tab_round(window);
  const std::vector<std::string> title_row{"sidebar-toggle",  "dashboard-tab-overview", "dashboard-tab-0",
                                           "dashboard-tab-1", "caption-min",            "caption-max",
                                           "caption-close"};
  const std::vector<std::string> sidebar{"sidebar-filter-input", "sort", "group", "theme-menu", "open-settings"};
  std::vector<std::string> expected = title_row;
  expected.insert(expected.end(), sidebar.begin(), sidebar.end());
  EXPECT_EQ(chrome(dashboard), expected) << joined(dashboard);
  EXPECT_EQ(dashboard.back(), "workspace") << joined(dashboard);
  // Shift+Tab goes the same way back.
  focus(w.view);
  auto back = tab_round(window, true);
  std::reverse(back.begin(), back.end());
  // Read back from the workspace's own stop, it ends the forward round.
  std::rotate(back.begin(), back.begin() + 1, back.end());
  EXPECT_EQ(back, dashboard);
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    for (const char* name : {"最小化", "最大化", "关闭", "总览", "conn-1", "conn-2", "切换侧栏"}) {
      expect_read_as_button(tree, QString::fromUtf8(name));
    }
  }

  // What the list holds changes nothing: filtered down to one connection,
  // the same rows (one tab fewer).
  focus(w.find("sidebar-filter-input"));
  QTest::keyClicks(focused(), "conn-2");
  QTest::qWait(80);
  focus(w.view);
  const auto filtered = tab_round(window);
  EXPECT_EQ(chrome(filtered), expected) << joined(filtered);
  focus(w.find("sidebar-filter-input"));
  for (int i = 0; i < 6; ++i) key(Qt::Key_Backspace);
  EXPECT_TRUE(w.ws->sidebar.filter_text.empty());

  // A tab pressed twice from the keyboard: the page changes, the focus
  // stays on the tab (made again as it is selected), the next press acts.
  focus(w.find("dashboard-tab-0"));
  key(Qt::Key_Return);
  EXPECT_TRUE(w.ws->dashboard->key.has_value());
  EXPECT_EQ(focused_id(), "dashboard-tab-0");
  key(Qt::Key_Tab);
  EXPECT_EQ(focused_id(), "dashboard-tab-1");
  key(Qt::Key_Space);
  EXPECT_EQ(focused_id(), "dashboard-tab-1");
  const auto second = w.ws->dashboard->key;
  focus(w.find("dashboard-tab-overview"));
  key(Qt::Key_Space);
  EXPECT_FALSE(w.ws->dashboard->key.has_value());
  EXPECT_NE(second, w.ws->dashboard->key);
  focused_screens(w, window, find, "dashboard-tab-1", "dashboard-tab-focused");
  focused_screens(w, window, find, "caption-max", "caption-focused");

  // The sidebar toggle twice: folded, then open again, the focus kept.
  focus(w.find("sidebar-toggle"));
  key(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->state.collapsed; }, 3000));
  EXPECT_EQ(focused_id(), "sidebar-toggle");
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->state.collapsed; }, 3000));
  EXPECT_EQ(focused_id(), "sidebar-toggle");
  QTest::qWait(400);

  // A connection open: the browser's toolbar joins the title row, its list
  // is read where it is, below.
  ui::update(*w.ws, [&](Workspace& x) { x.select_connection(0, window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->browsers.empty(); }, 20000));
  w.settle(std::chrono::milliseconds(300));
  focus(w.view);
  const auto browsing = tab_round(window);
  const std::vector<std::string> toolbar{"icon-button-向上",   "icon-button-刷新", "icon-button-上传",
                                         "icon-button-下载",   "icon-button-新建文件夹", "icon-button-删除",
                                         "browser-filter",     "icon-button-搜索", "icon-button-列表",
                                         "icon-button-平铺",   "icon-button-检查器", "icon-button-传输"};
  std::vector<std::string> with_toolbar{"sidebar-toggle"};
  with_toolbar.insert(with_toolbar.end(), toolbar.begin(), toolbar.end());
  with_toolbar.insert(with_toolbar.end(), title_row.end() - 3, title_row.end());
  with_toolbar.insert(with_toolbar.end(), sidebar.begin(), sidebar.end());
  EXPECT_EQ(chrome(browsing), with_toolbar) << joined(browsing);
  EXPECT_EQ(only(browsing, [&](const std::string& id) { return !has(with_toolbar, id); }),
            (std::vector<std::string>{"browser", "workspace"}))
      << joined(browsing);
  // 列表 and 平铺 from the keyboard switch the layout.
  focus(w.find("icon-button-平铺"));
  key(Qt::Key_Return);
  EXPECT_EQ(focused_id(), "icon-button-平铺");
  focus(w.find("icon-button-列表"));
  key(Qt::Key_Space);
  EXPECT_EQ(focused_id(), "icon-button-列表");
  // The other palette builds the toolbar again: the focus stays on the
  // button, and on the filter.
  auto flip_palette = [&] {
    w.ws->state.light_theme = !w.ws->state.light_theme;
    w.settle(std::chrono::milliseconds(80));
  };
  for (const char* id : {"icon-button-刷新", "browser-filter"}) {
    focus(w.find(id));
    flip_palette();
    EXPECT_EQ(focused_id(), id);
    flip_palette();
    EXPECT_EQ(focused_id(), id);
  }
  focused_screens(w, window, find, "icon-button-刷新", "toolbar-focused");

  // The connection dialog: one round inside it, top to bottom, × first,
  // the icon strip one stop, the body none.
  ui::update(*w.ws, [&](Workspace& x) { connection::ConnectionForm::open(x, std::nullopt, window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return focused() == w.find("connection-0-input"); }, 5000));
  const auto dialog = tab_round(window);
  for (const auto& id : dialog) {
    EXPECT_TRUE(w.find("connection-dialog")->isAncestorOf(w.find(QString::fromStdString(id)))) << id;
  }
  const auto tiles = only(dialog, [](const std::string& id) { return id.starts_with("avatar-choice-"); });
  ASSERT_EQ(tiles.size(), 1u) << joined(dialog);
  // Round from the name, where the dialog opened with the focus.
  const std::vector<std::string> form{tiles.front(),
                                      "settings-picker-connection-provider",
                                      "connection-1-input",
                                      "connection-2-input",
                                      "connection-3-input",
                                      "connection-6-input",
                                      "settings-toggle-virtual-host",
                                      "connection-4-input",
                                      "connection-5-input",
                                      "connection-reveal",
                                      "settings-button-cancel",
                                      "settings-button-test",
                                      "settings-button-save",
                                      "settings-button-save-connect",
                                      "connection-close",
                                      "connection-0-input"};
  EXPECT_EQ(dialog, form) << joined(dialog);
  EXPECT_FALSE(has(dialog, "connection-body"));

  // The strip as a radio group: the arrows move the choice and the focus
  // with it, round at the ends; Home and End go to the ends.
  const auto tile_list = w.find("connection-icons")->findChildren<QWidget*>(QRegularExpression("^avatar-choice-"));
  ASSERT_GE(tile_list.size(), 3);
  auto current = [&] {
    std::string id;
    for (QWidget* t : tile_list) {
      if (t->property("current").toBool()) id = t->objectName().toStdString();
    }
    return id;
  };
  focus(w.find(QString::fromStdString(tiles.front())));
  const std::string first = current();
  EXPECT_EQ(first, tiles.front());
  key(Qt::Key_Right);
  EXPECT_NE(current(), first);
  EXPECT_EQ(focused_id(), current());
  key(Qt::Key_Left);
  EXPECT_EQ(current(), first);
  EXPECT_EQ(focused_id(), first);
  key(Qt::Key_End);
  EXPECT_EQ(current(), tile_list.back()->objectName().toStdString());
  EXPECT_EQ(focused_id(), current());
  key(Qt::Key_Down);
  EXPECT_EQ(current(), tile_list.front()->objectName().toStdString());
  key(Qt::Key_Home);
  EXPECT_EQ(current(), tile_list.front()->objectName().toStdString());
  // Still one stop, wherever the choice went.
  key(Qt::Key_Right);
  const std::string moved = current();
  focus(w.find("connection-0-input"));
  key(Qt::Key_Tab);
  EXPECT_EQ(focused_id(), moved);
  focused_screens(w, window, find, QString::fromStdString(moved), "dialog-tile-focused");

  // The reveal button twice: shown, hidden, the focus kept on it though it
  // is made again.
  focus(w.find("connection-reveal"));
  key(Qt::Key_Space);
  EXPECT_TRUE(w.ws->dialog->secret_revealed);
  EXPECT_EQ(focused_id(), "connection-reveal");
  key(Qt::Key_Return);
  EXPECT_FALSE(w.ws->dialog->secret_revealed);
  EXPECT_EQ(focused_id(), "connection-reveal");
  {
    const test::AtspiTree tree = test::read_atspi_tree();
    ASSERT_EQ(tree.error, "");
    expect_read_as_button(tree, "显示");
    expect_read_as_button(tree, "关闭");
  }
  // The other palette builds the dialog afresh; the focus stays on the
  // control of the same name.
  focus(w.find("connection-reveal"));
  flip_palette();
  EXPECT_TRUE(QTest::qWaitFor([&] { return focused_id() == "connection-reveal"; }, 2000)) << focused_id();
  flip_palette();
  EXPECT_TRUE(QTest::qWaitFor([&] { return focused_id() == "connection-reveal"; }, 2000)) << focused_id();
  focused_screens(w, window, find, "connection-reveal", "dialog-reveal-focused");
  focused_screens(w, window, find, "connection-close", "dialog-close-focused");
  // × closes it from the keyboard.
  focus(w.find("connection-close"));
  key(Qt::Key_Return);
  EXPECT_FALSE(w.ws->dialog);

  // The 体积/数量 switch of the page of the connection opened (so
  // indexed) above: both halves stops, each keeping the focus as the page
  // is made again. Ctrl+1 shows the dashboard.
  key(Qt::Key_1, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.find("dashboard-tab-0") != nullptr; }, 5000));
  focus(w.find("dashboard-tab-0"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.find("measure-count") != nullptr; }, 30000));
  w.settle();
  focus(w.view);
  const auto page = tab_round(window);
  EXPECT_TRUE(has(page, "measure-size") && has(page, "measure-count")) << joined(page);
  EXPECT_EQ(chrome(page), expected) << joined(page);
  focus(w.find("measure-count"));
  key(Qt::Key_Space);
  EXPECT_TRUE(w.ws->dashboard->counts);
  EXPECT_EQ(focused_id(), "measure-count");
  key(Qt::Key_Backtab);
  EXPECT_EQ(focused_id(), "measure-size");
  key(Qt::Key_Return);
  EXPECT_FALSE(w.ws->dashboard->counts);
  EXPECT_EQ(focused_id(), "measure-size");
  focused_screens(w, window, find, "measure-count", "measure-focused");
}

void write_agent(const std::string& profile) {
  workspace::agent_config::Config c;
  c.workspaces.push_back({"研发", {{"docs", profile, "b", "docs/", {}}}, {}});
  const auto file = paths::config_file("agent.json");
  ASSERT_TRUE(paths::create_config_dir_for(file));
  ASSERT_TRUE(platform::replace_file(file, workspace::agent_config::to_json(c)));
}

QString label_of(QWidget* w) {
  auto* b = qobject_cast<components::Button*>(w);
  return b ? b->label() : QString();
}

TEST(KeyboardReachXvfb, SettingsButtonsPressedTwice) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto profiles = test::save_moto_profiles(2, "pick");
  ASSERT_NO_FATAL_FAILURE(write_agent(profiles[0].name));
  workspace_model::neighbours().startup_task = [] {};
  db::spawn_open();

  test::SettingsLaunched w(kScreens);
  ASSERT_NO_FATAL_FAILURE(w.launch());
  focus(w.find("open-settings"));
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.settings() && !w.view().loading; }, 20000));
  QWidget* settings = w.settings();
  settings->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
  w.settle();

  // The window's round: its caption buttons first (the top row), then the
  // sidebar, then the page.
  focus(w.in_settings("settings-view"));
  const auto round = tab_round(settings);
  ASSERT_GE(round.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(round.begin(), round.begin() + 5),
            (std::vector<std::string>{"caption-min", "caption-max", "caption-close", "settings-search-input",
                                      "settings-section-工作区"}))
      << joined(round);

  // The saved workspace's mount: its mode twice, 只读 → 可写 → 完全.
  auto mounts = [&] { return w.view().forms[w.view().selected].mounts.size(); };
  QWidget* mode = nullptr;
  for (QWidget* b : settings->findChildren<QWidget*>(QRegularExpression("^settings-button-mode-"))) mode = b;
  ASSERT_TRUE(mode);
  const QString mode_id = mode->objectName();
  EXPECT_EQ(label_of(mode), "只读");
  focus(mode);
  key(Qt::Key_Space);
  EXPECT_EQ(focused_id(), mode_id.toStdString());
  EXPECT_EQ(label_of(focused()), "可写");
  key(Qt::Key_Space);
  EXPECT_EQ(focused_id(), mode_id.toStdString());
  EXPECT_EQ(label_of(focused()), "完全");
  // The mount's name is untouched by the second press.
  EXPECT_EQ(w.view().forms[w.view().selected].mounts.front().name, "docs");

  // 添加挂载 twice adds two mounts.
  const std::size_t before = mounts();
  focus(w.button("add-mount"));
  key(Qt::Key_Return);
  EXPECT_EQ(focused_id(), "settings-button-add-mount");
  key(Qt::Key_Return);
  EXPECT_EQ(mounts(), before + 2);
  EXPECT_EQ(focused_id(), "settings-button-add-mount");

  // The connection picker twice: open, then closed; the focus on it.
  QWidget* picker = nullptr;
  for (QWidget* b : settings->findChildren<QWidget*>(QRegularExpression("^settings-button-profile-"))) {
    if (!picker) picker = b;
  }
  ASSERT_TRUE(picker);
  const std::string picker_id = picker->objectName().toStdString();
  focus(picker);
  key(Qt::Key_Return);
  ASSERT_TRUE(w.view().open_picker.has_value());
  EXPECT_EQ(focused_id(), picker_id);
  // Its rows come next after the rest of the mount's card, as it shows.
  const std::string mount = picker_id.substr(std::string("settings-button-profile-").size());
  std::vector<std::string> next;
  for (int i = 0; i < 4; ++i) {
    key(Qt::Key_Tab);
    next.push_back(focused_id());
  }
  EXPECT_EQ(std::vector<std::string>(next.begin(), next.begin() + 3),
            (std::vector<std::string>{"settings-button-mode-" + mount, "mount-" + mount + "-bucket",
                                      "mount-" + mount + "-prefix"}))
      << joined(next);
  EXPECT_TRUE(next.back().starts_with("profile-choice-" + mount + "-")) << joined(next);
  for (int i = 0; i < 4; ++i) key(Qt::Key_Backtab);
  EXPECT_EQ(focused_id(), picker_id);
  key(Qt::Key_Return);
  EXPECT_FALSE(w.view().open_picker.has_value());
  EXPECT_EQ(focused_id(), picker_id);

  // A sidebar row keeps the focus: pressed twice it stays on its section,
  // and Tab goes on to the next row, not back to the search field.
  focus(w.in_settings("settings-section-限额"));
  key(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.button("unit-limit-max-read") != nullptr; }, 5000));
  EXPECT_EQ(focused_id(), "settings-section-限额");
  key(Qt::Key_Return);
  EXPECT_EQ(focused_id(), "settings-section-限额");
  EXPECT_EQ(w.view().section.value_or(""), "限额");
  key(Qt::Key_Tab);
  EXPECT_EQ(focused_id(), "settings-section-接入");
  w.screens("settings-row-focused");

  // 单次读取's unit twice: 1024 KiB is 1 MiB, then 1024 KiB again.
  focus(w.in_settings("limit-max-read"));
  QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(focused(), "1024");
  QTest::qWait(40);
  QWidget* unit = w.button("unit-limit-max-read");
  ASSERT_TRUE(unit);
  ASSERT_EQ(label_of(unit), "KiB");
  focus(unit);
  key(Qt::Key_Space);
  EXPECT_EQ(focused_id(), "settings-button-unit-limit-max-read");
  EXPECT_EQ(label_of(focused()), "MiB");
  key(Qt::Key_Space);
  EXPECT_EQ(focused_id(), "settings-button-unit-limit-max-read");
  EXPECT_EQ(label_of(focused()), "KiB");
  w.screens("settings-unit-focused");
  settings->close();
}

}  // namespace
}  // namespace orvo
