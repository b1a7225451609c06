#pragma once
// What the browser's widgets and painted items are drawn with: its theme
// and its layout (scale, list font). Helpers that only draw take this, so
// they cannot change the browser they draw.

#include "browser/layout_state.h"
#include "theme/theme.h"

namespace orvo::browser {

class Browser;

namespace view {

struct Look {
  explicit Look(const Browser& browser);
  Look(const theme::Theme& theme, const ViewLayout& layout) : theme(theme), layout(layout) {}
  const theme::Theme& theme;
  const ViewLayout& layout;
};

}  // namespace view
}  // namespace orvo::browser
