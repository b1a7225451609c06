#include "browser/controller.h"

#include <QMimeData>
#include <QWidget>
#include <cmath>

#include "browser/actions.h"
#include "browser/browser.h"
#include "browser/data.h"
#include "browser/entries_mime.h"
#include "browser/menus.h"
#include "browser/navigation.h"
#include "browser/operation_hooks.h"
#include "browser/operations.h"
#include "browser/search.h"
#include "browser/type_ahead.h"

namespace orvo::browser::controller {

namespace {

void controller_menu(Browser& b, MenuTarget kind, std::vector<Entry> entries, QPoint at) {
  if (auto& f = operation_hooks().open_context_menu) f(b, kind, std::move(entries), at);
}

void controller_upload(Browser& b, std::vector<std::string> paths, const std::string& target) {
  if (paths.empty()) return;
  if (auto& f = operation_hooks().start_transfer) f(b, std::move(paths), target);
}

namespace {

void controller_close_preview(Browser& b) {
  if (auto& close = preview_hooks().close) close(b);
}

}  // namespace

// Escape closes the innermost thing open: the search, then the name editor,
// the properties and the menu, then a preview that has the focus.
void controller_close(Browser& b, bool pane_focused) {
  if (b.search.mode) {
    close_search(b);
    return;
  }
  if (b.name_editor.edit || b.properties_panel.entry || b.properties_panel.text || b.context_menu) {
    b.name_editor.edit.reset();
    b.properties_panel.entry.reset();
    b.properties_panel.text.reset();
    menus::close_context_menu(b);
    return;
  }
  if (b.layout.inspector_open && (pane_focused || b.preview.editor_focused)) controller_close_preview(b);
}

void controller_toggle_preview(Browser& b) {
  if (b.layout.inspector_open) {
    controller_close_preview(b);
    return;
  }
  b.layout.inspector_open = true;
  if (auto selected = single_selected_file(b.selection_model)) {
    if (auto& activate = preview_hooks().activate_entry) activate(b, *selected);
  }
  b.notify();
}

}  // namespace

const std::vector<ActionCommand>& keymap_commands() {
  static const std::vector<ActionCommand> table = {
      {typeid(SelectPrev), Command::SelectPrev},
      {typeid(ExtendPrev), Command::ExtendPrev},
      {typeid(SelectNext), Command::SelectNext},
      {typeid(ExtendNext), Command::ExtendNext},
      {typeid(SelectFirst), Command::SelectFirst},
      {typeid(SelectLast), Command::SelectLast},
      {typeid(ExtendFirst), Command::ExtendFirst},
      {typeid(ExtendLast), Command::ExtendLast},
      {typeid(PageUp), Command::PageUp},
      {typeid(PageDown), Command::PageDown},
      {typeid(ExtendPageUp), Command::ExtendPageUp},
      {typeid(ExtendPageDown), Command::ExtendPageDown},
      {typeid(Open), Command::Open},
      {typeid(Activate), Command::Activate},
      {typeid(GoUp), Command::GoUp},
      {typeid(GoBack), Command::GoBack},
      {typeid(GoForward), Command::GoForward},
      {typeid(Refresh), Command::Refresh},
      {typeid(Delete), Command::Delete},
      {typeid(SelectAll), Command::SelectAll},
      {typeid(FocusFilter), Command::FocusFilter},
      {typeid(OpenSearch), Command::OpenSearch},
      {typeid(CloseSearch), Command::CloseSearch},
      {typeid(Rename), Command::Rename},
      {typeid(OpenMenu), Command::OpenMenu},
  };
  return table;
}

Outcome run(Browser& b, Command command, const InputContext& cx) {
  switch (command) {
    case Command::SelectPrev:
    case Command::ExtendPrev:
      select_prev(b, command == Command::ExtendPrev);
      break;
    case Command::SelectNext:
    case Command::ExtendNext:
      select_next(b, command == Command::ExtendNext);
      break;
    case Command::SelectFirst:
    case Command::SelectLast:
    case Command::ExtendFirst:
    case Command::ExtendLast:
      select_edge(b, command == Command::SelectLast || command == Command::ExtendLast,
                  command == Command::ExtendFirst || command == Command::ExtendLast);
      break;
    case Command::PageUp:
    case Command::PageDown:
    case Command::ExtendPageUp:
    case Command::ExtendPageDown:
      select_page(b, command == Command::PageDown || command == Command::ExtendPageDown,
                  command == Command::ExtendPageUp || command == Command::ExtendPageDown, cx.page);
      break;
    case Command::Open:
      if (b.preview.editor_focused) break;
      // The filter box and the name editor keep Enter; the search box does not.
      if (cx.focused_input && (cx.focused_input == b.filter_input.get() || cx.focused_input == b.name_editor.input.get()))
        break;
      if (b.search.mode) {
        open_search_result(b, b.search.cursor.value_or(0));
        break;
      }
      open_row(b, b.selection_model.cursor.value_or(0));
      break;
    case Command::Activate:
      // A space typed into an input of the browser is the input's.
      if (b.search.mode || b.name_editor.edit || b.preview.editor_focused || !cx.list_focused) return Outcome::Propagate;
      open_row(b, b.selection_model.cursor.value_or(0));
      break;
    case Command::GoUp:
      navigate_to(b, model::parent_prefix(b.folder), true);
      break;
    case Command::GoBack:
    case Command::GoForward:
      go_history(b, command == Command::GoForward);
      break;
    case Command::Refresh:
      data::load_listing(b);
      break;
    case Command::Delete:
      operations::confirm_delete(b, b.selected_entries(), cx.window);
      break;
    case Command::SelectAll:
      select_all(b);
      break;
    case Command::FocusFilter:
      b.layout.focus = FocusTarget::Filter;
      return Outcome::FocusFilter;
    case Command::OpenSearch:
      open_search(b);
      break;
    case Command::CloseSearch:
      controller_close(b, cx.pane_focused);
      break;
    case Command::Rename: {
      std::vector<Entry> entries = b.selected_entries();
      if (entries.size() != 1) break;
      operations::begin_rename(b, NameEdit{NameEdit::Rename{std::move(entries.front())}}, cx.window);
      break;
    }
    case Command::OpenMenu: {
      std::vector<Entry> entries = b.selected_entries();
      const MenuTarget kind = entries.empty() ? MenuTarget::Background : MenuTarget::Entries;
      const QPoint at(static_cast<int>(std::lround(300 * b.layout.ui_scale)), static_cast<int>(std::lround(80 * b.layout.ui_scale)));
      controller_menu(b, kind, std::move(entries), at);
      break;
    }
    case Command::Upload:
      if (auto& f = operation_hooks().upload_files) f(b, b.folder, cx.window);
      break;
    case Command::Download: {
      std::vector<Entry> entries = b.selected_entries();
      if (entries.empty()) break;
      if (auto& f = operation_hooks().download_selection) f(b, std::move(entries), cx.window);
      break;
    }
    case Command::NewFolder:
      operations::begin_rename(b, NameEdit{NameEdit::NewFolder{b.folder}}, cx.window);
      break;
    case Command::ShowList:
    case Command::ShowTiles:
      b.layout.mode = command == Command::ShowList ? ViewMode::List : ViewMode::Tiles;
      b.notify();
      break;
    case Command::TogglePreview:
      controller_toggle_preview(b);
      break;
    case Command::ToggleTransfers:
      b.layout.transfers_open = !b.layout.transfers_open;
      b.notify();
      break;
  }
  return Outcome::Done;
}

void context_press(Browser& b, std::optional<ItemHit> hit, QPoint at) {
  if (!hit) {
    controller_menu(b, MenuTarget::Background, {}, at);
    return;
  }
  if (!b.selection_model.rows.contains(hit->row)) select_index(b, hit->position, false, false);
  std::vector<Entry> entries = b.selected_entries();
  const MenuTarget kind = entries.empty() ? MenuTarget::Background : MenuTarget::Entries;
  controller_menu(b, kind, std::move(entries), at);
}

void click(Browser& b, ItemHit hit, bool shift, bool ctrl) { select_index(b, hit.position, shift, ctrl); }

void double_click(Browser& b, ItemHit hit) { open_row(b, hit.position); }

void crumb_press(Browser& b, const std::string& prefix, QPoint at) {
  controller_menu(b, MenuTarget::Crumb, {model::crumb_entry(prefix)}, at);
}

void crumb_click(Browser& b, const std::string& prefix) { navigate_to(b, prefix, true); }

std::shared_ptr<const std::vector<Entry>> drag_payload(const Browser& b, ItemHit hit) {
  if (!b.selection_model.rows.empty() && b.selection_model.rows.contains(hit.row)) return b.selection_model.entries;
  return (*b.folder_model.rows)[hit.row].drag_entries();
}

bool accepts_drag(const QMimeData* mime, const Browser& b) {
  if (mime == nullptr) return false;
  if (const auto* e = qobject_cast<const EntriesMime*>(mime)) return e->source() == &b;
  return mime->hasUrls();
}

void drop_into(Browser& b, const QMimeData& mime, const std::string& target) {
  if (const auto* e = qobject_cast<const EntriesMime*>(&mime)) {
    if (e->source() != &b || !e->entries()) return;
    std::vector<Entry> movable = operations::movable_entries(*e->entries(), target);
    if (movable.empty()) return;
    if (auto& f = operation_hooks().drop_on_folder) f(b, std::move(movable), target);
    return;
  }
  controller_upload(b, local_paths(mime), target);
}

void drop_on_list(Browser& b, const QMimeData& mime, std::optional<ItemHit> hit) {
  // A file item takes no drop: the list area behind it does.
  if (hit && (*b.folder_model.rows)[hit->row].entry.is_dir) {
    drop_into(b, mime, (*b.folder_model.rows)[hit->row].path());
    return;
  }
  // Dragged rows are dropped on a folder or a crumb only.
  if (qobject_cast<const EntriesMime*>(&mime)) return;
  controller_upload(b, local_paths(mime), b.folder);
}

bool takes_key(const Browser& b, bool list_focused, std::string_view text, bool ctrl, bool alt, bool meta) {
  return list_focused && !b.search.mode && !b.name_editor.edit && types_ahead(text, ctrl, alt, meta);
}

void type_key(Browser& b, std::string_view text, std::chrono::steady_clock::time_point now) {
  type_ahead(b, text, now);
}

}  // namespace orvo::browser::controller
