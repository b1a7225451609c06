#pragma once
// Keystrokes in the keymap's text form: modifier words joined to a key name
// by "-", in any order ("shift-ctrl-left", "ctrl-shift-home", "pageup",
// "contextmenu", "secondary-shift-f"). "secondary" is the platform's main
// command modifier: Ctrl here. Key names are lower case. "apps" is a second
// name of the menu key: it keeps its spelling in text() but equals
// "contextmenu", so a binding of either name matches the key.

#include <string>
#include <string_view>

#include "error/error.h"

class QKeyEvent;

namespace orvo::ui {

struct Keystroke {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;  // the "super" key
  std::string key;

  static Result<Keystroke> parse(std::string_view text);
  // The keystroke of a key press; an empty key when the key has no name
  // here (a lone modifier, an unknown key).
  static Keystroke from_event(const QKeyEvent& event);
  // Canonical text: "ctrl-alt-shift-super-<key>".
  std::string text() const;

  friend bool operator==(const Keystroke& a, const Keystroke& b);
};

}  // namespace orvo::ui
