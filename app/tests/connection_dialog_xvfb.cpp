// The connection dialog in the real main window on a real X server: typed
// into, its provider picked, switch and reveal button flipped, a test run
// against a moto bucket, saved and connected, a second one closed with
// Escape. Screens of each state in both palettes go to
// build/ui-screens/connection-dialog/ for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include "components/fitted_label.h"
#include "connection/form.h"
#include "db/open.h"
#include "menus/connection_menu.h"
#include "persistence/writer.h"
#include "profiles/profiles.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "workspace/view.h"
#include "workspace/workspace.h"

namespace orvo::connection_view {
namespace {

using connection::ConnectionField;
using workspace::Workspace;

struct Window : test::LaunchedWindow {
  Window() : LaunchedWindow("connection-dialog") {}

  // Brings `id` into the dialog body's view and clicks it.
  void click(const QString& id) {
    QWidget* w = find(id);
    ASSERT_TRUE(w) << id.toStdString();
    ASSERT_TRUE(w->isVisible()) << id.toStdString();
    if (auto* body = find<QScrollArea>("connection-body"); body && body->isAncestorOf(w)) body->ensureWidgetVisible(w);
    LaunchedWindow::click(w);
    QTest::qWait(10);
  }
  // Clicks into the input of field `i` and types `text` with real keys.
  void type(int i, const QString& text) {
    click(QString("connection-%1-input").arg(i));
    QWidget* input = find(QString("connection-%1-input").arg(i));
    ASSERT_TRUE(input->hasFocus());
    QTest::keyClicks(input, text);
    QTest::qWait(30);
  }
  std::string text(ConnectionField f) const { return ws->dialog->input(f).text(); }
  std::string note() const {
    auto* n = find<components::FittedLabel>("connection-note");
    return n ? n->text()->text() : "<missing>";
  }
};

TEST(ConnectionDialogXvfb, AddTestSaveAndConnect) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto saved = test::save_moto_profiles(2, "bucket");
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());

  // A new connection (the sidebar's add button belongs to the sidebar).
  ui::update(*w.ws, [&](Workspace& ws) { connection::ConnectionForm::open(ws, std::nullopt, w.launched.window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.find("connection-dialog") && w.find("connection-dialog")->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.find("connection-0-input"); }));
  w.screens("new");

  // The provider: "腾讯云 COS" fills the endpoint and region and turns the
  // switch on; "自定义" keeps them.
  w.click("settings-picker-connection-provider");
  ASSERT_TRUE(w.ws->popup);
  // All 22 within the window.
  QWidget* last = w.find("popup:21");
  ASSERT_TRUE(last);
  EXPECT_TRUE(w.view->rect().contains(QRect(last->mapTo(w.view, QPoint()), last->size())));
  w.screens("provider-popup");
  w.click("popup:5");
  EXPECT_EQ(w.ws->dialog->provider, "tencent");
  EXPECT_EQ(w.text(ConnectionField::Region), "ap-guangzhou");
  EXPECT_TRUE(w.ws->dialog->virtual_host_style);
  EXPECT_EQ(w.find("settings-picker-connection-provider")->accessibleName(), "腾讯云 COS");
  w.click("settings-picker-connection-provider");
  w.click("popup:0");
  EXPECT_FALSE(w.ws->dialog->provider);
  EXPECT_EQ(w.text(ConnectionField::Region), "ap-guangzhou");

  // Typed with real keys; the preset's values replaced by hand.
  const auto& m = test::moto();
  w.type(0, "moto test");
  for (int i : {1, 2}) {
    w.click(QString("connection-%1-input").arg(i));
    QTest::keyClick(w.find(QString("connection-%1-input").arg(i)), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.find(QString("connection-%1-input").arg(i)), Qt::Key_Backspace);
  }
  w.type(1, QString::fromStdString(m.endpoint));
  w.type(2, QString::fromStdString(m.region));
  const std::string bucket = test::fresh_bucket(m);
  w.type(3, QString::fromStdString(bucket));
  w.type(4, QString::fromStdString(m.access_key));
  w.type(5, QString::fromStdString(m.secret_key));
  EXPECT_EQ(w.text(ConnectionField::Endpoint), m.endpoint);
  EXPECT_EQ(w.text(ConnectionField::Bucket), bucket);
  EXPECT_EQ(w.text(ConnectionField::SecretAccessKey), m.secret_key);

