#pragma once
// The settings window's handlers: the category rows, the window's four
// actions, and the observers that keep the window in step with its view and
// with the main window's colours. Each holds its view, window or workspace
// weakly and does nothing once that is gone.

#include <string>
#include <string_view>

#include <QString>

#include "framework/entity.h"

class QWidget;

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::settings {

class SettingsView;

namespace window {

class SettingsWindow;

// A category row's click or activation: shows that section alone, empties
// the search (without a Changed event) and focuses the view. A row pressed
// from the keyboard (`from_row`) keeps the focus, so the next key acts on
// the rows again.
void select_section(SettingsView& view, bool general, std::string_view title, bool from_row = false);

// Listens on the window's root for CloseSettings, OpenSettings (focus the
// view), ZoomSettings and BeginWindowMove.
void attach_listeners(SettingsWindow& window);

}  // namespace window

// A copy button's click: `text` goes to the system clipboard as one
// plain-text entry, "已复制" to the status line; redraws. Runs inside an
// update of the view.
void on_copy_clicked(SettingsView& view, const std::string& text);
// The settings button "复制" of `key` that copies its own `text`; assistive
// tools read `description` (what is copied) beside its name.
QWidget* copy_button(SettingsView& view, std::string_view key, std::string text, const QString& description);

// The window's subscriptions: the view's changes redraw the window, the
// workspace's copy its colours into the view, the view's requests go to the
// installed request handler.
void observe(window::SettingsWindow& window, const ui::Handle<SettingsView>& view,
             const ui::WeakHandle<workspace_model::Workspace>& workspace);

}  // namespace orvo::settings
