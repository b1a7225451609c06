#pragma once
// The kit's default key bindings: one static table of 47 rows (binding id,
// keystrokes, the contexts of the row and, per keystroke, the contexts where
// it applies). Rows 1 to 37 are the text input's and are bound at start-up;
// the popover and button rows are data only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/keymap.h"

namespace orvo::text_input {

struct BindingRow {
  std::string_view binding_id;
  std::vector<std::string_view> keystrokes;
  std::vector<std::string_view> contexts;
  // One list per keystroke; an empty view in a list stands for no context.
  std::vector<std::vector<std::string_view>> keystroke_contexts;
  // Builds the row's action (text input rows only).
  std::unique_ptr<ui::Action> (*make_action)();
};

const std::vector<BindingRow>& default_binding_table();

// The keystrokes the table assigns to `binding_id` in `context_name` (none:
// the keystrokes bound with no context). Never fails; may be empty.
std::vector<std::string> default_keystrokes(std::string_view binding_id,
                                            std::optional<std::string_view> context_name);

using KeystrokeResolver =
    std::function<std::vector<std::string>(std::string_view, std::optional<std::string_view>)>;

struct BindingCollector {
  std::vector<ui::KeyBinding> bindings;
  const KeystrokeResolver& resolve;
};

// Appends the text input's bindings: rows 1 to 37, context by context,
// keystroke by keystroke. A keystroke or context that does not parse is a
// programming error and stops the program.
void bind_keys(BindingCollector& collector);

// Start-up: registers the kit's actions and adds the default text-input
// bindings to the application's keymap.
void install_default_bindings(ui::Keymap& keymap = ui::Keymap::global());

}  // namespace orvo::text_input
