// The kit's default key bindings and actions: every one of the 114
// text-input bindings resolves in its context to its action, keys reach
// nothing where the table binds nothing, and the 47 actions build by name.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/keymap.h"
#include "text_input/actions.h"
#include "text_input/bindings.h"

namespace orvo::text_input {
namespace {

// The four contexts that share the common editing keys; kM holds the keys that need rows or pages.
const std::vector<std::string> kE{"TextInput", "BareInput", "TerminalSearchInput", "MultilineInput"};
const std::vector<std::string> kM{"MultilineInput"};

// One key and action with the contexts where they belong together. A key may appear in more than
// one row: "enter" is InsertNewline in MultilineInput but Submit in TextInput.
struct Expect {
  const char* keystroke;
  const char* action;
  std::vector<std::string> contexts;
};

// Written out from the binding table as users see it: key, action, contexts.
const std::vector<Expect> kExpected = {
    {"backspace", "text_input::Backspace", kE},
    {"delete", "text_input::Delete", kE},
    {"left", "text_input::Left", kE},
    {"right", "text_input::Right", kE},
    {"ctrl-left", "text_input::WordLeft", kE},
    {"ctrl-right", "text_input::WordRight", kE},
    {"home", "text_input::Home", kE},
    {"end", "text_input::End", kE},
    {"shift-left", "text_input::SelectLeft", kE},
    {"shift-right", "text_input::SelectRight", kE},
    {"shift-ctrl-left", "text_input::SelectWordLeft", kE},
    {"shift-ctrl-right", "text_input::SelectWordRight", kE},
    {"shift-home", "text_input::SelectHome", kE},
    {"shift-end", "text_input::SelectEnd", kE},
    {"ctrl-a", "text_input::SelectAll",
     {"TextInput", "BareInput", "TerminalSearchInput", "MultilineInput", "TerminalPane", "TerminalFindOpen"}},
    {"ctrl-c", "text_input::Copy", kE},
    {"ctrl-x", "text_input::Cut", kE},
    {"ctrl-v", "text_input::Paste", kE},
    {"ctrl-z", "text_input::Undo", kE},
    {"shift-ctrl-z", "text_input::Redo", kE},
    {"ctrl-home", "text_input::DocumentStart", kE},
    {"ctrl-up", "text_input::DocumentStart", kM},
    {"ctrl-end", "text_input::DocumentEnd", kE},
    {"ctrl-down", "text_input::DocumentEnd", kM},
    {"ctrl-space", "text_input::ShowCharacterPalette", kE},
    {"enter", "text_input::InsertNewline", kM},
    {"up", "text_input::Up", kM},
    {"down", "text_input::Down", kM},
    {"shift-up", "text_input::SelectUp", kM},
    {"shift-down", "text_input::SelectDown", kM},
    {"ctrl-backspace", "text_input::DeleteWord", {"MultilineInput", "TextInput", "TerminalSearchInput"}},
    {"pageup", "text_input::PageUp", kM},
    {"pagedown", "text_input::PageDown", kM},
    {"shift-pageup", "text_input::SelectPageUp", kM},
    {"shift-pagedown", "text_input::SelectPageDown", kM},
    {"ctrl-shift-home", "text_input::SelectDocumentStart", kM},
    {"ctrl-shift-end", "text_input::SelectDocumentEnd", kM},
    {"enter", "text_input::Submit", {"TextInput", "TerminalSearchInput"}},
    {"escape", "text_input::Cancel", {"TextInput", "TerminalSearchInput"}},
};

// Includes the two terminal contexts, which bind only ctrl-a, so the keymap test also sees where a
// key must not reach its action.
const std::vector<std::string> kAllContexts{"TextInput",    "BareInput",        "TerminalSearchInput",
                                            "MultilineInput", "TerminalPane", "TerminalFindOpen"};

// The binder asks once for each pair of action and context, and makes one binding per keystroke
// answered. DocumentStart and DocumentEnd have two keys each in MultilineInput, which is how 112
// questions give 114 bindings.
TEST(TextInputBindings, BinderAsks112TimesAndMakes114BindingsByContext) {
  int asked = 0;
  // Passes each question on unchanged, so the count is taken without altering the answers.
  KeystrokeResolver counting = [&](std::string_view id, std::optional<std::string_view> ctx) {
    ++asked;
    return default_keystrokes(id, ctx);
  };
  BindingCollector c{{}, counting};
  bind_keys(c);
  EXPECT_EQ(asked, 112);
  ASSERT_EQ(c.bindings.size(), 114u);
  std::map<std::string, int> per_context;
  for (auto& b : c.bindings) ++per_context[b.context->name];
  // The counts add up to 114. TextInput has the 23 keys of BareInput plus ctrl-backspace, enter
  // and escape, which makes 26.
  EXPECT_EQ(per_context, (std::map<std::string, int>{{"TextInput", 26},
                                                     {"BareInput", 23},
                                                     {"TerminalSearchInput", 26},
                                                     {"MultilineInput", 37},
                                                     {"TerminalPane", 1},
                                                     {"TerminalFindOpen", 1}}));
  // Order: row by row, then context, then keystroke.
  EXPECT_EQ(c.bindings[0].action->name(), "text_input::Backspace");
  EXPECT_EQ(c.bindings[0].context->name, "TextInput");
  // The last row is Cancel, and TerminalSearchInput is the last of its contexts.
  EXPECT_EQ(c.bindings.back().action->name(), "text_input::Cancel");
  EXPECT_EQ(c.bindings.back().context->name, "TerminalSearchInput");

  // A resolver with nothing to say binds nothing; one with two keys binds two.
  KeystrokeResolver none = [](std::string_view, std::optional<std::string_view>) { return std::vector<std::string>{}; };
  BindingCollector empty{{}, none};
  bind_keys(empty);
  EXPECT_TRUE(empty.bindings.empty());
  KeystrokeResolver two = [](std::string_view id, std::optional<std::string_view> ctx) {
    // Answers for one action in one context only, so both bindings must come from that single
    // question. Ids are dotted lower case here, unlike the action names.
    if (id == "text_input.left" && ctx == std::optional<std::string_view>("TextInput")) {
      return std::vector<std::string>{"f1", "f2"};
    }
    return std::vector<std::string>{};
  };
  BindingCollector twice{{}, two};
  bind_keys(twice);
  ASSERT_EQ(twice.bindings.size(), 2u);
  // The answer's order is kept, so f1 stays before f2.
  EXPECT_EQ(twice.bindings[0].keystroke.key, "f1");
  EXPECT_EQ(twice.bindings[1].keystroke.key, "f2");
}

// Tries each expected key in all six contexts, both where it must work and where it must not.
// Adding, moving or removing a default binding means changing kExpected and the totals together.
TEST(TextInputBindings, EveryKeyResolvesToItsActionInEveryContext) {
  ui::Keymap km;
  install_default_bindings(km);
  // The whole keymap, compared with the number of checks at the end.
  ASSERT_EQ(km.bindings().size(), 114u);
  int checked = 0;
  for (auto& e : kExpected) {
    auto ks = ui::Keystroke::parse(e.keystroke);
    ASSERT_TRUE(ks) << e.keystroke;
    for (auto& ctx : kAllContexts) {
      // A stack of one context, so an enclosing context cannot answer in its place.
      auto* b = km.resolve(*ks, {ctx});
      const bool bound_here = std::find(e.contexts.begin(), e.contexts.end(), ctx) != e.contexts.end();
      if (bound_here) {
        // ASSERT, because the next line follows the pointer.
        ASSERT_TRUE(b) << e.keystroke << " in " << ctx;
        EXPECT_EQ(b->action->name(), e.action) << e.keystroke << " in " << ctx;
        ++checked;
      } else if (b) {
        // Another row may own the key here ("enter"), never this action.
        EXPECT_NE(b->action->name(), e.action) << e.keystroke << " in " << ctx;
      }
    }
  }
  // Each check is a different pair of key and context. As many checks as bindings means that
  // kExpected leaves none of them out.
  EXPECT_EQ(checked, 114);

  // What single-line contexts leave to the enclosing ones.
  for (const char* key : {"up", "down", "pageup", "pagedown", "shift-up", "shift-pagedown", "ctrl-up", "ctrl-down"}) {
    // Null lets a list or page around the input use these keys itself.
    EXPECT_EQ(km.resolve(*ui::Keystroke::parse(key), {"TextInput"}), nullptr) << key;
  }
  // BareInput leaves out enter and ctrl-backspace, and MultilineInput leaves out escape: their
  // owners get these keys.
  EXPECT_EQ(km.resolve(*ui::Keystroke::parse("enter"), {"BareInput"}), nullptr);
  EXPECT_EQ(km.resolve(*ui::Keystroke::parse("escape"), {"MultilineInput"}), nullptr);
  EXPECT_EQ(km.resolve(*ui::Keystroke::parse("ctrl-backspace"), {"BareInput"}), nullptr);
  // The rows for popovers and buttons are never bound.
  EXPECT_EQ(km.resolve(*ui::Keystroke::parse("space"), {"Button"}), nullptr);
  // The table does hold popover keys for Picker, as the next test shows, but the binder never asks
  // for them.
  EXPECT_EQ(km.resolve(*ui::Keystroke::parse("tab"), {"Picker"}), nullptr);
}

// Looks at the table directly, rows included that no binding is made from. An unknown id or
// context gives an empty list, not an error.
TEST(TextInputBindings, DefaultKeystrokesAnswerFromTheTable) {
  using V = std::vector<std::string>;
  // One action can have more keys in one context than in another: ctrl-up is added only for
  // MultilineInput.
  EXPECT_EQ(default_keystrokes("text_input.document_start", "MultilineInput"), (V{"ctrl-home", "ctrl-up"}));
  EXPECT_EQ(default_keystrokes("text_input.document_start", "TextInput"), (V{"ctrl-home"}));
  EXPECT_EQ(default_keystrokes("popover.select_previous", "Picker"), (V{"up", "shift-tab"}));
  EXPECT_EQ(default_keystrokes("popover.confirm", "QuickTerminalConfirmation"), (V{"enter"}));
  // Context names are matched with their case.
  EXPECT_TRUE(default_keystrokes("text_input.backspace", "textinput").empty());
  // No context is not a wildcard: it matches none of this action's rows.
  EXPECT_TRUE(default_keystrokes("text_input.backspace", std::nullopt).empty());
  EXPECT_TRUE(default_keystrokes("text_input.nothing", "TextInput").empty());
  EXPECT_EQ(default_binding_table().size(), 47u);
  for (auto& row : default_binding_table()) {
    // Covers the popover rows too, whose spelling the keymap test would not notice.
    for (auto k : row.keystrokes) EXPECT_TRUE(ui::Keystroke::parse(k)) << k;
  }
}

// Actions are built from their names alone, and two of the same type are equal whatever object
// they live in.
TEST(KitActions, All47BuildByNameAndCompareByType) {
  ui::ActionRegistry reg;
  register_kit_actions(reg);
  EXPECT_EQ(reg.size(), 47u);
  for (auto& e : kExpected) {
    // These actions take no arguments, so an unexpected object must not make the build fail.
    auto a = reg.build(e.action, nlohmann::json{{"any", "thing"}});
    ASSERT_TRUE(a) << e.action;
    EXPECT_EQ((*a)->name(), e.action);
  }
  // The picker and button actions have no default binding but are registered all the same. Null
  // arguments are accepted like the object above.
  for (const char* name : {"picker::SelectNext", "picker::PreviousTab", "button::ActivateButton",
                           "text_input::ShowCharacterPalette"}) {
    auto a = reg.build(name, nullptr);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ((*a)->name(), name);
  }
  EXPECT_TRUE(Up{}.equals(Up{}));
  EXPECT_FALSE(Up{}.equals(Down{}));
  // A clone is a separate object, so equality here cannot rest on its address.
  EXPECT_TRUE(Up{}.clone()->equals(Up{}));
  auto e = reg.find("text_input::Up");
  ASSERT_TRUE(e);
  // The entry carries no schema, aliases or documentation, and reports that as empty.
  EXPECT_FALSE(e->json_schema);
  EXPECT_TRUE(e->deprecated_aliases.empty());
  EXPECT_FALSE(e->documentation);
}

}  // namespace
}  // namespace orvo::text_input
