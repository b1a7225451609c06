#pragma once
// The program's own key bindings and action registrations: the 42 fixed
// bindings and nine more for the file list's platform keys (Home, End, Page
// Up, Page Down, each also with Shift, and Delete), added after the kit's
// text-input bindings in four batches. A text the keymap refuses stops the program at start-up: it is a
// programming error.

#include <cstddef>
#include <string_view>
#include <vector>

#include "framework/action.h"
#include "framework/keymap.h"

namespace orvo::keymap {

// Registers the program's 42 action types.
void register_actions(ui::ActionRegistry& registry = ui::ActionRegistry::global());

// Actions bound to several keystrokes: one binding each.
ui::KeyBinding bind_toggle_sidebar(std::string_view keystroke);

// The batches: the workspace's nine, connection selection i (secondary-2
// selects 0, secondary-9 selects 7), the settings window's one and the
// browser and preview's 33 (the browser's from its command table,
// browser/commands.h).
std::vector<ui::KeyBinding> workspace_bindings();
ui::KeyBinding select_connection_binding(std::size_t i);
std::vector<ui::KeyBinding> settings_bindings();
std::vector<ui::KeyBinding> browser_bindings();

// Adds the four batches to `keymap`, in order.
void add_app_bindings(ui::Keymap& keymap = ui::Keymap::global());

}  // namespace orvo::keymap
