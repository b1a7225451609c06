// The workspace in the real main window on a real X server: saved connections
// to moto buckets with their keys in the Secret Service, a real database,
// driven with real clicks and keys. The dashboard's tabs and body belong to
// another module; labelled stand-ins take their slots. Screens of each state
// in both palettes go to build/ui-screens/workspace/ for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QTest>

#include "components/icon_widgets.h"
#include "db/open.h"
#include "main/launch.h"
#include "menus/connection_menu.h"
#include "persistence/writer.h"
#include "profiles/profile.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "titlebar/caption_buttons.h"
#include "shell/view.h"
#include "workspace_model/dashboard_model.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model the shell draws
namespace {

using namespace std::chrono_literals;

// A dashboard tab stand-in: a click picks its tab as the dashboard's does.
class Tab : public QLabel {
 public:
  Tab(ui::WeakHandle<Workspace> ws, std::optional<std::size_t> profile)
      : QLabel(profile ? QString("tab %1").arg(*profile + 1) : QString("总览")), ws_(std::move(ws)), profile_(profile) {
    setObjectName(profile ? QString("tab:%1").arg(*profile) : QString("tab:overview"));
    setFixedWidth(110);
    setAlignment(Qt::AlignCenter);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    ws_.update([&](Workspace& w) {
      w.dashboard->key = profile_ ? std::optional(profiles::storage_identity(w.profiles[*profile_])) : std::nullopt;
      w.notify();
    });
  }

 private:
  ui::WeakHandle<Workspace> ws_;
  std::optional<std::size_t> profile_;
};

struct Body : QLabel {
  int presses = 0;
  using QLabel::QLabel;
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    e->accept();
  }
};

struct Window : test::LaunchedWindow {
  QPointer<Body> body;
  Window() : LaunchedWindow("workspace") {}
};

