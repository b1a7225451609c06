// Modal layers and popups of the real main window worked from the keyboard
// on a real X server, read back over the accessibility bus: Tab and
// Shift+Tab go round the connection dialog and the migration wizard without
// leaving them, keys sent behind them act on nothing there, and closing
// gives the focus back to the control that opened the layer; the sort menu,
// the provider picker and the browser's context menu are worked with
// Up/Down/Home/End, Return and Escape. The main window's buttons draw their
// focus; screens of each focused kind in both palettes go to
// build/ui-screens/keyboard-modal/.

#include <gtest/gtest.h>

#include <set>

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>

#include "components/button.h"
#include "connection/form.h"
#include "db/open.h"
#include "framework/focus_ring.h"
#include "framework/prompt.h"
#include "migration/page.h"
#include "state/state.h"
#include "support/accessibility_bus.h"
#include "support/atspi_tree.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "workspace_model/neighbours.h"
#include "workspace_model/workspace.h"

namespace orvo {
namespace {

using workspace_model::Workspace;

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("keyboard-modal") {}

  QWidget* focus() const { return QApplication::focusWidget(); }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QWidget* target = focus() ? focus() : launched.window.data();
    QTest::keyClick(target, k, mods);
    QTest::qWait(20);
  }
  // Puts the focus on `w` as Tab would.
  void focus_on(QWidget* w) {
    ASSERT_TRUE(w);
    w->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->hasFocus(); }, 2000)) << w->objectName().toStdString();
  }
  // Every widget Tab (or Shift+Tab) lands on in `presses` presses.
  std::vector<QPointer<QWidget>> tabs(int presses, bool back = false) {
    std::vector<QPointer<QWidget>> seen;
    for (int i = 0; i < presses; ++i) {
      key(Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
      seen.emplace_back(focus());
    }
    return seen;
  }
  // The names the bus reads as focused.
  static QStringList focused_on_bus() {
    const test::AtspiTree tree = test::read_atspi_tree();
    EXPECT_EQ(tree.error, "");
    QStringList names;
    for (const auto& n :
         tree.all([](const QJsonObject& n) { return test::strings(n["states"]).contains("focused"); })) {
      names << n["name"].toString();
    }
    return names;
  }
  // `id` focused as Tab leaves it, grabbed in both palettes.
  void focused_screens(const QString& id, const std::string& name) {
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle();
      QWidget* w = find(id);
      focus_on(w);
      QTest::qWait(30);
      EXPECT_TRUE(ui::shows_focus_ring(w) || qobject_cast<components::Button*>(w)) << id.toStdString();
      test::save_screen(launched.window, screens_view, name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = false;
    settle();
  }
};

// Every stop in `seen` is inside `layer`, and the round comes back to its
// start: a cycle, not a walk out of it.
void expect_cycle_inside(const std::vector<QPointer<QWidget>>& seen, const QWidget* layer, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(seen.empty());
  std::set<QWidget*> distinct;
  for (const auto& w : seen) {
    ASSERT_TRUE(w) << "Tab left nothing focused";
    EXPECT_TRUE(layer->isAncestorOf(w)) << "left the layer for " << w->objectName().toStdString() << " \""
                                        << w->accessibleName().toStdString() << "\"";
    distinct.insert(w.data());
  }
  EXPECT_GE(distinct.size(), 3u);
  EXPECT_LT(distinct.size(), seen.size()) << "Tab never came round";
}

void start_bus() {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string bridge = test::switch_on_accessibility();
  ASSERT_TRUE(bridge.empty()) << bridge;
  workspace_model::neighbours().startup_task = [] {};
  db::spawn_open();
}

// No connection yet: the dialog opened by 添加 S3 from the keyboard, then
// the wizard from 新建迁移.
TEST(KeyboardModalXvfb, DialogAndWizardKeepTheKeyboardAndGiveItBack) {
  ASSERT_NO_FATAL_FAILURE(start_bus());
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.settle();

  QWidget* add = w.find("settings-button-dashboard-add");
  ASSERT_NO_FATAL_FAILURE(w.focus_on(add));
  w.key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->dialog != nullptr; }, 5000));
  QWidget* dialog = w.find("connection-overlay");
  ASSERT_TRUE(dialog);
  QWidget* name = w.find("connection-0-input");
  ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 2000));
  QTest::keyClicks(name, "my-bucket");
  const connection::ConnectionForm* form = w.ws->dialog.get();

  // Round and round, both ways: never behind the dimmed layer.
  expect_cycle_inside(w.tabs(60), dialog, "Tab in the dialog");
  expect_cycle_inside(w.tabs(60, true), dialog, "Shift+Tab in the dialog");
  // The bus reads the focus on a control of the dialog.
  const QString at = w.focus()->accessibleName();
  EXPECT_TRUE(Window::focused_on_bus().contains(at)) << at.toStdString();

  // Text typed after a Tab round stays out of the sidebar's filter.
  ASSERT_NO_FATAL_FAILURE(w.focus_on(name));
  for (int i = 0; i < 25; ++i) w.key(Qt::Key_Tab);
  QTest::keyClicks(w.focus(), "xyz");
  QTest::qWait(30);
  EXPECT_EQ(w.ws->sidebar.filter_text, "");
  EXPECT_EQ(w.ws->sidebar.filter_input->text(), "");

  // Keys sent to controls behind reach the dialog instead: Return on 添加 S3
  // keeps the form and its name, typing in the filter types nothing there.
  add->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(add, Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_EQ(w.ws->dialog.get(), form);
  ASSERT_TRUE(w.ws->dialog);
  EXPECT_EQ(w.ws->dialog->input(connection::ConnectionField::Name).text(), "my-bucket");
  QWidget* filter = w.ws->sidebar.filter_widget;
  ASSERT_TRUE(filter);
  filter->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(filter, "q");
  QTest::qWait(50);
  EXPECT_EQ(w.ws->sidebar.filter_input->text(), "");
  EXPECT_TRUE(dialog->isAncestorOf(w.focus()));
  // The workspace taking the focus from code gets it back into the dialog.
  w.view->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isAncestorOf(w.focus()); }, 2000));

  // Escape closes it; the focus is back on 添加 S3.
  ASSERT_NO_FATAL_FAILURE(w.focus_on(name));
  w.key(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->dialog; }, 2000));
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("settings-button-dashboard-add"))
      << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");
  // Again, closed by 取消 from the keyboard: the same way back.
  w.key(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->dialog != nullptr; }, 5000));
  ASSERT_NO_FATAL_FAILURE(w.focus_on(w.find("settings-button-cancel")));
  w.key(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->dialog; }, 2000));
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("settings-button-dashboard-add"))
      << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");

  // The wizard from 新建迁移 by the keyboard.
  ui::update(*w.ws, [](Workspace& x) {
    x.show_migrations = true;
    x.notify();
  });
  w.settle();
  QWidget* opener = w.find("settings-button-new-migration");
  ASSERT_NO_FATAL_FAILURE(w.focus_on(opener));
  w.key(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return migration::page(*w.ws).wizard_open; }, 5000));
  w.settle();
  QWidget* wizard = w.find("migration-wizard-overlay");
  ASSERT_TRUE(wizard);
  // The keyboard went in with it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->isAncestorOf(w.focus()); }, 2000));
  expect_cycle_inside(w.tabs(80), wizard, "Tab in the wizard");
  expect_cycle_inside(w.tabs(80, true), wizard, "Shift+Tab in the wizard");
  // Return on the opener behind opens no second wizard and closes nothing.
  opener->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(opener, Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_TRUE(migration::page(*w.ws).wizard_open);
  EXPECT_EQ(w.find("migration-wizard-overlay"), wizard);
  // 取消 by Space: the focus is back on 新建迁移.
  ASSERT_NO_FATAL_FAILURE(w.focus_on(w.find("settings-button-migration-cancel")));
  w.key(Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !migration::page(*w.ws).wizard_open; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("settings-button-new-migration"))
      << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");

  // The kit's prompt is a window of its own, modal to this one: Tab stays
  // in it, and Escape gives the focus back to the control that had it.
  QWidget* back = w.find("settings-button-new-migration");
  auto reply = ui::prompt(w.launched.window, ui::PromptLevel::Warning, "删除连接？", "detail", {"删除", "取消"}, 1);
  QWidget* box = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        box = QApplication::activeModalWidget();
        return box && box->isActiveWindow();
      },
      5000));
  for (int i = 0; i < 5; ++i) {
    w.key(Qt::Key_Tab);
    ASSERT_TRUE(w.focus());
    EXPECT_EQ(w.focus()->window(), box);
  }
  QPointer<QWidget> shown(box);
  w.key(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown || !shown->isVisible(); }, 5000));
  EXPECT_FALSE(reply.wait().has_value()) << "Escape answers nothing";
  // With no window manager to hand the activation back, the test does.
  EXPECT_EQ(w.launched.window->focusWidget(), back);
  w.launched.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.launched.window));
  EXPECT_EQ(w.focus(), back) << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");
}

