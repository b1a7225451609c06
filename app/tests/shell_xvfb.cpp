// The main window on a real X server: the launch with saved connections to
// moto buckets, driven with real key presses; then the real program, found
// among the server's windows by title and size.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QApplication>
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
#include "workspace/view.h"
#include "workspace/workspace.h"

namespace orvo::main {
namespace {

using namespace std::chrono_literals;

void key(QWidget* window, Qt::Key k, Qt::KeyboardModifiers mods = {}) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
  QTest::keyClick(target, k, mods);
}

TEST(ShellXvfb, KeysSelectToggleAndCloseTheRealWindow) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto profiles = test::save_moto_profiles(3);
  db::spawn_open();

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

  for (bool light : {false, true}) {
    theme::set_light_theme(light);
    ws->theme = theme::current_theme();
    l.window->repaint();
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
                     {"QT_QPA_PLATFORM", "xcb"}});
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