TEST(WorkspaceXvfb, TabsPopupsSidebarCaptionsAndContent) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto saved = test::save_moto_profiles(5, "bucket");
  db::spawn_open();

  Window w;
  auto& pieces = view_pieces();
  pieces.dashboard_tab = [](Workspace& ws, std::optional<std::size_t> p, QWidget* current) -> QWidget* {
    return current ? current : new Tab(ui::WeakHandle<Workspace>(ws.shared_from_this()), p);
  };
  pieces.dashboard_body = [&w](Workspace&, QWidget* current) -> QWidget* {
    if (current) return current;
    w.body = new Body("dashboard");
    w.body->setObjectName("dash-body");
    w.body->setAlignment(Qt::AlignCenter);
    return w.body;
  };
  ASSERT_NO_FATAL_FAILURE(w.launch());
  ASSERT_EQ(w.ws->profiles.size(), 5u);
  EXPECT_TRUE(w.launched.window->windowFlags() & Qt::FramelessWindowHint);
  w.settle();

  // The full strip at 1180 px; a click on a tab picks it.
  auto shown = [&](const char* id) {
    auto* x = w.find(id);
    return x && x->isVisible();
  };
  EXPECT_TRUE(shown("tab:4"));
  EXPECT_FALSE(shown("dashboard-overflow"));
  w.click(w.find("tab:1"));
  EXPECT_EQ(w.ws->dashboard->key, profiles::storage_identity(w.ws->profiles[1]));
  EXPECT_EQ(w.find<QLabel>("status-text")->text(), "尚未索引");

  // Narrower: the overflow button, and its list of every connection.
  w.launched.window->resize(900, 760);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view->width() == 900; }, 5000)) << w.view->width();
  QTest::qWait(50);
  EXPECT_TRUE(shown("dashboard-overflow"));
  EXPECT_FALSE(shown("tab:4"));
  w.screens("dashboard-tabs-overflow");
  w.click(w.find("dashboard-overflow"));
  ASSERT_TRUE(w.ws->popup);
  EXPECT_EQ(w.ws->popup->items.size(), 6u);
  auto* item = w.view->findChild<QWidget*>("popup:5");
  ASSERT_TRUE(item);
  w.click(item);
  EXPECT_FALSE(w.ws->popup);
  EXPECT_EQ(w.ws->dashboard->key, profiles::storage_identity(w.ws->profiles[4]));
  EXPECT_TRUE(shown("tab:4"));  // the picked tab takes the last place

  // A sort popup: presses outside with the right button keep it, with the
  // left close it; neither reaches the dashboard under it.
  ui::update(*w.ws, [](Workspace& ws) { menus::picker_options(ws, workspace_model::PopupRequest{0, 0, 0}, 300, 120); });
  QTest::qWait(50);
  ASSERT_TRUE(shown("popup-layer"));
  w.screens("sort-popup");
  ASSERT_TRUE(w.body);
  const QPoint over_body = w.body->mapTo(w.view, QPoint(w.body->width() / 2, w.body->height() / 2));
  w.click(w.find("popup-layer"), Qt::RightButton, over_body);
  EXPECT_TRUE(w.ws->popup);
  w.click(w.find("popup-layer"), Qt::LeftButton, over_body);
  EXPECT_FALSE(w.ws->popup);
  EXPECT_EQ(w.body->presses, 0);
  // Chosen: "最近使用", saved.
  ui::update(*w.ws, [](Workspace& ws) { menus::picker_options(ws, workspace_model::PopupRequest{0, 0, 0}, 300, 120); });
  QTest::qWait(50);
  w.click(w.view->findChild<QWidget*>("popup:2"));
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_EQ(test::read_state_file().sort, state::SortMode::Recent);
  // Escape closes an open popup through the keymap.
  ui::update(*w.ws, [](Workspace& ws) { menus::picker_options(ws, workspace_model::PopupRequest{2, 0, 0}, 300, 120); });
  QTest::qWait(50);
  w.view->setFocus();
  w.key(Qt::Key_Escape);
  EXPECT_FALSE(w.ws->popup);
  QTest::qWait(50);
  EXPECT_FALSE(shown("popup-layer"));

  // The sidebar toggle: by its button, then by Ctrl+Alt+S.
  w.click(w.find("sidebar-toggle"));
  EXPECT_TRUE(w.ws->state.collapsed);
  QTest::qWait(400);  // the animation's frames
  EXPECT_EQ(w.find("title-bar")->width(), 153);
  EXPECT_EQ(w.find("top-bar")->layout()->contentsMargins().left(), 12 + 109);
  w.screens("sidebar-collapsed");
  w.view->setFocus();
  w.key(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(w.ws->state.collapsed);
  QTest::qWait(400);
  EXPECT_EQ(w.find("title-bar")->width(), 270);
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_FALSE(test::read_state_file().collapsed);

  // Maximise and restore through the caption buttons.
  auto* max = w.find<titlebar::CaptionButton>("caption-max");
  w.click(max);
  EXPECT_TRUE(w.launched.window->isMaximized());
  QTest::qWait(100);
  EXPECT_TRUE(max->shows_restore());
  EXPECT_FALSE(shown("resize-left"));  // no resize edges on a maximised window
  w.screens("caption-buttons-maximized");
  w.click(max);
  EXPECT_FALSE(w.launched.window->isMaximized());
  QTest::qWait(100);
  EXPECT_FALSE(max->shows_restore());
  EXPECT_TRUE(shown("resize-left") && shown("resize-bottom-right"));

  // Selecting a connection shows the placeholder while it connects.
  // (sort by last use: the order before the selection stamps it)
  const auto rows = state::visible_connections(w.ws->state, w.ws->profiles, "", w.ws->usage);
  ASSERT_GE(rows.size(), 2u);
  w.view->setFocus();
  w.hold_connects();
  w.key(Qt::Key_3, Qt::ControlModifier);
  EXPECT_EQ(w.ws->selection, w.ws->state.connections[rows[1]].id);
  QTest::qWait(50);
  EXPECT_TRUE(shown("placeholder"));
  EXPECT_EQ(w.find<QLabel>("placeholder-text")->text(), "正在连接…");
  EXPECT_EQ(w.find<QLabel>("content-title")->text().toStdString(), profiles::display_name(w.ws->profiles[rows[1]]));
  w.screens("connecting-placeholder");

  // The migration page's top bar (its body comes with its own module).
  w.ws->show_migrations = true;
  w.ws->selection.reset();
  w.settle();
  EXPECT_EQ(w.find<QLabel>("content-title")->text(), "迁移任务");
  EXPECT_TRUE(shown("content-drag"));
  w.screens("migration-top-bar");

  EXPECT_EQ(w.close_and_run(), 0);
}

}  // namespace
}  // namespace orvo::shell
