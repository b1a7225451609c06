/*
 * Carries out the editing clicks by changing the preview's flags and asking for a redraw, or by
 * handing the work to the load functions. Focus is requested by raising a serial, which the
 * drawing side compares with the last one it applied.
 */
#include "preview/edit_bindings.h"

#include <utility>

#include "preview/open.h"
#include "preview/save.h"
#include "code_editor/code_editor.h"

namespace orvo::preview {

void on_edit_click(Pane pane) {
  auto& p = pane.preview;
  p.editing = true;
  if (p.editor) p.editor->set_read_only(false);
  // Counting up makes a repeated click a new request for focus.
  ++p.focus_serial;
  pane.host.redraw();
}

void on_save_click(browser::Browser& b) { load::save_edits(PaneWork(b), false); }

void on_discard_click(Pane pane) {
  auto& p = pane.preview;
  p.editing = false;
  if (p.editor) {
    p.editor->set_text(p.loaded_text);
    p.editor->set_read_only(true);
  }
  pane.host.redraw();
}

void on_conflict_overwrite_click(browser::Browser& b) {
  b.preview.conflict = false;
  load::save_edits(PaneWork(b), true);
  b.notify();
}

void on_conflict_discard_click(browser::Browser& b) {
  auto& p = b.preview;
  p.conflict = false;
  p.editing = false;
  if (p.entry) {
    // Storage holds another version than any cached one: read it.
    load::forget_cached(p, p.entry->path);
    // The entry is copied first, so the call gets its own object and not one living inside the
    // preview it works on.
    Entry again = *p.entry;
    load::open_preview(PaneWork(b), std::move(again), false);
  }
  // This comes after the edit flags are cleared and the reload is requested, and it runs even when
  // no entry is shown.
  load::run_pending_open(PaneWork(b));
  b.notify();
}

void on_save_as_click(Pane pane) {
  pane.preview.save_as_open = true;
  ++pane.preview.save_as_focus_serial;
  pane.host.redraw();
}

void on_save_copy_click(const PaneWork& w) { load::save_as(w); }

void on_save_as_event(const PaneWork& w, text_input::TextInputEvent event) {
  if (event == text_input::TextInputEvent::Submit) load::save_as(w);
}

ui::Subscription subscribe_save_as(const PaneWork& w) {
  // The callback holds a weak handle because the browser keeps this subscription; a strong one
  // would let the browser keep itself alive.
  return w.preview.save_as_input->subscribe([weak = w.weak](const text_input::TextInputEvent& event) {
    weak.update([&](const PaneWork& x) { on_save_as_event(x, event); });
  });
}

}  // namespace orvo::preview
