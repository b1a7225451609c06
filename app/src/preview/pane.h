#pragma once
// The parts of a browser the pane's own steps touch: its record, the
// browser's layout (width, scale, font, window, whether the pane is open and
// where the focus goes) and theme, and the host, which redraws. Steps that
// start work elsewhere take the wider PaneWork (preview/pane_work.h).

#include "browser/host.h"
#include "browser/layout_state.h"
#include "preview/state.h"
#include "theme/theme.h"

namespace orvo::preview {

struct Pane {
  explicit Pane(browser::Browser& browser);
  PreviewState& preview;
  browser::ViewLayout& layout;
  const theme::Theme& theme;
  browser::BrowserHost& host;
};

// What drawing the pane reads.
struct PaneLook {
  explicit PaneLook(const browser::Browser& browser);
  const PreviewState& preview;
  const browser::ViewLayout& layout;
  const theme::Theme& theme;
};

}  // namespace orvo::preview
