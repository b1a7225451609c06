#include "browser/controller.h"

#include <QMimeData>
#include <QWidget>
#include <cmath>

#include "browser/actions.h"
#include "browser/browser.h"
#include "browser/entries_mime.h"
#include "browser/type_ahead.h"

namespace orvo::browser::controller {

Controls::Controls(Browser& browser)
    : nav(browser),
      name_editor(browser.name_editor),
      properties_panel(browser.properties_panel),
      context_menu(browser.context_menu),
      preview(browser.preview),
      filter_input(browser.filter_input.get()),
      self(&browser),
      commands(browser) {}

namespace {

std::vector<Entry> selected(Controls c) {
  const FolderModel& m = c.nav.folder_model;
  if (!m.rows || !m.visible) return {};
  return c.nav.selection.selected_entries(*m.rows, *m.visible);
}

void controller_upload(Controls c, std::vector<std::string> paths, const std::string& target) {
  if (paths.empty()) return;
  c.commands.upload(std::move(paths), target);
}

// Escape closes the innermost thing open: the search, then the name editor,
// the properties and the menu, then a preview that has the focus.
void controller_close(Controls c, bool pane_focused) {
  if (c.nav.search.mode) {
    c.commands.close_search();
    return;
  }
  if (c.name_editor.edit || c.properties_panel.entry || c.properties_panel.text || c.context_menu) {
    c.name_editor.edit.reset();
    c.properties_panel.entry.reset();
    c.properties_panel.text.reset();
    c.commands.close_context_menu();
    return;
  }
  if (c.nav.layout.inspector_open && (pane_focused || c.preview.editor_focused)) c.commands.close_preview();
}

void controller_toggle_preview(Controls c) {
  if (c.nav.layout.inspector_open) {
    c.commands.close_preview();
    return;
  }
  c.nav.layout.inspector_open = true;
  if (auto file = single_selected_file(c.nav.selection)) c.nav.host.open_entry(*file);
  c.nav.host.redraw();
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

Outcome run(Controls c, Command command, const InputContext& cx) {
  Navigator n = c.nav;
  switch (command) {
    case Command::SelectPrev:
    case Command::ExtendPrev:
      select_prev(n, command == Command::ExtendPrev);
      break;
    case Command::SelectNext:
    case Command::ExtendNext:
      select_next(n, command == Command::ExtendNext);
      break;
    case Command::SelectFirst:
    case Command::SelectLast:
    case Command::ExtendFirst:
    case Command::ExtendLast:
      select_edge(n, command == Command::SelectLast || command == Command::ExtendLast,
                  command == Command::ExtendFirst || command == Command::ExtendLast);
      break;
    case Command::PageUp:
    case Command::PageDown:
    case Command::ExtendPageUp:
    case Command::ExtendPageDown:
      select_page(n, command == Command::PageDown || command == Command::ExtendPageDown,
                  command == Command::ExtendPageUp || command == Command::ExtendPageDown, cx.page);
      break;
    case Command::Open:
      if (c.preview.editor_focused) break;
      // The filter box and the name editor keep Enter; the search box does not.
      if (cx.focused_input && (cx.focused_input == c.filter_input || cx.focused_input == c.name_editor.input.get()))
        break;
      if (n.search.mode) {
        c.commands.open_search_result(n.search.cursor.value_or(0));
        break;
      }
      open_row(n, n.selection.cursor.value_or(0));
      break;
    case Command::Activate:
      // A space typed into an input of the browser is the input's.
      if (n.search.mode || c.name_editor.edit || c.preview.editor_focused || !cx.list_focused) return Outcome::Propagate;
      open_row(n, n.selection.cursor.value_or(0));
      break;
    case Command::GoUp:
      navigate_to(n, model::parent_prefix(n.folder), true);
      break;
    case Command::GoBack:
    case Command::GoForward:
      go_history(n, command == Command::GoForward);
      break;
    case Command::Refresh:
      n.host.load_listing();
      break;
    case Command::Delete:
      c.commands.confirm_delete(selected(c), cx.window);
      break;
    case Command::SelectAll:
      select_all(n);
      break;
    case Command::FocusFilter:
      n.layout.focus = FocusTarget::Filter;
      return Outcome::FocusFilter;
    case Command::OpenSearch:
      c.commands.open_search();
      break;
    case Command::CloseSearch:
      controller_close(c, cx.pane_focused);
      break;
    case Command::Rename: {
      std::vector<Entry> entries = selected(c);
      if (entries.size() != 1) break;
      c.commands.begin_rename(NameEdit{NameEdit::Rename{std::move(entries.front())}}, cx.window);
      break;
    }
    case Command::OpenMenu: {
      std::vector<Entry> entries = selected(c);
      const MenuTarget kind = entries.empty() ? MenuTarget::Background : MenuTarget::Entries;
      const QPoint at(static_cast<int>(std::lround(300 * n.layout.ui_scale)), static_cast<int>(std::lround(80 * n.layout.ui_scale)));
      c.commands.open_menu(kind, std::move(entries), at);
      break;
    }
    case Command::Upload:
      c.commands.pick_upload(n.folder, cx.window);
      break;
    case Command::Download: {
      std::vector<Entry> entries = selected(c);
      if (entries.empty()) break;
      c.commands.download(std::move(entries), cx.window);
      break;
    }
    case Command::NewFolder:
      c.commands.begin_rename(NameEdit{NameEdit::NewFolder{n.folder}}, cx.window);
      break;
    case Command::ShowList:
    case Command::ShowTiles:
      n.layout.mode = command == Command::ShowList ? ViewMode::List : ViewMode::Tiles;
      n.host.redraw();
      break;
    case Command::TogglePreview:
      controller_toggle_preview(c);
      break;
    case Command::ToggleTransfers:
      n.layout.transfers_open = !n.layout.transfers_open;
      n.host.redraw();
      break;
  }
  return Outcome::Done;
}

void context_press(Controls c, std::optional<ItemHit> hit, QPoint at) {
  if (!hit) {
    c.commands.open_menu(MenuTarget::Background, {}, at);
    return;
  }
  if (!c.nav.selection.rows.contains(hit->row)) select_index(c.nav, hit->position, false, false);
  std::vector<Entry> entries = selected(c);
  const MenuTarget kind = entries.empty() ? MenuTarget::Background : MenuTarget::Entries;
  c.commands.open_menu(kind, std::move(entries), at);
}

void click(Controls c, ItemHit hit, bool shift, bool ctrl) { select_index(c.nav, hit.position, shift, ctrl); }

void double_click(Controls c, ItemHit hit) { open_row(c.nav, hit.position); }

void crumb_press(Controls c, const std::string& prefix, QPoint at) {
  c.commands.open_menu(MenuTarget::Crumb, {model::crumb_entry(prefix)}, at);
}

void crumb_click(Controls c, const std::string& prefix) { navigate_to(c.nav, prefix, true); }

std::shared_ptr<const std::vector<Entry>> drag_payload(Controls c, ItemHit hit) {
  const SelectionModel& s = c.nav.selection;
  if (!s.rows.empty() && s.rows.contains(hit.row)) return s.entries;
  return (*c.nav.folder_model.rows)[hit.row].drag_entries();
}

bool accepts_drag(const QMimeData* mime, Controls c) {
  if (mime == nullptr) return false;
  if (const auto* e = qobject_cast<const EntriesMime*>(mime)) return e->source() == c.self;
  return mime->hasUrls();
}

void drop_into(Controls c, const QMimeData& mime, const std::string& target) {
  if (const auto* e = qobject_cast<const EntriesMime*>(&mime)) {
    if (e->source() != c.self || !e->entries()) return;
    std::vector<Entry> movable = operations::movable_entries(*e->entries(), target);
    if (movable.empty()) return;
    c.commands.move_into(std::move(movable), target);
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
  auto step = [weak] {
    weak.update([](Browser& x) {
      if (!x.layout.inspector_open) return;
      if (auto& follow = preview_hooks().follow_selection) follow(x);
    });
  };
  step();
  return browser->observe(step);
}

}  // namespace orvo::browser::controller
