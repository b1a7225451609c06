#pragma once
// The browser's pointer and typing input: clicks and presses on the file
// list, drags and drops, and typed keys (keymap actions and toolbar buttons
// run the command table's rows, browser/commands.h). The view finds what
// lies under the pointer and what has the focus; everything it decides from
// that lives here, so it is tested without a window. Runs inside an update
// of the browser, on the parts it changes and the handles it starts work
// through (Controls), never on the whole browser.

#include <QPoint>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/commands.h"
#include "browser/menus.h"
#include "browser/model.h"
#include "browser/navigation.h"
#include "browser/operations.h"
#include "framework/entity.h"

class QMimeData;

namespace orvo::browser {

class Browser;

namespace controller {

// What the controller reads and changes: navigation's parts, the menu it
// opens and the transfers and moves its drops start. `self` only tells this
// browser's drags from another's.
struct Controls {
  explicit Controls(Browser& browser);
  Navigator nav;
  const NameEditor& name_editor;
  menus::MenuParts menu;
  operations::TransferParts transfer;
  const Browser* self;
};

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
