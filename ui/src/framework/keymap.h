#pragma once
// The keymap: key bindings of keystrokes to actions, each bound in a key
// context (or everywhere). The focused element and its ancestors form a
// context stack, outermost first. Of the bindings of a keystroke, the one
// whose context sits deepest in the stack wins; between bindings at the same
// depth, the one added later wins. A binding without a context applies
// everywhere, below every context.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "framework/action.h"
#include "framework/keystroke.h"

namespace orvo::ui {

// A key-context predicate: one context name (letters, digits, "_").
struct KeyContextPredicate {
  std::string name;
  static Result<KeyContextPredicate> parse(std::string_view text);
};

struct KeyBinding {
  Keystroke keystroke;
  std::unique_ptr<Action> action;
  std::optional<KeyContextPredicate> context;

  // Parses both texts; a keystroke or context that does not parse is an error.
  static Result<KeyBinding> make(std::string_view keystroke, std::unique_ptr<Action> action,
                                 std::optional<std::string_view> context);
};

class Keymap {
 public:
  // The keymap of the application (UI thread).
  static Keymap& global();

  void add_bindings(std::vector<KeyBinding> bindings);
  void clear() { bindings_.clear(); }
  const std::vector<KeyBinding>& bindings() const { return bindings_; }

  // The winning binding for `keystroke` under `context_stack` (outermost
  // first; an empty entry is an element without a context), or nullptr.
  const KeyBinding* resolve(const Keystroke& keystroke, const std::vector<std::string>& context_stack) const;

 private:
  std::vector<KeyBinding> bindings_;
};

}  // namespace orvo::ui
