#pragma once
// What the browser's parts ask of the browser that holds them: a redraw,
// the status line and its notice, an event for the workspace, a new load of
// the folder shown, and a file handed to the preview. The parts (the folder
// model's follower, the load, the filler, navigation and the controller)
// hold this and the models they change, never the whole browser.

#include "browser/event.h"
#include "browser/model.h"
#include "browser/status.h"

namespace orvo::browser {

class BrowserHost {
 public:
  // Queues one redraw of the views.
  virtual void redraw() = 0;
  // The status line and a notice, which goes three seconds after the newest.
  virtual void set_status(SharedText message, StatusKind kind) = 0;
  // The status line alone.
  virtual void set_status_line(SharedText text) = 0;
  // Queues `event` for the workspace; it arrives after this update ends.
  virtual void emit_event(BrowserEvent event) = 0;
  // Starts a load of the folder shown, ending the one under way.
  virtual void load_listing() = 0;
  // The folder shown is left: the properties card, the name editor and the
  // context menu close.
  virtual void close_overlays() = 0;
  // A file the user opened: the preview takes it.
  virtual void open_entry(const Entry& entry) = 0;

 protected:
  ~BrowserHost() = default;
};

}  // namespace orvo::browser
