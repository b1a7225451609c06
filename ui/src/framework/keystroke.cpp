/*
 * Converts between keymap text, Qt key events and the Keystroke value that bindings are compared
 * by. parse and from_event share one table of named keys, so a bound key and a pressed key come
 * out under the same name; letters, function keys and other printable keys are worked out from
 * their ranges.
 */
#include "framework/keystroke.h"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <QKeyEvent>

namespace orvo::ui {
namespace {

struct NamedKey {
  Qt::Key qt;
  std::string_view name;
};

// from_event takes the first row with the event's key, so the order of rows sharing a key matters,
// while parse accepts the name of any row. Return and the keypad's Enter share a name, so one
// binding answers both.
constexpr std::array kNamedKeys = {
    NamedKey{Qt::Key_Left, "left"},        NamedKey{Qt::Key_Right, "right"},
    NamedKey{Qt::Key_Up, "up"},            NamedKey{Qt::Key_Down, "down"},
    NamedKey{Qt::Key_Home, "home"},        NamedKey{Qt::Key_End, "end"},
    NamedKey{Qt::Key_PageUp, "pageup"},    NamedKey{Qt::Key_PageDown, "pagedown"},
    NamedKey{Qt::Key_Backspace, "backspace"}, NamedKey{Qt::Key_Delete, "delete"},
    NamedKey{Qt::Key_Insert, "insert"},    NamedKey{Qt::Key_Return, "enter"},
    NamedKey{Qt::Key_Enter, "enter"},      NamedKey{Qt::Key_Escape, "escape"},
    NamedKey{Qt::Key_Tab, "tab"},          NamedKey{Qt::Key_Space, "space"},
    NamedKey{Qt::Key_Menu, "contextmenu"},
    // Second name of the menu key; from_event gives the first.
    NamedKey{Qt::Key_Menu, "apps"},
};

std::string_view canonical_key(std::string_view key) { return key == "apps" ? "contextmenu" : key; }

bool is_f_key(std::string_view s) {
  // At most two digits follow, so n stays small. A lone "f" is a letter and is settled in
  // valid_key before this is asked.
  if (s.size() < 2 || s.size() > 3 || s[0] != 'f') return false;
  int n = 0;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 24;
}

bool valid_key(std::string_view key) {
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    // Printable ASCII except upper-case letters (names are lower case).
    return c > 0x20 && c < 0x7f && !(c >= 'A' && c <= 'Z');
  }
  for (auto& k : kNamedKeys) {
    if (k.name == key) return true;
  }
  return is_f_key(key);
}

}  // namespace

Result<Keystroke> Keystroke::parse(std::string_view text) {
  Keystroke ks;
  std::string_view rest = text;
  // Each pass takes one modifier off the front: "ctrl-shift-home" leaves "shift-home", then
  // "home", which has no dash and is the key. In "ctrl--" the first dash is not the last
  // character, so ctrl is taken and the "-" left over is the key.
  for (;;) {
    auto dash = rest.find('-');
    // A trailing "-" is the minus key itself ("ctrl--").
    if (dash == std::string_view::npos || dash + 1 == rest.size() || dash == 0) break;
    auto word = rest.substr(0, dash);
    if (word == "ctrl" || word == "control" || word == "secondary") {
      ks.ctrl = true;
    } else if (word == "alt") {
      ks.alt = true;
    } else if (word == "shift") {
      ks.shift = true;
    } else if (word == "super" || word == "cmd" || word == "win" || word == "meta") {
      ks.meta = true;
    } else {
      return fail(fmt::format("invalid keystroke \"{}\": unknown modifier \"{}\"", text, word));
    }
    rest = rest.substr(dash + 1);
  }
  // A modifier without a key fails here: "ctrl-" stops the loop at its trailing dash and is looked
  // up whole.
  if (!valid_key(rest)) return fail(fmt::format("invalid keystroke \"{}\": unknown key \"{}\"", text, rest));
  ks.key = std::string(rest);
  return ks;
}

Keystroke Keystroke::from_event(const QKeyEvent& event) {
  Keystroke ks;
  const auto mods = event.modifiers();
  ks.ctrl = mods.testFlag(Qt::ControlModifier);
  ks.alt = mods.testFlag(Qt::AltModifier);
  ks.shift = mods.testFlag(Qt::ShiftModifier);
  ks.meta = mods.testFlag(Qt::MetaModifier);
  const int key = event.key();
  // Qt reports Shift+Tab as a key of its own; folding it into tab with shift lets a "shift-tab"
  // binding match.
  if (key == Qt::Key_Backtab) {
    ks.shift = true;
    ks.key = "tab";
    return ks;
  }
  for (auto& k : kNamedKeys) {
    if (k.qt == key) {
      ks.key = std::string(k.name);
      return ks;
    }
  }
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
    ks.key = fmt::format("f{}", key - Qt::Key_F1 + 1);
  } else if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    // Qt's letter codes do not depend on Shift, so Shift+C gives "c" with the shift flag set.
    ks.key = std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  } else if (key > 0x20 && key < 0x7f) {
    ks.key = std::string(1, static_cast<char>(key));
  }
  // parse refuses an empty key, so a press left without a name here equals no parsed keystroke.
  return ks;
}

bool operator==(const Keystroke& a, const Keystroke& b) {
  return a.ctrl == b.ctrl && a.alt == b.alt && a.shift == b.shift && a.meta == b.meta &&
         canonical_key(a.key) == canonical_key(b.key);
}

std::string Keystroke::text() const {
  std::string out;
  if (ctrl) out += "ctrl-";
  if (alt) out += "alt-";
  if (shift) out += "shift-";
  if (meta) out += "super-";
  out += key;
  return out;
}

}  // namespace orvo::ui