// The main window's own buttons show the focus the keyboard gives them (and
// not the one a pointer press gives); each kind in both palettes.
TEST(KeyboardModalXvfb, FocusIsDrawnOnEveryKind) {
  ASSERT_NO_FATAL_FAILURE(start_bus());
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.settle();
  for (const char* id : {"sort", "group", "open-settings", "theme-menu", "settings-button-dashboard-add"}) {
    SCOPED_TRACE(id);
    QWidget* b = w.find(id);
    ASSERT_TRUE(b);
    if (QWidget* f = w.focus()) f->clearFocus();
    QTest::qWait(30);
    const QImage rest = b->grab().toImage();
    b->setFocus(Qt::MouseFocusReason);
    QTest::qWait(30);
    EXPECT_FALSE(ui::shows_focus_ring(b)) << "a pointer's focus draws nothing";
    b->clearFocus();
    ASSERT_NO_FATAL_FAILURE(w.focus_on(b));
    QTest::qWait(30);
    EXPECT_TRUE(ui::shows_focus_ring(b));
    EXPECT_NE(b->grab().toImage(), rest) << "the focus changed no pixel";
  }
  w.focused_screens("sort", "icon-button-focused");
  w.focused_screens("theme-menu", "theme-entry-focused");
  w.focused_screens("open-settings", "settings-focused");
  w.focused_screens("settings-button-dashboard-add", "dashboard-add-focused");
  // The dialog's own buttons keep their ring.
  ui::update(*w.ws, [&](Workspace& x) { connection::ConnectionForm::open(x, std::nullopt, w.launched.window); });
  w.settle();
  auto* cancel = qobject_cast<components::Button*>(w.find("settings-button-cancel"));
  ASSERT_TRUE(cancel);
  ASSERT_NO_FATAL_FAILURE(w.focus_on(cancel));
  QTest::qWait(30);
  cancel->grab();
  EXPECT_TRUE(cancel->painted_focus());
  EXPECT_FALSE(ui::shows_focus_ring(cancel)) << "no second ring over the button's own";
  w.focused_screens("settings-button-cancel", "dialog-button-focused");
}

