/*
 * Builds key bindings from text and picks the one that answers a keystroke. Text is checked when a
 * binding is made, so resolve only compares names and values. The pointer resolve returns leads
 * into the keymap's own vector, so adding or clearing bindings may leave it dangling.
 */
#include "framework/keymap.h"

#include <fmt/format.h>

namespace orvo::ui {

Result<KeyContextPredicate> KeyContextPredicate::parse(std::string_view text) {
  auto ok = !text.empty();
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) ok = false;
  }
  // Empty text has already cleared ok, so text[0] is not read for it.
  if (!ok || (text[0] >= '0' && text[0] <= '9')) return fail(fmt::format("invalid key context \"{}\"", text));
  return KeyContextPredicate{std::string(text)};
}

Result<KeyBinding> KeyBinding::make(std::string_view keystroke, std::unique_ptr<Action> action,
                                    std::optional<std::string_view> context) {
  auto ks = Keystroke::parse(keystroke);
  if (!ks) return std::unexpected(ks.error());
  KeyBinding b{std::move(*ks), std::move(action), std::nullopt};
  if (context) {
    auto pred = KeyContextPredicate::parse(*context);
    if (!pred) return std::unexpected(pred.error());
    b.context = std::move(*pred);
  }
  return b;
}

Keymap& Keymap::global() {
  static Keymap keymap;
  return keymap;
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
  for (auto& b : bindings) bindings_.push_back(std::move(b));
}

const KeyBinding* Keymap::resolve(const Keystroke& keystroke, const std::vector<std::string>& stack) const {
  const KeyBinding* best = nullptr;
  long best_depth = -1;
  for (auto& b : bindings_) {
    if (!(b.keystroke == keystroke)) continue;
    long depth = 0;  // no context: everywhere, below every context
    if (b.context) {
      depth = -1;
      // Searched from the innermost entry outward, so a repeated name counts at its deepest place.
      // In the stack "app", "", "editor", a binding for "editor" gets depth 3, one for "app" 1,
      // and one without a context 0.
      for (std::size_t i = stack.size(); i-- > 0;) {
        if (stack[i] == b.context->name) {
          depth = static_cast<long>(i) + 1;
          break;
        }
      }
      if (depth < 0) continue;
    }
    // Later bindings win ties.
    if (depth >= best_depth) {
      best = &b;
      best_depth = depth;
    }
  }
  return best;
}

}  // namespace orvo::ui
