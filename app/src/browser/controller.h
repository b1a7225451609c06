#pragma once
// The browser's input turned into its commands: keymap actions and toolbar
// buttons (one Command each), clicks and presses on the file list, drags
// and drops, and typed keys. The view finds what lies under the pointer and
// what has the focus; everything it decides from that lives here, so it is
// tested without a window. Runs inside an update of the browser, on the
// parts it changes and the commands it hands on (Controls), never on the
// whole browser.

#include <QPoint>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "browser/commands.h"
#include "browser/model.h"
#include "browser/navigation.h"
#include "framework/entity.h"

class QMimeData;
class QWidget;

namespace orvo::text_input {
class TextInput;
}

namespace orvo::browser {

class Browser;

namespace controller {

// What the controller reads and changes: navigation's parts, the inputs
// and overlays it closes or reads the focus of, and the commands. `self`
// only tells this browser's drags from another's.
struct Controls {
  Controls(Browser& browser);  // NOLINT: a browser is its own parts
  Navigator nav;
  NameEditor& name_editor;
  PropertiesPanel& properties_panel;
  const std::optional<ContextMenu>& context_menu;
  const preview_model::PreviewState& preview;
  const text_input::TextInput* filter_input;
  const Browser* self;
  Commands& commands;
};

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
  // The toolbar's own.
  Upload,
  Download,
  NewFolder,
  ShowList,
  ShowTiles,
  TogglePreview,
  ToggleTransfers,
};

// The keymap actions the view listens for, each with its command.
struct ActionCommand {
  std::type_index action;
  Command command;
};
const std::vector<ActionCommand>& keymap_commands();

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

Outcome run(Controls controls, Command command, const InputContext& context);

// An item of the list under the pointer: its visible position and row.
struct ItemHit {
  std::size_t position;
  std::uint32_t row;
};

// A right press: the entry menu of the selection, the item joining it
// alone when it was not selected; off the items, the folder's menu.
void context_press(Controls controls, std::optional<ItemHit> hit, QPoint at);
// A left click released on an item, with Shift and Ctrl (or the platform
// key) as held when it was pressed.
void click(Controls controls, ItemHit hit, bool shift, bool ctrl);
// The second click of a series opens the item.
void double_click(Controls controls, ItemHit hit);
// A crumb: a right press opens the folder's menu, a click goes there.
void crumb_press(Controls controls, const std::string& prefix, QPoint at);
void crumb_click(Controls controls, const std::string& prefix);

// What a drag started on `hit` carries: the selection when the item is in
// it, else the item alone.
std::shared_ptr<const std::vector<Entry>> drag_payload(Controls controls, ItemHit hit);
// Whether a drag may drop here: this browser's entries, or local files.
bool accepts_drag(const QMimeData* mime, Controls controls);
// A drop onto the folder `target` (a crumb, a folder item): dragged entries
// of this browser move there (those that can), local files upload there.
void drop_into(Controls controls, const QMimeData& mime, const std::string& target);
// A drop on the list: onto a folder item it goes into the folder; anywhere
// else the shown folder takes local files only.
void drop_on_list(Controls controls, const QMimeData& mime, std::optional<ItemHit> hit);

// Whether a key typed on the list types ahead: the browser's root has the
// focus, no search or name editor is open and the key types ahead.
bool takes_key(Controls controls, bool list_focused, std::string_view text, bool ctrl, bool alt, bool meta);
// A key that takes_key took.
void type_key(Controls controls, std::string_view text, std::chrono::steady_clock::time_point now);

// While the subscription is kept (a view shows the browser), the preview
// follows the selection after each change of the browser, and once now.
ui::Subscription follow_selection(const std::shared_ptr<Browser>& browser);

}  // namespace controller
}  // namespace orvo::browser