  // The switch off again (moto takes paths), the secret shown then hidden.
  w.click("settings-toggle-virtual-host");
  EXPECT_FALSE(w.ws->dialog->virtual_host_style);
  w.click("connection-reveal");
  EXPECT_FALSE(w.ws->dialog->input(ConnectionField::SecretAccessKey).masked);
  w.screens("secret-revealed");
  w.click("connection-reveal");
  EXPECT_TRUE(w.ws->dialog->input(ConnectionField::SecretAccessKey).masked);

  // The test, until its outcome.
  QWidget* test_button = w.find("settings-button-test");
  QTest::mouseClick(test_button, Qt::LeftButton, {}, test_button->rect().center());
  EXPECT_TRUE(w.ws->dialog->testing);
  EXPECT_EQ(w.ws->dialog->message, "正在测试…");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->dialog->testing; }, 60000));
  EXPECT_EQ(w.note(), "可以连接，尚未保存");
  EXPECT_EQ(profiles::load_profiles(), saved);
  w.ws->dialog->testing = true;
  w.ws->dialog->message = "正在测试…";
  w.screens("testing");
  w.ws->dialog->testing = false;
  w.ws->dialog->message = "可以连接，尚未保存";
  w.ws->saving = true;
  w.screens("saving");
  w.ws->saving = false;

  // Zoom 1.25: the panel is 700 px wide.
  w.ws->zoom = 1.25f;
  w.settle();
  EXPECT_EQ(w.find("connection-dialog")->width(), 700);
  w.screens("zoom-1.25");
  w.ws->zoom = 1.0f;
  w.settle();

  // Saved and connected: appended, selected. The connect itself is held, so
  // the save's own status is what stands.
  w.hold_connects();
  w.click("settings-button-save-connect");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ws->saving && !w.ws->dialog; }, 20000));
  ASSERT_EQ(w.ws->profiles.size(), 3u);
  EXPECT_EQ(w.ws->profiles[2].bucket, bucket);
  EXPECT_EQ(w.ws->selection, w.ws->state.connections[2].id);
  EXPECT_EQ(*w.ws->status, "连接已保存");
  EXPECT_EQ(profiles::load_profiles(), w.ws->profiles);
  w.settle();
  EXPECT_FALSE(w.find("connection-dialog"));

  // Editing through the connection menu: both marks and the note.
  ui::update(*w.ws, [&](Workspace& ws) {
    menus::picker_options(ws, menus::PopupRequest{5, 0, ws.state.connections[0].id}, 300, 200);
  });
  QTest::qWait(50);
  w.click("popup:1");
  ASSERT_TRUE(w.ws->dialog);
  EXPECT_TRUE(w.ws->dialog->editing);
  w.settle();
  w.click("connection-1-input");
  QTest::keyClick(w.find("connection-1-input"), Qt::Key_End);
  QTest::keyClicks(w.find("connection-1-input"), "/<PATH>");
  w.click("connection-3-input");
  QTest::keyClick(w.find("connection-3-input"), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.find("connection-3-input"), Qt::Key_Backspace);
  w.click("settings-button-save");
  EXPECT_FALSE(w.ws->saving);
  EXPECT_EQ(w.note(), "请先修正标出的字段");
  ASSERT_EQ(w.ws->dialog->errors.size(), 2u);
  w.screens("editing-marks");

  // Escape in an input closes it without saving.
  w.click("connection-2-input");
  QTest::keyClick(w.find("connection-2-input"), Qt::Key_Escape);
  QTest::qWait(50);
  EXPECT_FALSE(w.ws->dialog);
  EXPECT_EQ(profiles::load_profiles(), w.ws->profiles);
  EXPECT_EQ(w.ws->profiles[0], saved[0]);

  EXPECT_EQ(w.close_and_run(), 0);
}

}  // namespace
}  // namespace orvo::connection_view
