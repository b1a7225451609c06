#pragma once
// The desktop benchmarks' setting: one QApplication on the offscreen
// platform with a configuration folder of its own, and the workspace's
// window (1180 × 760) once its start-up load is over, without a database.

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QVBoxLayout>

#include "bench_temp.h"
#include "db/open.h"
#include "persistence/writer.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

namespace orvo::bench {

inline QApplication& qt_app() {
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("XDG_CONFIG_HOME", TempRoot::fresh("config").c_str(), 1);
    static int argc = 1;
    static char arg0[] = "orvo-bench";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *a;
}

// The pieces the caller installed before construction take their slots.
struct WorkspaceWindow {
  bool ready = (qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;
  QWidget window;
  shell::WorkspaceView* view = nullptr;

  WorkspaceWindow() {
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new shell::WorkspaceView(ws, &window);
    layout->addWidget(view);
    ws->windows.main_window = &window;
    window.resize(1180, 760);
    window.show();
    while (ws->loading) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  ~WorkspaceWindow() {
    workspace_model::view_pieces() = {};
    persistence::wait_for_queued_saves(std::chrono::seconds(5));
  }
};

}  // namespace orvo::bench
