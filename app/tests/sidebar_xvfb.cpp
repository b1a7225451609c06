// The sidebar in the real main window on a real X server: saved connections
// to moto buckets (keys in the Secret Service) beside two of other services,
// favourites in favorites.json, driven with real clicks, keys and pointer
// moves. Screens in both palettes go to build/ui-screens/sidebar/ for a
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
#include "support/shell_window.h"
#include "support/test_env.h"
#include "text_input/text_input_view.h"
#include "workspace/view.h"
#include "workspace/workspace.h"

namespace orvo::sidebar {
namespace {

using namespace std::chrono_literals;

struct Window {
  main::Launched launched;
  ui::Handle<workspace::Workspace> ws;
  workspace::WorkspaceView* view = nullptr;

  template <class T = QWidget>
  T* find(const QString& id) const {
    return view->findChild<T*>(id);
  }
  QWidget* sidebar() const { return find("sidebar"); }
  QString row(std::size_t p) const { return QString("connection-%1").arg(ws->state.connections[p].id); }
  void settle() {
    ui::update(*ws, [](workspace::Workspace& w) { w.notify(); });
    QTest::qWait(60);
  }
  void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, button, {}, QPoint(std::min(6, w->width() / 2), w->height() / 2));
    QTest::qWait(40);
  }
  void pick(int item) {
    ASSERT_TRUE(ws->popup);
    click(view->findChild<QWidget*>(QString("popup:%1").arg(item)));
    EXPECT_FALSE(ws->popup);
  }
  // The sidebar alone and the whole window, in both palettes.
  void screens(const std::string& name, bool window = false) {
    const bool was = ws->state.light_theme;
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle();
      test::save_screen(window ? launched.window.data() : sidebar(), "sidebar", name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = was;
    settle();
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
  list.push_back(aws);
  list.push_back(r2);
  ASSERT_TRUE(profiles::save_profiles(list));
  const std::string ns1 = profiles::storage_identity(list[1]);
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"),
                                     favorites::to_json({{ns1, "photos/2024/", true}, {ns1, "docs/a.txt", false}})));
  db::spawn_open();

  Window w;
  w.launched = main::launch();
  ASSERT_FALSE(w.launched.error);
  w.view = w.launched.window->content();
  w.ws = w.view->workspace();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->loading; }, 20000));
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.launched.window));
  w.settle();
  ASSERT_TRUE(w.sidebar());
  ASSERT_TRUE(w.find("favorite-1"));

  // A typed filter narrows the rows; Escape empties it.
  auto* filter = w.find("sidebar-filter")->findChild<text_input::TextInputView*>();
  ASSERT_TRUE(filter);
  w.click(filter);
  QTest::keyClicks(filter, "MOTO");
  QTest::qWait(60);
  EXPECT_EQ(w.ws->filter_text, "MOTO");
  EXPECT_TRUE(w.find(w.row(0)));
  EXPECT_FALSE(w.find(w.row(3)));
  w.screens("filter-typed");
  QTest::keyClick(filter, Qt::Key_Escape);
  QTest::qWait(60);
  EXPECT_EQ(w.ws->filter_text, "");
  EXPECT_TRUE(w.find(w.row(3)));

  // Sort by name, group by provider, the light palette: each picked in its popup.
  w.click(w.find("sort"));
  w.pick(1);
  EXPECT_EQ(w.ws->state.sort, state::SortMode::Name);
  w.click(w.find("group"));
  w.pick(0);
  EXPECT_TRUE(w.ws->state.grouped);
  w.click(w.find("theme-menu"));
  w.pick(1);
  EXPECT_TRUE(w.ws->state.light_theme);
  w.click(w.find("theme-menu"));
  w.pick(0);
  EXPECT_FALSE(w.ws->state.light_theme);
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_TRUE(test::read_state_file().grouped);

  // The three marks: one being opened, one that failed, one open.
  const auto id = [&](std::size_t p) { return w.ws->state.connections[p].id; };
  w.ws->connect_errors[id(3)] = "connection refused";
  w.ws->browsers.push_back({id(2), nullptr});
  w.click(w.find(w.row(0)));
  EXPECT_EQ(w.ws->selection, id(0));
  EXPECT_EQ(w.ws->connecting, id(0));  // the placeholder shows until a browser comes
  w.screens("expanded-marks-grouped");

  // Hovering a row shows "⋯"; a click there opens the connection menu.
  QWidget* row1 = w.find(w.row(1));
  auto* more = w.find<QLabel>(QString("connection-menu:%1").arg(id(1)));
  ASSERT_TRUE(row1 && more);
  QTest::mouseMove(row1, QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return more->palette().color(QPalette::WindowText).alpha() > 0; }, 2000));
  w.screens("hovered-row");
  // The palettes made the row's children again.
  more = w.find<QLabel>(QString("connection-menu:%1").arg(id(1)));
  ASSERT_TRUE(more);
  w.click(more);
  ASSERT_TRUE(w.ws->popup);
  EXPECT_EQ(w.ws->popup->request.connection_id, id(1));
  EXPECT_EQ(w.ws->selection, id(0));
  w.ws->popup.reset();
  w.settle();

  // A favourite's remove button.
  w.click(w.find("remove-favorite-0"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.ws->favorites.size() == 1; }, 10000));
  EXPECT_EQ(favorites::load()->front().path, "docs/a.txt");

  // Collapsed, with an entry's tooltip; then expanded again.
  w.click(w.find("sidebar-toggle"));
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
      QString::fromStdString((std::filesystem::path(ORVO_BINARY_DIR) / "ui-screens" / "sidebar" /
                              "collapsed-tooltip.png")
                                 .string()));
  w.screens("collapsed");
  w.click(w.find("sidebar-toggle"));
  QTest::qWait(400);
  EXPECT_EQ(w.sidebar()->width(), 270);
  w.ws->selection.reset();
  w.ws->connecting.reset();
  w.settle();
  w.screens("window-with-dashboard", true);

  workspace::view_pieces() = {};
  QTimer::singleShot(0, [&] {
    if (auto* close = w.find("caption-close")) w.click(close);
  });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(10s);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace orvo::sidebar
