/*
 * Fills the browser's table of preview hooks with lambdas that capture nothing, so the browser
 * drives the preview through plain slots. The divider hooks wrap the Browser in a Pane, the other
 * pane hooks in a PaneWork, and both are built afresh on each call.
 */
#include "browser/browser.h"
#include "browser/preview_hooks.h"
#include "preview/preview.h"

namespace orvo::preview {

void install() {
  browser::PreviewHooks& h = browser::preview_hooks();
  h.set_up = [](browser::Browser& b) {
    b.keep(set_up(PaneWork(b)));
    b.keep(subscribe_save_as(PaneWork(b)));
  };
  h.activate_entry = [](browser::Browser& b, const Entry& e) { activate_entry(PaneWork(b), e); };
  h.close = [](browser::Browser& b) { load::close_preview(PaneWork(b)); };
  h.follow_selection = [](browser::Browser& b) { follow_selection(PaneWork(b)); };
  h.divider_down = [](browser::Browser& b, float x, int clicks) { on_divider_mouse_down(Pane(b), x, clicks); };
  h.divider_move = [](browser::Browser& b, float x) { on_divider_mouse_move(Pane(b), x); };
  h.divider_released = [](browser::Browser& b) { on_divider_released(Pane(b)); };
  h.make_panel = [](ui::Handle<browser::Browser> b, QWidget* parent) -> QWidget* {
    return new PreviewPanel(std::move(b), parent);
  };
  // The cast is unchecked, so the widget must be one that make_panel returned.
  h.render_panel = [](QWidget* panel) { static_cast<PreviewPanel*>(panel)->render(); };
}

}  // namespace orvo::preview
