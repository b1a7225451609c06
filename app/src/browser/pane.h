#pragma once
// What the workspace asks of an open browser: the browser's view implements
// it, and the workspace holds each open browser through it, so that the
// browser needs nothing of the workspace.

#include <string>

#include <QWidget>

#include "changes/followed_browser.h"

namespace orvo::browser {

class BrowserPane {
 public:
  virtual ~BrowserPane() = default;
  // Gives the browser the keyboard focus.
  virtual void focus() = 0;
  // Shows `path`: a path ending in "/" as a folder, any other in its parent
  // folder with the entry selected.
  virtual void reveal(const std::string& path) = 0;
  // The widget the content column shows; the pane keeps owning it.
  virtual QWidget* view() { return nullptr; }
  virtual bool can_go_back() const { return false; }
  virtual bool can_go_forward() const { return false; }
  // One step back (false) or forward (true) in its history.
  virtual void go_history(bool forward) { (void)forward; }
  // Draws again after `available_width` or `title_inset` changed.
  virtual void relayout() {}
  // The model the change feed keeps current; the pane keeps owning it. A
  // pane without one is never reloaded by the feed.
  virtual changes::FollowedBrowser* followed() { return nullptr; }
  // Work under way whose end must still reach this browser (a transfer, a
  // move, unsaved edits): a busy browser is never dropped to make room.
  virtual bool busy() const { return false; }

  // The content column's width and the title bar's reach into it, as the
  // workspace last gave them.
  float available_width = 0;
  float title_inset = 0;
};

}  // namespace orvo::browser
