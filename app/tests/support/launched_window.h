#pragma once
// The real main window of a real-window test: launched as the program
// launches it, driven with QTest, its screens saved in both palettes under
// build/ui-screens/<view>/.

#include <chrono>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "main/launch.h"
#include "support/shell_window.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::test {

struct LaunchedWindow {
  std::string screens_view;  // the folder under ui-screens
  main::Launched launched;
  ui::Handle<workspace_model::Workspace> ws;
  shell::WorkspaceView* view = nullptr;
  // Only a test of the updater lets the launched program check on its own.
  bool check_updates = false;

  explicit LaunchedWindow(std::string view_name) : screens_view(std::move(view_name)) {}

  // Launches the program's window and waits for its start-up load.
  void launch() {
    if (!check_updates) ::setenv("TK_UPDATE_DISABLE", "1", 1);
    launched = main::launch();
    ASSERT_FALSE(launched.error);
    ASSERT_TRUE(launched.window);
    view = launched.window->content();
    ws = view->workspace();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowActive(launched.window));
  }
  // Connects from here on never answer, so a selected connection stays
  // "connecting" for as long as a test looks at its placeholder.
  void hold_connects() {
    workspace_model::neighbours().connect_and_open = [](workspace_model::ConnectRequest) {
      return ui::UiTask(std::make_shared<ui::detail::TaskState>());
    };
  }
  template <class T = QWidget>
  T* find(const QString& id) const {
    return view->findChild<T*>(id);
  }
  void settle(std::chrono::milliseconds wait = std::chrono::milliseconds(50)) {
    ui::update(*ws, [](workspace_model::Workspace& w) { w.notify(); });
    QTest::qWait(static_cast<int>(wait.count()));
  }
  // The window as it is, in the dark and the light palette.
  void screens(const std::string& name) {
    const bool was = ws->state.light_theme;
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle();
      save_screen(launched.window, screens_view, name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = was;
    settle();
  }
  void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton, QPoint at = {}) {
    ASSERT_TRUE(w);
    QTest::mouseClick(w, button, {}, at.isNull() ? w->rect().center() : at);
    QTest::qWait(30);
  }
  // Closes the window with its close button and runs the program's loop
  // until that ends it: its exit code, 99 when it did not end within 10 s.
  int close_and_run() {
    workspace_model::view_pieces() = {};
    QTimer::singleShot(0, [this] {
      if (auto* close = find("caption-close")) QTest::mouseClick(close, Qt::LeftButton);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(std::chrono::seconds(10));
    return QApplication::exec();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : launched.window.data();
    QTest::keyClick(target, k, mods);
    QTest::qWait(30);
  }
};

}  // namespace orvo::test
