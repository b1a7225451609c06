/*
 * Carries out the browser's commands, whether they come from a key, the toolbar or a menu. One
 * table, command_rows, ties each command to its label, its places, its icon and the function that
 * runs it; two more tables lead from action types and keystrokes to the same commands. run and
 * run_from_menu look the row up and hand its function a CommandCall, the first with the current
 * selection, the second with the entries the menu was opened on. The functions mostly build a
 * narrow part of the browser, such as a Navigator, and leave the work to the module that owns it.
 */
#include "browser/commands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "browser/actions.h"
#include "browser/browser.h"
#include "browser/controller.h"
#include "browser/data.h"
#include "browser/menus.h"
#include "browser/navigation.h"
#include "browser/operations.h"
#include "browser/preview_hooks.h"
#include "browser/search.h"

namespace orvo::browser::controller {

namespace {

using components::Icon;

// The pointer leads into the call's own entries, so it must not outlive the call.
const Entry* first(const CommandCall& call) { return call.entries.empty() ? nullptr : &call.entries.front(); }

// The top level of the bucket (a breadcrumb's first segment) is neither
// renamed nor deleted.
bool below_the_top(const std::vector<Entry>& entries) { return entries.empty() || !entries.front().path.empty(); }

// Serves the commands that need only the id and the context. run recognises this function by its
// address and then leaves call.entries empty, so a command that reads the selection must not be
// added here.
Outcome list_keys(Browser& b, const CommandCall& call) {
  Navigator n(b);
  const Command c = call.id;
  switch (c) {
    case Command::SelectPrev:
    case Command::ExtendPrev:
      select_prev(n, c == Command::ExtendPrev);
      break;
    case Command::SelectNext:
    case Command::ExtendNext:
      select_next(n, c == Command::ExtendNext);
      break;
    case Command::SelectFirst:
    case Command::SelectLast:
    case Command::ExtendFirst:
    case Command::ExtendLast:
      // The first flag picks the end of the list and the second whether the selection grows:
      // ExtendLast passes true and true, SelectFirst false and false.
      select_edge(n, c == Command::SelectLast || c == Command::ExtendLast,
                  c == Command::ExtendFirst || c == Command::ExtendLast);
      break;
    case Command::PageUp:
    case Command::PageDown:
    case Command::ExtendPageUp:
    case Command::ExtendPageDown:
      // The caller supplies the page size in the context, since the model draws nothing and cannot
      // measure the view.
      select_page(n, c == Command::PageDown || c == Command::ExtendPageDown,
                  c == Command::ExtendPageUp || c == Command::ExtendPageDown, call.context.page);
      break;
    case Command::GoBack:
    case Command::GoForward:
      go_history(n, c == Command::GoForward);
      break;
    case Command::SelectAll:
      select_all(n);
      break;
    default:
      break;
  }
  return Outcome::Done;
}

// One command with two meanings: from a menu it enters the entry's folder, from a key it opens the
// row under the cursor. The tests for a key run from the narrowest focus outwards, so a text input
// that wants Enter is asked before the search results and the list.
Outcome open_target(Browser& b, const CommandCall& call) {
  // A menu's 打开 enters the folder it was opened on.
  if (call.from_menu) {
    if (const Entry* e = first(call)) navigate_to(Navigator(b), e->path, true);
    return Outcome::Done;
  }
  const InputContext& cx = call.context;
  // Done without opening anything: the key belongs to the preview's editor.
  if (b.preview.editor_focused) return Outcome::Done;
  // The filter box and the name editor keep Enter; the search box does not.
  if (cx.focused_input && (cx.focused_input == b.filter_input.get() || cx.focused_input == b.name_editor.input.get()))
    return Outcome::Done;
  if (b.search.mode) {
    // Without a cursor the first result is taken; the list below does the same with its first row.
    open_search_result(Searcher(b), b.search.cursor.value_or(0));
    return Outcome::Done;
  }
  Navigator n(b);
  open_row(n, n.selection.cursor.value_or(0));
  return Outcome::Done;
}

// Unlike open_target, this gives Propagate when it does not act, so the keystroke goes on to the
// input that has the focus. It also needs the list itself to be focused, not merely no input.
Outcome activate_row(Browser& b, const CommandCall& call) {
  // A space typed into an input of the browser is the input's.
  if (b.search.mode || b.name_editor.edit || b.preview.editor_focused || !call.context.list_focused)
    return Outcome::Propagate;
  Navigator n(b);
  open_row(n, n.selection.cursor.value_or(0));
  return Outcome::Done;
}

void close_preview(Browser& b) {
  // The hook may be unset, and then the pane stays as it is.
  if (auto& close = preview_hooks().close) close(b);
}

// Escape closes the innermost thing open: the search, then the name editor,
// the properties and the menu, then a preview that has the focus.
Outcome close_innermost(Browser& b, const CommandCall& call) {
  // Returning here keeps one press to one layer: a name editor or menu that is open as well waits
  // for the next Escape.
  if (b.search.mode) {
    close_search(Searcher(b));
    return Outcome::Done;
  }
  PropertiesPanel& panel = b.properties_panel;
  // These count as one layer and close together, whichever of them was open.
  if (b.name_editor.edit || panel.entry || panel.text || b.context_menu) {
    b.name_editor.edit.reset();
    panel.entry.reset();
    panel.text.reset();
    menus::close_context_menu(menus::MenuParts(b));
    return Outcome::Done;
  }
  // An open preview without the focus is left alone, and the key still counts as handled.
  if (b.layout.inspector_open && (call.context.pane_focused || b.preview.editor_focused)) close_preview(b);
  return Outcome::Done;
}

// A key has no pointer position, so the menu opens at a fixed point that grows with the scale: at
// 1.5 it is 450, 120. Rounding keeps it on whole pixels at uneven scales. The selection decides
// the kind, and an empty one gives the background's menu.
Outcome open_menu_row(Browser& b, const CommandCall& call) {
  const MenuKind kind = call.entries.empty() ? MenuKind::Background : MenuKind::Entries;
  const float s = b.layout.ui_scale;
  menus::open_context_menu(menus::MenuParts(b), kind, call.entries, std::round(300 * s), std::round(80 * s));
  return Outcome::Done;
}

// The wish is recorded in the layout and also returned, because moving the real focus is left to
// the caller.
Outcome focus_filter_row(Browser& b, const CommandCall&) {
  b.layout.focus = FocusTarget::Filter;
  return Outcome::FocusFilter;
}

Outcome refresh_row(Browser& b, const CommandCall&) {
  b.load_listing();
  return Outcome::Done;
}

// Differs from refresh_row by emptying the whole row cache, not only the shown folder's part. This
// has to come before the load, so that no earlier rows are left to answer it.
Outcome reload_row(Browser& b, const CommandCall&) {
  b.listing.cache.clear();
  data::load_listing(b);
  return Outcome::Done;
}

// Each test excludes the opposite command, so plain Upload passes both: Upload gives true and
// true, UploadFiles true and false, UploadFolders false and true.
Outcome upload_row(Browser& b, const CommandCall& call) {
  const bool files = call.id != Command::UploadFolders;
  const bool folders = call.id != Command::UploadFiles;
  operations::upload_files(Work(b), b.folder, files, folders, call.context.window);
  return Outcome::Done;
}

Outcome download_row(Browser& b, const CommandCall& call) {
  if (!call.entries.empty()) operations::download_selection(Work(b), call.entries);
  return Outcome::Done;
}

Outcome delete_entries(Browser& b, const CommandCall& call) {
  operations::confirm_delete(Work(b), call.entries, call.context.window);
  return Outcome::Done;
}

// A name editor holds one target, so an empty or a multiple selection does nothing.
Outcome rename_entry(Browser& b, const CommandCall& call) {
  if (call.entries.size() != 1) return Outcome::Done;
  operations::begin_rename(operations::NameEditing(b), NameEdit{NameEdit::Rename{call.entries.front()}},
                           call.context.window);
  return Outcome::Done;
}

// The edit starts in the shown folder. With "a/b/" shown and the menu opened on the crumb "a/",
// the prefix then becomes "a/". From a key or the toolbar from_menu is false, so a selected folder
// does not redirect it.
Outcome new_folder_row(Browser& b, const CommandCall& call) {
  operations::begin_rename(operations::NameEditing(b), NameEdit{NameEdit::NewFolder{b.folder}}, call.context.window);
  // A breadcrumb's menu makes it in the crumb's folder.
  if (call.from_menu && !call.entries.empty()) {
    // Relies on begin_rename having just left a NewFolder edit in the name editor; std::get throws
    // for the other kind.
    std::get<NameEdit::NewFolder>(b.name_editor.edit->target).prefix = call.entries.front().path;
    // The prefix changed under the open edit, so the name has to be checked again for the crumb's
    // folder.
    operations::check_name_edit(operations::NameEditing(b));
  }
  return Outcome::Done;
}

Outcome open_search_row(Browser& b, const CommandCall&) {
  open_search(Searcher(b));
  return Outcome::Done;
}

// Shared by three rows. Whatever is neither ToggleTransfers nor ShowList shows the tiles, so
// another layout command needs its own branch.
Outcome set_layout(Browser& b, const CommandCall& call) {
  if (call.id == Command::ToggleTransfers) {
    toggle_transfers(Navigator(b));
  } else {
    show_layout(Navigator(b), call.id == Command::ShowList ? ViewMode::List : ViewMode::Tiles);
  }
  return Outcome::Done;
}

Outcome go_up_row(Browser& b, const CommandCall&) {
  go_up(Navigator(b));
  return Outcome::Done;
}

Outcome toggle_preview_row(Browser& b, const CommandCall&) {
  if (b.layout.inspector_open) {
    // Closing goes through the hook instead of clearing inspector_open here, which leaves the
    // pane's side to decide how it ends.
    close_preview(b);
    return Outcome::Done;
  }
  b.layout.inspector_open = true;
  // The pane opens in any case; only a selection of exactly one file gives it something new to
  // show.
  if (auto file = single_selected_file(b.selection_model)) b.open_entry(*file);
  b.redraw();
  return Outcome::Done;
}

// Takes the first entry alone, which is enough because the row appears only in menus for a single
// entry. An empty call does nothing.
Outcome favorite_row(Browser& b, const CommandCall& call) {
  if (const Entry* e = first(call)) menus::toggle_favorite_task(Work(b), *e);
  return Outcome::Done;
}

Outcome copy_link_row(Browser& b, const CommandCall& call) {
  if (const Entry* e = first(call)) menus::copy_link_task(Work(b), *e);
  return Outcome::Done;
}

Outcome copy_path_row(Browser&, const CommandCall& call) {
  std::string text;
  // The line break goes before each path but the first, so two paths make two lines with none left
  // open at the end.
  for (std::size_t i = 0; i < call.entries.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += call.entries[i].path;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return Outcome::Done;
}

Outcome properties_row(Browser& b, const CommandCall& call) {
  if (const Entry* e = first(call)) menus::show_properties(menus::PropertiesReading(b), *e);
  return Outcome::Done;
}

// The entries may be empty, since the background's menu offers this row too; request_migration
// receives them unchanged.
Outcome migrate_row(Browser& b, const CommandCall& call) {
  menus::request_migration(menus::MenuParts(b), call.entries);
  return Outcome::Done;
}

// The flag affects which loaded rows are visible, so the view is applied again and no new listing
// is started.
Outcome show_sync_data_row(Browser& b, const CommandCall&) {
  b.folder_model.show_sync_data = !b.folder_model.show_sync_data;
  data::apply_view(data::ListedRows(b));
  return Outcome::Done;
}

// Places are bits, so one row can stand in several menus at once. A crumb counts as a single entry
// here, and kEntryMenus adds the menu of a multiple selection.
constexpr std::uint8_t kOneEntry = kFileMenu | kFolderMenu | kCrumbMenu;
constexpr std::uint8_t kEntryMenus = kFileMenu | kFolderMenu | kSeveralMenu | kCrumbMenu;

// Each instance is a plain function, so the keymap table can store it and build a fresh action of
// the right type on demand.
template <class A>
std::unique_ptr<ui::Action> make_action() {
  return std::make_unique<A>();
}

}  // namespace

void go_up(Navigator nav) { navigate_to(nav, model::parent_prefix(nav.folder), true); }

// Only the model's field changes here; the views learn of it through the redraw.
void show_layout(Navigator nav, ViewMode mode) {
  nav.layout.mode = mode;
  nav.host.redraw();
}

void toggle_transfers(Navigator nav) {
  nav.layout.transfers_open = !nav.layout.transfers_open;
  nav.host.redraw();
}

// Each command has exactly one row, and row_of depends on that. Refresh and Reload share a label
// but not a function: the toolbar's keeps the row cache and the background menu's empties it. A
// row with places 0 is reached only by its id. The table is built on first use and never changes,
// so pointers into it stay good.
const std::vector<CommandRow>& command_rows() {
  using C = Command;
  // The menus' rows and the toolbar's buttons are this order's subsequences.
  static const std::vector<CommandRow> rows = {
      {C::Favorite, "收藏", kOneEntry, {}, nullptr, favorite_row},
      {C::Open, "打开", kFolderMenu | kCrumbMenu, {}, nullptr, open_target},
      {C::GoUp, "向上", kToolbarStart, Icon::ArrowUp, nullptr, go_up_row},
      {C::Refresh, "刷新", kToolbarStart, Icon::RotateCw, nullptr, refresh_row},
      {C::Upload, "上传", kToolbarStart, Icon::CircleArrowUp, nullptr, upload_row},
      {C::Download, "下载", kFileMenu | kSeveralMenu | kToolbarStart, Icon::CircleArrowDown, nullptr, download_row},
      {C::Rename, "重命名", kOneEntry, {}, below_the_top, rename_entry},
      {C::CopyLink, "复制预签名链接", kFileMenu, {}, nullptr, copy_link_row},
      {C::CopyPath, "复制路径", kEntryMenus, {}, nullptr, copy_path_row},
      {C::Properties, "属性", kOneEntry, {}, nullptr, properties_row},
      {C::NewFolder, "新建文件夹", kCrumbMenu | kBackgroundMenu | kToolbarStart, Icon::Plus, nullptr, new_folder_row},
      {C::UploadFiles, "上传文件", kBackgroundMenu, {}, nullptr, upload_row},
      {C::UploadFolders, "上传文件夹", kBackgroundMenu, {}, nullptr, upload_row},
      {C::Reload, "刷新", kBackgroundMenu, {}, nullptr, reload_row},
      {C::ShowSyncData, "显示同步数据", kBackgroundMenu, {}, nullptr, show_sync_data_row},
      {C::Migrate, "迁移到…", kFolderMenu | kSeveralMenu | kCrumbMenu | kBackgroundMenu, {}, nullptr, migrate_row},
      {C::Delete, "删除", kEntryMenus | kToolbarStart, Icon::Trash, below_the_top, delete_entries},
      {C::OpenSearch, "搜索", kToolbarEnd, Icon::Search, nullptr, open_search_row},
      {C::ShowList, "列表", kToolbarEnd, Icon::Rows2, nullptr, set_layout},
      {C::ShowTiles, "平铺", kToolbarEnd, Icon::Grid2x2, nullptr, set_layout},
      {C::TogglePreview, "检查器", kToolbarEnd, Icon::PanelRight, nullptr, toggle_preview_row},
      {C::ToggleTransfers, "传输", kToolbarEnd, Icon::PanelBottom, nullptr, set_layout},
      // The keys' alone.
      {C::SelectPrev, {}, 0, {}, nullptr, list_keys},
      {C::ExtendPrev, {}, 0, {}, nullptr, list_keys},
      {C::SelectNext, {}, 0, {}, nullptr, list_keys},
      {C::ExtendNext, {}, 0, {}, nullptr, list_keys},
      {C::SelectFirst, {}, 0, {}, nullptr, list_keys},
      {C::SelectLast, {}, 0, {}, nullptr, list_keys},
      {C::ExtendFirst, {}, 0, {}, nullptr, list_keys},
      {C::ExtendLast, {}, 0, {}, nullptr, list_keys},
      {C::PageUp, {}, 0, {}, nullptr, list_keys},
      {C::PageDown, {}, 0, {}, nullptr, list_keys},
      {C::ExtendPageUp, {}, 0, {}, nullptr, list_keys},
      {C::ExtendPageDown, {}, 0, {}, nullptr, list_keys},
      {C::Activate, {}, 0, {}, nullptr, activate_row},
      {C::GoBack, {}, 0, {}, nullptr, list_keys},
      {C::GoForward, {}, 0, {}, nullptr, list_keys},
      {C::SelectAll, {}, 0, {}, nullptr, list_keys},
      {C::FocusFilter, {}, 0, {}, nullptr, focus_filter_row},
      {C::CloseSearch, {}, 0, {}, nullptr, close_innermost},
      {C::OpenMenu, {}, 0, {}, nullptr, open_menu_row},
  };
  return rows;
}

// The command must have a row: the search result is used directly, with no fallback for an unknown
// id.
const CommandRow& row_of(Command id) {
  const auto& rows = command_rows();
  return *std::find_if(rows.begin(), rows.end(), [id](const CommandRow& r) { return r.id == id; });
}

// Keeps the table's order, which is therefore the order on screen. The pointers refer to the
// static table and need no owner.
std::vector<const CommandRow*> rows_in(Place place) {
  std::vector<const CommandRow*> out;
  for (const CommandRow& r : command_rows()) {
    // Download carries three bits and so matches in the file menu, the menu for several entries
    // and the start of the toolbar; a row with 0 matches nowhere.
    if (r.places & place) out.push_back(&r);
  }
  return out;
}

// Leads from an action's type to its command. The bare names are the types of browser/actions.h,
// while those after C:: are the enum's values of the same spelling, so each line must name the
// same one three times.
const std::vector<ActionCommand>& keymap_commands() {
  using C = Command;
  static const std::vector<ActionCommand> table = {
      {typeid(SelectPrev), C::SelectPrev, make_action<SelectPrev>},
      {typeid(ExtendPrev), C::ExtendPrev, make_action<ExtendPrev>},
      {typeid(SelectNext), C::SelectNext, make_action<SelectNext>},
      {typeid(ExtendNext), C::ExtendNext, make_action<ExtendNext>},
      {typeid(SelectFirst), C::SelectFirst, make_action<SelectFirst>},
      {typeid(SelectLast), C::SelectLast, make_action<SelectLast>},
      {typeid(ExtendFirst), C::ExtendFirst, make_action<ExtendFirst>},
      {typeid(ExtendLast), C::ExtendLast, make_action<ExtendLast>},
      {typeid(PageUp), C::PageUp, make_action<PageUp>},
      {typeid(PageDown), C::PageDown, make_action<PageDown>},
      {typeid(ExtendPageUp), C::ExtendPageUp, make_action<ExtendPageUp>},
      {typeid(ExtendPageDown), C::ExtendPageDown, make_action<ExtendPageDown>},
      {typeid(Open), C::Open, make_action<Open>},
      {typeid(Activate), C::Activate, make_action<Activate>},
      {typeid(GoUp), C::GoUp, make_action<GoUp>},
      {typeid(GoBack), C::GoBack, make_action<GoBack>},
      {typeid(GoForward), C::GoForward, make_action<GoForward>},
      {typeid(Refresh), C::Refresh, make_action<Refresh>},
      {typeid(Delete), C::Delete, make_action<Delete>},
      {typeid(SelectAll), C::SelectAll, make_action<SelectAll>},
      {typeid(FocusFilter), C::FocusFilter, make_action<FocusFilter>},
      {typeid(OpenSearch), C::OpenSearch, make_action<OpenSearch>},
      {typeid(CloseSearch), C::CloseSearch, make_action<CloseSearch>},
      {typeid(Rename), C::Rename, make_action<Rename>},
      {typeid(OpenMenu), C::OpenMenu, make_action<OpenMenu>},
  };
  return table;
}

// Several keystrokes may lead to one command, and their order matters: key_hint shows the first.
// Delete is therefore shown as Ctrl+Backspace, although the delete key works as well, and Open as
// Enter.
const std::vector<KeyCommand>& key_commands() {
  using C = Command;
  static const std::vector<KeyCommand> keys = {
      {"up", C::SelectPrev},
      {"down", C::SelectNext},
      {"shift-up", C::ExtendPrev},
      {"shift-down", C::ExtendNext},
      {"enter", C::Open},
      {"space", C::Activate},
      {"secondary-down", C::Open},
      {"backspace", C::GoUp},
      {"secondary-up", C::GoUp},
      {"secondary-[", C::GoBack},
      {"secondary-]", C::GoForward},
      {"secondary-r", C::Refresh},
      {"secondary-backspace", C::Delete},
      {"secondary-a", C::SelectAll},
      {"secondary-f", C::FocusFilter},
      {"secondary-shift-f", C::OpenSearch},
      {"escape", C::CloseSearch},
      {"f2", C::Rename},
      {"shift-f10", C::OpenMenu},
      {"contextmenu", C::OpenMenu},
      {"apps", C::OpenMenu},
      // The platform's list keys, beside the fixed table.
      {"home", C::SelectFirst},
      {"end", C::SelectLast},
      {"shift-home", C::ExtendFirst},
      {"shift-end", C::ExtendLast},
      {"pageup", C::PageUp},
      {"pagedown", C::PageDown},
      {"shift-pageup", C::ExtendPageUp},
      {"shift-pagedown", C::ExtendPageDown},
      {"delete", C::Delete},
  };
  return keys;
}

// Turns a keystroke into the text shown to the user: "secondary-shift-f" becomes "Ctrl+Shift+F"
// and "f2" becomes "F2". Each round takes one modifier off the front, and what remains is the key.
// A modifier not listed below is dropped from the text.
std::string keystroke_hint(std::string_view keystroke) {
  std::string out;
  std::string_view rest = keystroke;
  // A key named "-" ("secondary--") ends the text after its separator.
  for (std::size_t dash = rest.find('-'); dash != std::string_view::npos && dash + 1 < rest.size();
       dash = rest.find('-')) {
    const std::string_view word = rest.substr(0, dash);
    if (word == "secondary" || word == "ctrl") out += "Ctrl+";
    if (word == "alt") out += "Alt+";
    if (word == "shift") out += "Shift+";
    if (word == "super") out += "Super+";
    // Steps past the separator too. For "secondary--" this leaves "-", where the loop stops, and
    // the result is "Ctrl+-".
    rest.remove_prefix(dash + 1);
  }
  std::string key(rest);
  // An empty string has no front, and toupper is undefined for negative values, hence the test and
  // the cast. Only the first letter changes, so "pageup" gives "Pageup".
  if (!key.empty()) key.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(key.front())));
  return out + key;
}

