#include "browser/browser.h"
#include "browser/preview_hooks.h"
#include "preview/preview.h"

namespace orvo::preview {

void install() {
  browser::PreviewHooks& h = browser::preview_hooks();
  h.set_up = [](browser::Browser& b) {
    b.keep(set_up(b));
    b.keep(subscribe_save_as(b));
  };
  h.activate_entry = activate_entry;
  h.close = load::close_preview;
  h.follow_selection = follow_selection;
  h.divider_down = on_divider_mouse_down;
  h.divider_move = on_divider_mouse_move;
  h.divider_released = on_divider_released;
  h.make_panel = [](ui::Handle<browser::Browser> b, QWidget* parent) -> QWidget* {
    return new PreviewPanel(std::move(b), parent);
  };
  h.render_panel = [](QWidget* panel) { static_cast<PreviewPanel*>(panel)->render(); };
}

}  // namespace orvo::preview
