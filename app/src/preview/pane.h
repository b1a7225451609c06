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
  Pane(browser::Browser& browser);  // NOLINT: a browser is its own parts
  PreviewState& preview;
  browser::ViewLayout& layout;
  const theme::Theme& theme;
  browser::BrowserHost& host;
};

// What drawing the pane reads.
struct PaneLook {
  PaneLook(const browser::Browser& browser);  // NOLINT: a browser is its own parts
  const PreviewState& preview;
  const browser::ViewLayout& layout;
  const theme::Theme& theme;
};

}  // namespace orvo::preview
