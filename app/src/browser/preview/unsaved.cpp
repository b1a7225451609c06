#include "browser/preview/unsaved.h"

#include "browser/browser.h"
#include "code_editor/code_editor.h"

namespace orvo::browser::preview::load {

bool has_unsaved_edits(const PreviewState& p) {
  return p.editing && p.editor && p.editor->text() != p.loaded_text;
}

void confirm_save(Browser& browser, std::optional<Entry> pending, QWidget* window) {
  // Left to the editing issue: the prompt, its task and the waiting action.
  (void)browser;
  (void)pending;
  (void)window;
}

}  // namespace orvo::browser::preview::load
