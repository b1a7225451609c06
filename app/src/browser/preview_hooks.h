#pragma once
// What the browser asks of its preview pane. The pane sits above the
// browser and fills these from preview::install() (the shell installs it).
// Until it does, a new browser has no editor or save-as box, opening a file
// only selects it, the view shows an empty pane and its divider does
// nothing. Each hook runs on the UI thread inside an update of the browser.

#include <functional>

#include "entry/entry.h"
#include "framework/entity.h"

class QWidget;

namespace orvo::browser {

class Browser;

struct PreviewHooks {
  // Browser::create, before anything else sees the browser.
  std::function<void(Browser&)> set_up;
  // A folder is entered; a file opens the pane on it.
  std::function<void(Browser&, const Entry&)> activate_entry;
  // Hides the pane, asking first about unsaved edits.
  std::function<void(Browser&)> close;
  // The render's step while the pane is shown.
  std::function<void(Browser&)> follow_selection;
  // The divider: a press, the pointer moving while dragging, the release;
  // x is the pointer's in window pixels.
  std::function<void(Browser&, float x, int clicks)> divider_down;
  std::function<void(Browser&, float x)> divider_move;
  std::function<void(Browser&)> divider_released;
  // The pane's panel, made once by the view inside `parent`, and its draw
  // from the record on each draw of the view while the pane is open.
  std::function<QWidget*(ui::Handle<Browser>, QWidget* parent)> make_panel;
  std::function<void(QWidget* panel)> render_panel;
};

// The installed hooks (UI thread).
PreviewHooks& preview_hooks();

}  // namespace orvo::browser
