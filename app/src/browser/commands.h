#pragma once
// The browser's commands, one row each: its id, its label, where it shows
// (the context menus, the toolbar), the rule that keeps it out of a menu,
// and what it does. The keymap binds ids (key_commands), the toolbar and
// the menus list them, and a key, a button or a menu row runs its row by
// id, so the three can never name different commands. A row's key hint is
// the first key bound to its id, so a menu never shows a key that does
// something else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "browser/model.h"
#include "framework/action.h"
#include "icons/icon.h"

class QWidget;

namespace orvo::text_input {
class TextInput;
}

namespace orvo::browser {

class Browser;
struct Navigator;
enum class ViewMode : std::uint8_t;

namespace controller {

enum class Command : std::uint8_t {
  SelectPrev,
  ExtendPrev,
  SelectNext,
  ExtendNext,
  SelectFirst,
  SelectLast,
  ExtendFirst,
  ExtendLast,
  PageUp,
  PageDown,
  ExtendPageUp,
  ExtendPageDown,
  Open,
  Activate,
  GoUp,
  GoBack,
  GoForward,
  Refresh,
  Delete,
  SelectAll,
  FocusFilter,
  OpenSearch,
  CloseSearch,
  Rename,
  OpenMenu,
  Upload,
  Download,
  NewFolder,
  ShowList,
  ShowTiles,
  TogglePreview,
  ToggleTransfers,
  // The menus' own.
  Favorite,
  CopyLink,
  CopyPath,
  Properties,
  Migrate,
  UploadFiles,
  UploadFolders,
  // 刷新 of the menu: the row cache goes first, where the key and the
  // toolbar's 刷新 keep it.
  Reload,
  ShowSyncData,
};

// Where a row shows: the entry menus (one file, one folder, several
// entries), a breadcrumb's folder menu, the folder's background menu, and
// the toolbar on either side of its drag strip and filter box.
enum Place : std::uint8_t {
  kFileMenu = 1 << 0,
  kFolderMenu = 1 << 1,
  kSeveralMenu = 1 << 2,
  kCrumbMenu = 1 << 3,
  kBackgroundMenu = 1 << 4,
  kToolbarStart = 1 << 5,
  kToolbarEnd = 1 << 6,
};

// What the view knows at the moment of an input and the browser does not.
struct InputContext {
  QWidget* window = nullptr;  // prompts open over it
  std::size_t page = 1;       // items the list shows whole
  bool list_focused = false;  // the browser's root holds the keyboard focus
  const text_input::TextInput* focused_input = nullptr;
  bool pane_focused = false;  // the focus is inside the preview pane
};

// What the view still has to do after a command.
enum class Outcome : std::uint8_t {
  Done,
  Propagate,    // the key is not the browser's: pass it on
  FocusFilter,  // move the keyboard focus into the filter box
};

// One run of a command: what it acts on (a menu row's entries, frozen when
// the menu opened; the selection for a key or a button) and what the view
// knows.
struct CommandCall {
  Command id;
  std::vector<Entry> entries;
  bool from_menu = false;
  const InputContext& context;
};

struct CommandRow {
  Command id;
  std::string_view label;  // empty for a key's alone
  std::uint8_t places = 0;
  std::optional<components::Icon> icon;  // the toolbar's
  // Whether a menu on `entries` shows the row.
  bool (*shown)(const std::vector<Entry>& entries) = nullptr;
  Outcome (*run)(Browser& browser, const CommandCall& call) = nullptr;
};

// Every command, in the order the menus and the toolbar list them.
const std::vector<CommandRow>& command_rows();
const CommandRow& row_of(Command id);
// The rows that show in `place`, in order.
std::vector<const CommandRow*> rows_in(Place place);

// The keymap's side: the action each command's keys send, and the
// browser's keys in the order the keymap adds them.
struct ActionCommand {
  std::type_index action;
  Command command;
  std::unique_ptr<ui::Action> (*make)();
};
const std::vector<ActionCommand>& keymap_commands();
struct KeyCommand {
  std::string_view keystroke;  // the keymap's text form
  Command command;
};
const std::vector<KeyCommand>& key_commands();
// The first key bound to `id` as a menu shows it ("Ctrl+Backspace"); empty
// for a command no key runs.
std::string key_hint(Command id);
// "secondary-backspace" as a person reads it: "Ctrl+Backspace".
std::string keystroke_hint(std::string_view keystroke);

// A key or a toolbar button: the row of `id` on the selection.
Outcome run(Browser& browser, Command id, const InputContext& context);
// A menu row: the menu closes, the row runs on the menu's entries, the
// browser redraws.
void run_from_menu(Browser& browser, Command id, std::vector<Entry> entries, QWidget* window);

// The commands that need navigation's parts alone, as their rows run them.
void go_up(Navigator nav);
void show_layout(Navigator nav, ViewMode mode);
void toggle_transfers(Navigator nav);

}  // namespace controller
}  // namespace orvo::browser
