/*
 * Toggles the share menu and, once a validity is picked, closes it and hands the previewed file's
 * path to the browser's link copying.
 */
#include "preview/share.h"

#include <utility>

#include "browser/menus.h"

namespace orvo::preview {

void on_share_click(Pane pane) {
  pane.preview.share_menu_open = !pane.preview.share_menu_open;
  pane.host.redraw();
}

void on_share_duration_click(const PaneWork& w, std::chrono::seconds validity) {
  const auto& entry = w.preview.entry;
  if (!entry || entry->is_dir) return;
  w.preview.share_menu_open = false;
  w.host.redraw();
  // The path goes in by value, so showing another file afterwards does not change which one is
  // shared.
  load::share_task(w.weak.browser(), w.ns, entry->path, validity);
}

}  // namespace orvo::preview

namespace orvo::preview::load {

void share_task(ui::WeakHandle<browser::Browser> browser, objects::Namespace ns, std::string key,
                std::chrono::seconds validity) {
  browser::menus::copy_link(std::move(browser), std::move(ns), std::move(key), validity, kLinkCopied);
}

}  // namespace orvo::preview::load
