/*
 * Edits count only while editing with an editor present; both texts are compared whole.
 */
#include "preview/unsaved.h"

#include "browser/browser.h"
#include "code_editor/code_editor.h"

namespace orvo::preview::load {

bool has_unsaved_edits(const PreviewState& p) {
  return p.editing && p.editor && p.editor->text() != p.loaded_text;
}

}  // namespace orvo::preview::load
