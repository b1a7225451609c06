#pragma once
// The parts of a browser the pane's steps that start work elsewhere touch:
// the pane's own (preview/pane.h); navigation's, since a folder is entered,
// the selection followed and, when a save prompt is cancelled, set back;
// what a save's end reloads (the row cache, the index mark, the host); the
// door to the bucket; and the weak handle that work comes back through (a
// read, a save, a prompt's answer, a timer, the web view's messages).

#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/weak_parts.h"
#include "objects/namespace.h"
#include "preview/pane.h"

namespace orvo::preview {

struct PaneWork : Pane {
  explicit PaneWork(browser::Browser& browser);
  browser::Navigator nav;
  browser::data::Reload reload;
  objects::Namespace ns;
  browser::WeakParts<PaneWork> weak;
};

}  // namespace orvo::preview