// Gives an empty text for a command without a key, such as Upload.
std::string key_hint(Command id) {
  for (const KeyCommand& k : key_commands()) {
    if (k.command == id) return keystroke_hint(k.keystroke);
  }
  return {};
}

// The way in for keys and toolbar. The entries are copies taken before the command starts, so it
// may change the selection or reload the folder without losing what it works on.
Outcome run(Browser& b, Command id, const InputContext& context) {
  const CommandRow& row = row_of(id);
  // The keys that only move through the list or its history need no copy
  // of the selection.
  std::vector<Entry> entries = row.run == list_keys ? std::vector<Entry>() : b.selected_entries();
  return row.run(b, CommandCall{id, std::move(entries), false, context});
}

// Takes the entries by value, so they outlive the menu that is closed in the next step. Closing
// first also means that a command which opens something new does not have it cleared afterwards.
void run_from_menu(Browser& b, Command id, std::vector<Entry> entries, QWidget* window) {
  b.context_menu.reset();
  // Only the window is filled in; focus and page keep their defaults, so a menu's command must not
  // depend on them.
  InputContext context;
  context.window = window;
  row_of(id).run(b, CommandCall{id, std::move(entries), true, context});
  // The menu is gone whatever the command did, so the views are told even if it changed nothing
  // else.
  b.notify();
}

}  // namespace orvo::browser::controller
