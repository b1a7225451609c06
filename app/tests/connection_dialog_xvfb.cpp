// The connection dialog in the real main window on a real X server: typed
// into, its provider picked, switch and reveal button flipped, a test run
// against a moto bucket, saved and connected, a second one closed with
// Escape. The footer's disabled buttons and the switch are read back over
// the accessibility bus. Screens of each state in both palettes go to
// build/ui-screens/connection-dialog/ for a person to look at.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <QLabel>
#include "connection_view/atspi_probe.h"
#include "connection/form.h"
#include "connection/save.h"
#include "platform/files.h"
#include "db/open.h"
#include "menus/connection_menu.h"
#include "persistence/writer.h"
#include "profiles/profiles.h"
#include "support/launched_window.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::connection_view {
namespace {

using connection::ConnectionField;
using workspace_model::Workspace;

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
    auto* n = find<QLabel>("connection-note");
    return n ? n->text().toStdString() : "<missing>";
  }
};

// The footer's buttons and the switch as a screen reader finds them.
std::map<std::string, test::AtspiNode> announced() {
  std::string why;
  auto nodes = test::atspi_nodes({"取消", "测试连接", "保存", "保存并连接", "虚拟主机风格"}, why);
  EXPECT_EQ(why, "");
  EXPECT_EQ(nodes.size(), 5u);
  return nodes;
}

// Usable: announced enabled with its press; else disabled with none.
void expect_usable(const std::map<std::string, test::AtspiNode>& nodes, const std::string& name, bool usable) {
  SCOPED_TRACE(name);
  const auto it = nodes.find(name);
  ASSERT_NE(it, nodes.end());
  EXPECT_EQ(it->second.role, "push button");
  EXPECT_EQ(it->second.has("enabled"), usable);
  EXPECT_EQ(it->second.has("sensitive"), usable);
  EXPECT_EQ(it->second.actions.count("Press"), usable ? 1u : 0u);
}

bool switch_checked(const std::map<std::string, test::AtspiNode>& nodes) {
  const auto it = nodes.find("虚拟主机风格");
  EXPECT_NE(it, nodes.end());
  if (it == nodes.end()) return false;
  EXPECT_EQ(it->second.role, "check box");
  EXPECT_TRUE(it->second.has("enabled"));
  EXPECT_TRUE(it->second.actions.count("Toggle"));
  return it->second.has("checked");
}

TEST(ConnectionDialogXvfb, AddTestSaveAndConnect) {
  ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const std::string why = test::start_accessibility_bus();
  ASSERT_EQ(why, "");
  const auto saved = test::save_moto_profiles(2, "bucket");
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.launch());

  // A new connection (the sidebar's add button belongs to the sidebar).
  ui::update(*w.ws, [&](Workspace& ws) { connection::ConnectionForm::open(ws, std::nullopt, w.launched.window); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.find("connection-dialog") && w.find("connection-dialog")->isVisible(); }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == w.find("connection-0-input"); }));
  w.screens("new");

  // At the default window size every field, the keys too, shows without
  // scrolling.
  EXPECT_EQ(w.launched.window->size(), QSize(1180, 760));
  auto* body = w.find<QScrollArea>("connection-body");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->verticalScrollBar()->maximum(), 0);
  for (const char* id : {"connection-4-input", "connection-5-input", "connection-reveal"}) {
    QWidget* field = w.find(id);
    ASSERT_TRUE(field) << id;
    const QRect in_view(field->mapTo(body->viewport(), QPoint()), field->size());
    EXPECT_TRUE(body->viewport()->rect().contains(in_view)) << id;
  }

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
  EXPECT_TRUE(switch_checked(announced()));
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
  EXPECT_FALSE(switch_checked(announced()));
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
  {
    const auto nodes = announced();
    expect_usable(nodes, "测试连接", false);
    for (const char* other : {"取消", "保存", "保存并连接"}) expect_usable(nodes, other, true);
  }
  w.ws->dialog->testing = false;
  w.ws->dialog->message = "可以连接，尚未保存";
  w.ws->saving = true;
  w.screens("saving");
  {
    const auto nodes = announced();
    expect_usable(nodes, "测试连接", true);
    for (const char* other : {"取消", "保存", "保存并连接"}) expect_usable(nodes, other, false);
  }
  w.ws->saving = false;
  // A failed save's note, whole over several lines.
  w.ws->dialog->message = connection::save_failure_text(
      CoreError("x").with_detail(platform::OsErrno{EISDIR}).context("writing profiles"));
  w.screens("save-failed");
  w.ws->dialog->message = "可以连接，尚未保存";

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
    menus::picker_options(ws, workspace_model::PopupRequest{5, 0, ws.state.connections[0].id}, 300, 200);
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
