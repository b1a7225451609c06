// The sidebar in the real main window on a real X server: saved connections
// to moto buckets (keys in the Secret Service) beside two of other services,
// favourites in favorites.json, driven with real clicks, keys and pointer
// moves; one whose endpoint refuses shows why on its page. Screens in both palettes go to build/ui-screens/sidebar/ for a
// person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "components/tooltip.h"
#include "db/open.h"
#include "main/launch.h"
#include "paths/paths.h"
#include "persistence/writer.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "sidebar/view.h"
#include "support/qt_app.h"
#include "support/launched_window.h"
#include "support/test_env.h"
#include "text_input/text_input_view.h"
#include "shell/view.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"
#include "support/build_tree.h"

namespace orvo::sidebar {
namespace {

using namespace std::chrono_literals;

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("sidebar") {}

  QWidget* sidebar() const { return find("sidebar"); }
  QString row(std::size_t p) const { return QString("connection-%1").arg(ws->state.connections[p].id); }
  // Near the left edge: a row's middle holds its labels, not its buttons.
  void press(QWidget* w) {
    ASSERT_TRUE(w);
    click(w, Qt::LeftButton, QPoint(std::min(6, w->width() / 2), w->height() / 2));
    QTest::qWait(10);
  }
  void pick(int item) {
    ASSERT_TRUE(ws->popup);
    press(view->findChild<QWidget*>(QString("popup:%1").arg(item)));
    EXPECT_FALSE(ws->popup);
  }
  // The sidebar alone, in both palettes.
  void sidebar_screens(const std::string& name) {
    const bool was = ws->state.light_theme;
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle(std::chrono::milliseconds(60));
      test::save_screen(sidebar(), screens_view, name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = was;
    settle(std::chrono::milliseconds(60));
  }
};

TEST(SidebarXvfb, FilterMenusRowsFavouritesAndTheCollapsedForm) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  auto list = test::save_moto_profiles(3, "moto");
  profiles::Profile aws;
  aws.name = "archive";
  aws.endpoint = "https://s3.amazonaws.com";
  aws.bucket = "cold-storage";
  profiles::Profile r2;
  r2.name = "assets";
  r2.endpoint = "https://account.r2.cloudflarestorage.com";
  r2.bucket = "site";
  r2.root = "public";
  // Nothing listens on port 9: opening it is refused at once.
  profiles::Profile refused = list[0];
  refused.name = "华东二区每日备份归档存储，一个不应被截断的很长的连接名称";
  refused.endpoint = "http://127.0.0.1:9";
  list.push_back(aws);
  list.push_back(r2);
  list.push_back(refused);
  ASSERT_TRUE(profiles::save_profiles(list));
  const std::string ns1 = profiles::storage_identity(list[1]);
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"),
                                     favorites::to_json({{ns1, "photos/2024/", true}, {ns1, "docs/a.txt", false}})));
  db::spawn_open();

  Window w;
  w.launch();
  w.settle();
  ASSERT_TRUE(w.sidebar());
  ASSERT_TRUE(w.find("favorite-1"));

  // A typed filter narrows the rows; Escape empties it.
  auto* filter = w.find("sidebar-filter")->findChild<text_input::TextInputView*>();
  ASSERT_TRUE(filter);
  w.press(filter);
  QTest::keyClicks(filter, "MOTO");
  QTest::qWait(60);
  EXPECT_EQ(w.ws->sidebar.filter_text, "MOTO");
  EXPECT_TRUE(w.find(w.row(0)));
  EXPECT_FALSE(w.find(w.row(3)));
  w.sidebar_screens("filter-typed");
  QTest::keyClick(filter, Qt::Key_Escape);
  QTest::qWait(60);
  EXPECT_EQ(w.ws->sidebar.filter_text, "");
  EXPECT_TRUE(w.find(w.row(3)));

  // Sort by name, group by provider, the light palette: each picked in its popup.
  w.press(w.find("sort"));
  w.pick(1);
  EXPECT_EQ(w.ws->state.sort, state::SortMode::Name);
  w.press(w.find("group"));
  w.pick(0);
  EXPECT_TRUE(w.ws->state.grouped);
  w.press(w.find("theme-menu"));
  w.pick(1);
  EXPECT_TRUE(w.ws->state.light_theme);
  w.press(w.find("theme-menu"));
  w.pick(0);
  EXPECT_FALSE(w.ws->state.light_theme);
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_TRUE(test::read_state_file().grouped);

  const auto id = [&](std::size_t p) { return w.ws->state.connections[p].id; };

  // A connection that fails to open says why on its own page, in Chinese
  // and whole; a later status line does not take it away.
  w.press(w.find(w.row(5)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->opening.connect_errors.contains(id(5)); }, 30000));
  w.settle();
  auto* page = w.find<QLabel>("placeholder-text");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->isVisible());
  const QString reason = QString::fromStdString("连接“" + refused.name + "”失败：无法连接到服务器（连接被拒绝）");
  EXPECT_EQ(page->text(), reason);
  EXPECT_GE(page->height(), page->heightForWidth(page->width()));
  EXPECT_LE(page->width(), w.find("placeholder")->width());
  ui::update(*w.ws, [](workspace_model::Workspace& ws) { ws.set_status("连接已保存"); });
  w.settle();
  EXPECT_EQ(page->text(), reason);
  w.screens("connection-error");
  w.ws->selection.reset();
  w.settle();

  // The three marks: one being opened, one that failed, one open.
  w.ws->opening.connect_errors[id(3)] = "connection refused";
  w.ws->browsers.push_back({id(2), nullptr});
  w.hold_connects();
  w.press(w.find(w.row(0)));
  EXPECT_EQ(w.ws->selection, id(0));
  EXPECT_EQ(w.ws->opening.connecting, id(0));  // the placeholder shows until a browser comes
  w.sidebar_screens("expanded-marks-grouped");

  // Hovering a row shows "⋯"; a click there opens the connection menu.
  QWidget* row1 = w.find(w.row(1));
  auto* more = w.find<QLabel>(QString("connection-menu:%1").arg(id(1)));
  ASSERT_TRUE(row1 && more);
  QTest::mouseMove(row1, QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return more->palette().color(QPalette::WindowText).alpha() > 0; }, 2000));
  w.sidebar_screens("hovered-row");
  // The palettes made the row's children again.
  more = w.find<QLabel>(QString("connection-menu:%1").arg(id(1)));
  ASSERT_TRUE(more);
  w.press(more);
  ASSERT_TRUE(w.ws->popup);
  EXPECT_EQ(w.ws->popup->request.connection_id, id(1));
  EXPECT_EQ(w.ws->selection, id(0));
  w.ws->popup.reset();
  w.settle();

  // A favourite's remove button.
  w.press(w.find("remove-favorite-0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->favorites.size() == 1; }, 10000));
  EXPECT_EQ(favorites::load()->front().path, "docs/a.txt");

  // Collapsed, with an entry's tooltip; then expanded again.
  w.press(w.find("sidebar-toggle"));
  EXPECT_TRUE(w.ws->state.collapsed);
  QTest::qWait(400);
  EXPECT_EQ(w.sidebar()->width(), 44);
  QWidget* dashboard = w.find("dashboard");
  ASSERT_TRUE(dashboard);
  QTest::mouseMove(dashboard, QPoint(10, 10));
  QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), dashboard->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(dashboard, &help);
  QTest::qWait(100);
  auto* tip = w.launched.window->findChild<components::Tooltip*>();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text(), QString::fromUtf8("仪表盘"));
  const QRect area = w.launched.window->frameGeometry();
  w.launched.window->screen()->grabWindow(0, area.x(), area.y(), 420, 360).save(
      QString::fromStdString((orvo::test::binary_dir() / "ui-screens" / "sidebar" /
                              "collapsed-tooltip.png")
                                 .string()));
  w.sidebar_screens("collapsed");
  w.press(w.find("sidebar-toggle"));
  QTest::qWait(400);
  EXPECT_EQ(w.sidebar()->width(), 270);
  w.ws->selection.reset();
  w.ws->opening.connecting.reset();
  w.settle();
  w.screens("window-with-dashboard");

  EXPECT_EQ(w.close_and_run(), 0);
}

}  // namespace
}  // namespace orvo::sidebar
