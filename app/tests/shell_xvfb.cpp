// The main window on a real X server: the launch with saved connections to
// moto buckets, driven with real key presses; then the real program, found
// among the server's windows by title and size.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include "db/open.h"
#include "framework/keymap.h"
#include "main/launch.h"
#include "persistence/writer.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/test_env.h"
#include "theme/theme.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::main {
namespace {

using namespace std::chrono_literals;

// WCAG's contrast ratio of a colour drawn over an opaque one.
double contrast(QColor a, QColor b) {
  const double t = a.alphaF();
  a = QColor::fromRgbF(static_cast<float>(t * a.redF() + (1 - t) * b.redF()),
                       static_cast<float>(t * a.greenF() + (1 - t) * b.greenF()),
                       static_cast<float>(t * a.blueF() + (1 - t) * b.blueF()));
  auto lum = [](QColor c) {
    auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
  };
  const double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

void key(QWidget* window, Qt::Key k, Qt::KeyboardModifiers mods = {}) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
  QTest::keyClick(target, k, mods);
}

TEST(ShellXvfb, KeysSelectToggleAndCloseTheRealWindow) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto profiles = test::save_moto_profiles(3);
  db::spawn_open();
  ::setenv("TK_UPDATE_DISABLE", "1", 1);  // no update check of its own

  Launched l = launch();
  ASSERT_FALSE(l.error);
  ASSERT_TRUE(l.window);
  auto ws = l.window->content()->workspace();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 20000));
  ASSERT_EQ(ws->profiles.size(), 3u);
  ASSERT_TRUE(QTest::qWaitForWindowActive(l.window));
  EXPECT_EQ(l.window->size(), QSize(1180, 760));

  // secondary-2 opens the first connection, down the next one.
  key(l.window, Qt::Key_2, Qt::ControlModifier);
  EXPECT_EQ(ws->selection, ws->state.connections[0].id);
  EXPECT_EQ(l.window->windowTitle().toStdString(), profiles[0].name + " — Orvo");
  key(l.window, Qt::Key_Down);
  EXPECT_EQ(ws->selection, ws->state.connections[1].id);
  EXPECT_EQ(l.window->windowTitle().toStdString(), profiles[1].name + " — Orvo");
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  auto saved = test::read_state_file();
  ASSERT_EQ(saved.connections.size(), 3u);
  EXPECT_GT(saved.connections[0].last_used, 0u);
  EXPECT_GT(saved.connections[1].last_used, 0u);
  EXPECT_EQ(saved.connections[2].last_used, 0u);

  // An open connection's mark "·" stands out from the sidebar: as large as
  // the names and in a colour that text may have.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->browsers.empty(); }, 20000));
  QTest::qWait(50);
  QLabel* mark = nullptr;
  for (auto* label : l.window->findChildren<QLabel*>("status")) {
    if (label->text() == "·" && label->isVisible()) mark = label;
  }
  ASSERT_TRUE(mark);
  EXPECT_GE(mark->font().pixelSize(), 18);
  EXPECT_GE(contrast(mark->palette().color(QPalette::WindowText), ws->theme.background.to_qcolor()), 4.5);

  // Both sidebar keys toggle, and the state file follows.
  key(l.window, Qt::Key_B, Qt::ControlModifier);
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_TRUE(test::read_state_file().collapsed);
  key(l.window, Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(persistence::wait_for_queued_saves(5s));
  EXPECT_FALSE(test::read_state_file().collapsed);

  // secondary-1 goes back to the dashboard.
  key(l.window, Qt::Key_1, Qt::ControlModifier);
  EXPECT_FALSE(ws->selection);
  EXPECT_EQ(l.window->windowTitle(), "Orvo");

  // Every Tab stop of the window has a name to be read out: the Tab key
  // goes round them all and back to the first.
  QTest::qWait(100);
  std::vector<QWidget*> stops;
  std::string nameless;
  for (int i = 0; i < 60; ++i) {
    key(l.window, Qt::Key_Tab);
    QTest::qWait(10);
    QWidget* at = QApplication::focusWidget();
    ASSERT_TRUE(at);
    if (!stops.empty() && at == stops.front()) break;
    stops.push_back(at);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(at);
    const QString name = iface ? iface->text(QAccessible::Name) : QString();
    if (name.trimmed().isEmpty()) {
      nameless += at->objectName().toStdString() + " (" + at->metaObject()->className() + ") ";
    }
  }
  EXPECT_GE(stops.size(), 5u);
  EXPECT_EQ(nameless, "") << stops.size() << " stops";

  for (bool light : {false, true}) {
    // The palette as the workspace keeps it, so that every view redraws in
    // it before the grab, not only the window's own paint.
    ws->state.light_theme = light;
    ui::update(*ws, [](workspace_model::Workspace& w) { w.notify(); });
    QTest::qWait(100);
    test::save_screen(l.window, "shell", light ? "main-window-light" : "main-window-dark");
  }

  QTimer::singleShot(0, [&] { l.window->close(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(10s);
  EXPECT_EQ(QApplication::exec(), 0);
}

// The program as a user starts it: a top-level window "Orvo" of 1180 x 760
// that stays until the process is stopped.
TEST(ShellXvfb, TheProgramShowsItsWindow) {
  const std::string home = test::fresh_dir("home").string();
  test::Child child({test::build_file(ORVO_PROGRAM)}, (test::fresh_dir("log") / "orvo.txt").string(),
                    {{"HOME", home},
                     {"XDG_CONFIG_HOME", test::fresh_dir("config").string()},
                     {"XDG_DATA_HOME", test::fresh_dir("data").string()},
                     {"XDG_CACHE_HOME", test::fresh_dir("cache").string()},
                     {"QT_QPA_PLATFORM", "xcb"},
                     {"TK_UPDATE_DISABLE", "1"}});
  bool found = false;
  std::string tree;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!found && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    tree = test::run({"xwininfo", "-root", "-tree"}).out;
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"Orvo\"") != std::string::npos && line.find("1180x760") != std::string::npos) found = true;
    }
  }
  EXPECT_TRUE(found) << tree;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(child.running());
  child.stop();
}

}  // namespace
}  // namespace orvo::main
