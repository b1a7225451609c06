#pragma once
// A loaded workspace in a fresh configuration folder, with the settings
// window opened for it through the program's own call, and agent.json
// written for real.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <QPointer>

#include <QApplication>
#include <QTest>

#include "db/open.h"
#include "paths/paths.h"
#include "persistence/writer.h"
#include "platform/files.h"
#include "settings/install.h"
#include "settings/view.h"
#include "settings/view_widget.h"
#include "settings/window.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::settings::test {

using namespace std::chrono_literals;

struct Fixture {
  bool app = (orvo::test::qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;

  Fixture() {
    ::setenv("XDG_CONFIG_HOME", orvo::test::fresh_dir("config").c_str(), 1);
    db::process_slot().set(std::nullopt);
    settings::install();
    ws = workspace_model::Workspace::create();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  }
  ~Fixture() {
    close_all();
    persistence::wait_for_queued_saves(10s);
  }

  static std::filesystem::path agent_json() { return paths::config_file("agent.json"); }
  static void write_agent(const std::string& text) {
    ASSERT_TRUE(paths::create_config_dir_for(agent_json()));
    ASSERT_TRUE(platform::replace_file(agent_json(), text));
  }

  void open() {
    ui::update(*ws, [](workspace_model::Workspace& w) { workspace_model::neighbours().open_settings_window(w); });
  }
  window::SettingsWindow* window() const {
    return qobject_cast<window::SettingsWindow*>(ws->windows.settings_window.data());
  }
  SettingsView& view() const { return *window()->view(); }
  bool wait_loaded() {
    return QTest::qWaitFor([&] { return window() && !view().loading; }, 20000);
  }
  template <class T = QWidget>
  T* find(const char* id) const {
    return window()->findChild<T*>(QString::fromUtf8(id));
  }
  // Every settings window, open or closing, deleted. Guarded: deleting one
  // deletes its prompts, which are top-level widgets of the same list.
  static void close_all() {
    std::vector<QPointer<QWidget>> all;
    for (QWidget* w : QApplication::topLevelWidgets()) all.emplace_back(w);
    for (const auto& w : all) {
      if (w && qobject_cast<window::SettingsWindow*>(w.data())) delete w.data();
    }
  }
  static int settings_windows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += qobject_cast<window::SettingsWindow*>(w) != nullptr;
    return n;
  }
  // Runs deferred deletes, so a closed window is gone.
  static void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
};

// Workspaces named as given, the i-th with i + 2 mounts "m1", "m2"...
inline agent_config::Config workspaces(std::initializer_list<const char*> names) {
  agent_config::Config c;
  std::size_t n = 2;
  for (const char* name : names) {
    agent_config::Workspace w;
    w.name = name;
    for (std::size_t k = 1; k <= n; ++k) w.mounts.push_back({"m" + std::to_string(k), "p", "b", "x/", {}});
    c.workspaces.push_back(std::move(w));
    ++n;
  }
  return c;
}
inline void write_agent(const agent_config::Config& c) { Fixture::write_agent(agent_config::to_json(c)); }

}  // namespace orvo::settings::test