// One connection: the sort menu, the provider picker over the dialog and
// the browser's context menu, each worked by the keyboard alone.
TEST(KeyboardModalXvfb, PopupsWorkedByTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(start_bus());
  test::save_moto_profiles(1);
  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());
  w.settle();
  ASSERT_EQ(w.ws->state.sort, state::SortMode::Manual);

  // 排序: Return opens it with no row marked; Down, Down and Return choose
  // 名称, and the focus is back on 排序.
  QWidget* sort = w.find("sort");
  ASSERT_NO_FATAL_FAILURE(w.focus_on(sort));
  w.key(Qt::Key_Return);
  ASSERT_TRUE(w.ws->popup);
  QTest::qWait(30);
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.focus(), w.find("popup:0"));
  w.key(Qt::Key_Down);
  ASSERT_EQ(w.focus(), w.find("popup:1"));
  EXPECT_TRUE(Window::focused_on_bus().contains("名称"));
  w.key(Qt::Key_Return);
  EXPECT_FALSE(w.ws->popup);
  EXPECT_EQ(w.ws->state.sort, state::SortMode::Name);
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("sort")) << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");

  // Up from the top wraps to the last row, Home and End go to the ends,
  // Space chooses; Escape closes with nothing chosen.
  ASSERT_NO_FATAL_FAILURE(w.focus_on(w.find("sort")));
  w.key(Qt::Key_Return);
  ASSERT_TRUE(w.ws->popup);
  w.key(Qt::Key_Up);
  EXPECT_EQ(w.focus(), w.find("popup:3"));
  w.key(Qt::Key_Home);
  EXPECT_EQ(w.focus(), w.find("popup:0"));
  w.key(Qt::Key_Up);
  EXPECT_EQ(w.focus(), w.find("popup:3"));
  w.key(Qt::Key_End);
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.focus(), w.find("popup:0"));
  // Tab too stays in the menu.
  for (int i = 0; i < 6; ++i) {
    w.key(Qt::Key_Tab);
    EXPECT_TRUE(w.find("popup-layer")->isAncestorOf(w.focus()));
  }
  w.key(Qt::Key_Escape);
  EXPECT_FALSE(w.ws->popup);
  EXPECT_EQ(w.ws->state.sort, state::SortMode::Name);
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("sort"));
  ASSERT_NO_FATAL_FAILURE(w.focus_on(w.find("sort")));
  w.key(Qt::Key_Space);
  ASSERT_TRUE(w.ws->popup);
  w.key(Qt::Key_End);
  w.key(Qt::Key_Space);
  EXPECT_EQ(w.ws->state.sort, state::SortMode::Usage);
  // A row focused from the keyboard, in both palettes (a palette builds
  // the menu afresh, with no row focused).
  for (bool light : {false, true}) {
    w.ws->state.light_theme = light;
    w.settle();
    ASSERT_NO_FATAL_FAILURE(w.focus_on(w.find("sort")));
    w.key(Qt::Key_Return);
    ASSERT_TRUE(w.ws->popup);
    w.key(Qt::Key_Down);
    w.key(Qt::Key_Down);
    test::save_screen(w.launched.window, w.screens_view, std::string("sort-menu-row") + (light ? "-light" : "-dark"));
    w.key(Qt::Key_Escape);
  }
  w.ws->state.light_theme = false;
  w.settle();

  // The provider picker over the dialog: the popup's rows, then back on
  // the picker, still inside the dialog.
  ASSERT_NO_FATAL_FAILURE(w.focus_on(w.find("sort")));
  ui::update(*w.ws, [&](Workspace& x) { connection::ConnectionForm::open(x, std::nullopt, w.launched.window); });
  w.settle();
  QWidget* dialog = w.find("connection-overlay");
  ASSERT_TRUE(dialog);
  QWidget* picker = w.find("settings-picker-connection-provider");
  ASSERT_NO_FATAL_FAILURE(w.focus_on(picker));
  w.key(Qt::Key_Return);
  ASSERT_TRUE(w.ws->popup);
  ASSERT_EQ(w.ws->popup->request.kind, 6);
  w.key(Qt::Key_Down);
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.focus(), w.find("popup:1"));
  w.key(Qt::Key_Return);
  EXPECT_FALSE(w.ws->popup);
  ASSERT_TRUE(w.ws->dialog);
  EXPECT_TRUE(w.ws->dialog->provider.has_value());
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("settings-picker-connection-provider"));
  EXPECT_TRUE(dialog->isAncestorOf(w.focus()));
  // Escape in the picker's popup closes the popup alone.
  w.key(Qt::Key_Return);
  ASSERT_TRUE(w.ws->popup);
  w.key(Qt::Key_Escape);
  EXPECT_FALSE(w.ws->popup);
  EXPECT_TRUE(w.ws->dialog);
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("settings-picker-connection-provider"));
  // The workspace's own keys act on nothing behind the dialog: Down would
  // open the next connection, Ctrl+B fold the sidebar.
  w.key(Qt::Key_Down);
  w.key(Qt::Key_B, Qt::ControlModifier);
  EXPECT_FALSE(w.ws->selection);
  EXPECT_FALSE(w.ws->state.collapsed);
  EXPECT_TRUE(dialog->isAncestorOf(w.focus()));
  w.key(Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->dialog; }, 2000));
  QTest::qWait(50);
  EXPECT_EQ(w.focus(), w.find("sort")) << "the control that had the focus when the dialog opened";

  // The browser's context menu, opened from its keys on the listing.
  ui::update(*w.ws, [&](Workspace& x) { x.select_connection(0, w.launched.window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->browsers.empty(); }, 20000));
  w.settle(std::chrono::milliseconds(300));
  w.ws->browsers.back().browser->focus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.focus() != nullptr; }, 2000));
  QWidget* list = w.focus();
  w.key(Qt::Key_F10, Qt::ShiftModifier);
  QWidget* menu = w.find("browser-menu");
  ASSERT_TRUE(menu && menu->isVisible()) << list->objectName().toStdString();
  w.key(Qt::Key_Down);
  EXPECT_EQ(w.focus(), w.find("browser-menu:0"));
  w.key(Qt::Key_End);
  QWidget* last = w.focus();
  ASSERT_TRUE(last && menu->isAncestorOf(last));
  EXPECT_TRUE(last->objectName().startsWith("browser-menu:"));
  w.key(Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_FALSE(w.find("browser-menu"));
  EXPECT_EQ(w.focus(), list) << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");
  for (bool light : {false, true}) {
    w.ws->state.light_theme = light;
    w.settle();
    ASSERT_NO_FATAL_FAILURE(w.focus_on(list));
    w.key(Qt::Key_F10, Qt::ShiftModifier);
    w.key(Qt::Key_Down);
    ASSERT_TRUE(w.find("browser-menu:0") && w.find("browser-menu:0")->hasFocus());
    test::save_screen(w.launched.window, w.screens_view, std::string("browser-menu-row") + (light ? "-light" : "-dark"));
    w.key(Qt::Key_Escape);
  }
  w.ws->state.light_theme = false;
  w.settle();
  // Return on 新建文件夹: the name editor opens and keeps the focus the
  // menu handed it.
  ASSERT_NO_FATAL_FAILURE(w.focus_on(list));
  w.key(Qt::Key_F10, Qt::ShiftModifier);
  w.key(Qt::Key_Down);
  ASSERT_EQ(w.find("browser-menu:0")->accessibleName(), "新建文件夹");
  w.key(Qt::Key_Return);
  QTest::qWait(50);
  EXPECT_FALSE(w.find("browser-menu"));
  ASSERT_TRUE(w.find("name-editor-layer"));
  EXPECT_EQ(w.focus(), w.find("name-box")) << (w.focus() ? w.focus()->objectName().toStdString() : "nothing");
}

}  // namespace
}  // namespace orvo
