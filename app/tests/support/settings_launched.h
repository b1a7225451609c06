#pragma once
// The launched main window with its settings window: elements found by id,
// buttons pressed by key, screens of the settings window in both palettes.

#include <gtest/gtest.h>

#include <string>

#include <QTest>

#include "settings/view.h"
#include "settings/window.h"
#include "support/launched_window.h"

namespace orvo::test {

struct SettingsLaunched : LaunchedWindow {
  using LaunchedWindow::LaunchedWindow;

  settings::window::SettingsWindow* settings() const {
    return qobject_cast<settings::window::SettingsWindow*>(ws->windows.settings_window.data());
  }
  settings::SettingsView& view() const { return *settings()->view(); }
  QWidget* in_settings(const QString& id) const { return settings()->findChild<QWidget*>(id); }
  QWidget* button(const QString& key) const { return in_settings("settings-button-" + key); }
  void press(const QString& key) {
    QWidget* b = button(key);
    ASSERT_TRUE(b) << key.toStdString();
    click(b);
  }
  // Inputs keep the colours they were made with; a window opened in the
  // palette shown would have made them in it.
  void screens(const std::string& name) {
    const bool was = ws->state.light_theme;
    for (bool light : {false, true}) {
      ws->state.light_theme = light;
      settle();
      ui::update(view(), [](settings::SettingsView& v) {
        const auto style = settings::input_style(v.palette, v.ui_scale);
        v.search_input->set_colors(style);
        for (auto& [id, input] : v.inputs) input->set_colors(style);
        v.pages_dirty = true;
        v.notify();
      });
      QTest::qWait(60);
      save_screen(settings(), screens_view, name + (light ? "-light" : "-dark"));
    }
    ws->state.light_theme = was;
    settle();
  }
};

}  // namespace orvo::test
