/*
 * Compares the editor's text with the loaded one and bounds the pane's width.
 */
#include "preview_model/state.h"

#include <algorithm>
#include <cmath>

#include "code_editor/code_editor.h"

namespace orvo::preview_model {

bool has_unsaved_edits(const PreviewState& p) {
  return p.editing && p.editor && p.editor->text() != p.loaded_text;
}

float clamp_width(float width, float view_width) {
  const float upper = std::max(kMinPaneWidth, 0.7f * view_width);
  // Handled first: the max below would turn NaN into 280, not the default.
  if (!std::isfinite(width)) return std::min(upper, kDefaultPaneWidth);
  return std::min(upper, std::max(kMinPaneWidth, width));
}

}  // namespace orvo::preview_model
