/*
 * Builds the browser model and keeps its parts in step. The folder model reports each new order to
 * order_changed, which passes it on to the selection and, when a reveal is waiting, to the list's
 * scroll position. Status messages share one timer and one generation counter, so only the newest
 * message's timer may clear the notice. The methods at the end give the change feed a narrow view
 * of the same fields.
 */
#include "browser/browser.h"

#include <utility>

namespace orvo::browser {

SharedText shared_text(std::string_view text) { return std::make_shared<const std::string>(text); }

Browser::Browser(objects::Client storage_operator)
    : operator_(std::move(storage_operator)),
      status{shared_text(kReady)} {
  // An empty list rather than null, so the results can be read before the first search.
  search.results = std::make_shared<const RowList>();
  folder_model.follow(this, this);
}

objects::Namespace Browser::objects_namespace() const {
  // The desktop journals only its trash restores (the objects layer does
  // those anyway); an index failure is its change's error, shown as such.
  return objects::Namespace{operator_, namespace_key, {}, database, objects::kCopiesInFlight,
                            /*journal=*/false, /*index_failure_fails=*/true};
}

bool Browser::busy() const {
  if (moves.files_in_flight > 0) return true;
  if (preview_model::has_unsaved_edits(preview)) return true;
  if (!transfers) return false;
  // A row counts until the refresh task has handed on its end.
  for (const auto& job : transfers->jobs()) {
    if (!job.handled) return true;
  }
  return false;
}

const Row* Browser::visible_row(std::size_t p) const { return folder_model.visible_row(p); }

std::vector<Entry> Browser::selected_entries() const {
  const auto& rows = folder_model.rows;
  const auto& visible = folder_model.visible;
  if (!rows || !visible) return {};
  return selection_model.selected_entries(*rows, *visible);
}

void Browser::update_selection_summary() {
  const auto& m = folder_model;
  selection_model.update_summary(m.rows ? *m.rows : RowList(), m.visible ? *m.visible : VisibleList());
}

void Browser::close_overlays() {
  properties_panel.entry.reset();
  properties_panel.text = nullptr;
  name_editor.edit.reset();
  context_menu.reset();
}

void Browser::order_changed(const OrderChange& change) {
  // The selection has to follow the new order first, since the summary is built from the rows it
  // then marks.
  selection_model.follow(change);
  update_selection_summary();
  if (history.pending_reveal) {
    if (auto p = selection_model.select_path(folder_model, *history.pending_reveal)) {
      layout.list_scroll = *p;
      update_selection_summary();
      // Cleared only once the path was found; until then each later order tries again.
      history.pending_reveal.reset();
    }
  }
  notify();
}

void Browser::set_status(SharedText message, StatusKind kind) {
  status.text = message;
  status.notice = std::make_pair(kind, std::move(message));
  const std::uint64_t g = ++status.generation;
  // shared_from_this needs a browser already owned by a shared pointer, so the constructor cannot
  // report a status this way.
  ui::WeakHandle<Browser> weak(shared_from_this());
  // A newer message replaces this timer; the generation decides anyway.
  status.clear_timer = ui::timers().start(kNoticeTime, [weak, g] {
    weak.update([g](Browser& b) {
      // With messages 5 and 6 shown in turn, a timer left from 5 finds 6 here and leaves the newer
      // notice alone.
      if (b.status.generation != g) return;
      b.status.notice.reset();
      b.notify();
    });
    return false;
  });
  notify();
}

std::optional<std::int64_t> FollowedBrowserOf::namespace_id() const { return namespace_id_; }
std::string FollowedBrowserOf::current_folder() const { return folder_; }
void FollowedBrowserOf::forget_cached_folder(const std::string& folder) { listing_.cache.remove(folder); }
void FollowedBrowserOf::reload_listing() { host_.load_listing(); }

}  // namespace orvo::browser
