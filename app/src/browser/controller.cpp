/*
 * Turns presses, clicks, drags, drops and typed keys into selection changes, navigation, context
 * menus, moves and uploads. An ItemHit carries two numbers that must not be mixed up: its row
 * indexes folder_model.rows, while its position is what select_index and open_row take. Drops part
 * on the mime type, EntriesMime leading to a move within this browser and local files to an
 * upload.
 */
#include "browser/controller.h"

#include <QMimeData>
#include <QWidget>
#include <filesystem>

#include "browser/browser.h"
#include "browser/entries_mime.h"
#include "browser/type_ahead.h"

namespace orvo::browser::controller {

Controls::Controls(Browser& browser)
    : nav(browser), name_editor(browser.name_editor), menu(browser), transfer(browser), self(&browser) {}

namespace {

std::vector<Entry> selected(Controls c) {
  const FolderModel& m = c.nav.folder_model;
  // Until both lists exist there is nothing to resolve the selection against, so the answer is
  // empty.
  if (!m.rows || !m.visible) return {};
  return c.nav.selection.selected_entries(*m.rows, *m.visible);
}

void controller_upload(Controls c, std::vector<std::string> paths, const std::string& target) {
  // Data without local paths ends here, so no empty transfer starts.
  if (paths.empty()) return;
  std::vector<std::filesystem::path> local(paths.begin(), paths.end());
  operations::start_transfer(c.transfer, std::move(local), target);
}

void open_menu(Controls c, MenuKind kind, std::vector<Entry> entries, QPoint at) {
  menus::open_context_menu(c.menu, kind, std::move(entries), static_cast<float>(at.x()), static_cast<float>(at.y()));
}

}  // namespace

void context_press(Controls c, std::optional<ItemHit> hit, QPoint at) {
  if (!hit) {
    open_menu(c, MenuKind::Background, {}, at);
    return;
  }
  // With rows 2 and 5 selected, a press on 5 keeps both for the menu, while a press on 7 first
  // selects 7 alone.
  if (!c.nav.selection.rows.contains(hit->row)) select_index(c.nav, hit->position, false, false);
  std::vector<Entry> entries = selected(c);
  // The kind is settled before the entries are moved away. A selection that resolves to nothing
  // gets the background menu.
  const MenuKind kind = entries.empty() ? MenuKind::Background : MenuKind::Entries;
  open_menu(c, kind, std::move(entries), at);
}

void click(Controls c, ItemHit hit, bool shift, bool ctrl) { select_index(c.nav, hit.position, shift, ctrl); }

void double_click(Controls c, ItemHit hit) { open_row(c.nav, hit.position); }

void crumb_press(Controls c, const std::string& prefix, QPoint at) {
  open_menu(c, MenuKind::FolderPath, {model::crumb_entry(prefix)}, at);
}

void crumb_click(Controls c, const std::string& prefix) { navigate_to(c.nav, prefix, true); }

std::shared_ptr<const std::vector<Entry>> drag_payload(Controls c, ItemHit hit) {
  const SelectionModel& s = c.nav.selection;
  // Either way the drag shares ownership of a const list, which stays alive for as long as the
  // drag holds it.
  if (!s.rows.empty() && s.rows.contains(hit.row)) return s.entries;
  return (*c.nav.folder_model.rows)[hit.row].drag_entries();
}

bool accepts_drag(const QMimeData* mime, Controls c) {
  if (mime == nullptr) return false;
  // An EntriesMime is judged by its source alone: another browser's drag is refused even if it
  // also offers URLs.
  if (const auto* e = qobject_cast<const EntriesMime*>(mime)) return e->source() == c.self;
  return mime->hasUrls();
}

void drop_into(Controls c, const QMimeData& mime, const std::string& target) {
  if (const auto* e = qobject_cast<const EntriesMime*>(&mime)) {
    // Dragged entries never fall through to the upload below, whether they are foreign, missing or
    // unable to move.
    if (e->source() != c.self || !e->entries()) return;
    std::vector<Entry> movable = operations::movable_entries(*e->entries(), target);
    if (movable.empty()) return;
    operations::drop_on_folder(c.transfer.work, movable, target, c.nav.layout.window.data());
    return;
  }
  controller_upload(c, local_paths(mime), target);
}

void drop_on_list(Controls c, const QMimeData& mime, std::optional<ItemHit> hit) {
  const RowList& rows = *c.nav.folder_model.rows;
  // A file item takes no drop: the list area behind it does.
  if (hit && rows[hit->row].entry.is_dir) {
    drop_into(c, mime, rows[hit->row].path());
    return;
  }
  // Dragged rows are dropped on a folder or a crumb only.
  if (qobject_cast<const EntriesMime*>(&mime)) return;
  controller_upload(c, local_paths(mime), c.nav.folder);
}

bool takes_key(Controls c, bool list_focused, std::string_view text, bool ctrl, bool alt, bool meta) {
  return list_focused && !c.nav.search.mode && !c.name_editor.edit && types_ahead(text, ctrl, alt, meta);
}

void type_key(Controls c, std::string_view text, std::chrono::steady_clock::time_point now) {
  type_ahead(c.nav, text, now);
}

ui::Subscription follow_selection(const std::shared_ptr<Browser>& browser) {
  ui::WeakHandle<Browser> weak(browser);
  // The step holds the browser weakly, so observing it does not keep it alive.
  auto step = [weak] {
    weak.update([](Browser& x) {
      if (!x.layout.inspector_open) return;
      if (auto& follow = preview_hooks().follow_selection) follow(x);
    });
  };
  // Observing reports later changes only, so the selection that already stands is followed by this
  // direct call.
  step();
  return browser->observe(step);
}

}  // namespace orvo::browser::controller
