/*
 * Maps keystrokes to actions for text inputs, popovers and buttons, and puts the text input's
 * share into a keymap. build_table lays out the rows, default_keystrokes looks keystrokes up in
 * them, and bind_keys walks the leading rows, asking the collector's resolver which keystrokes a
 * row has in a context. install_default_bindings ties this together: it registers the actions,
 * collects the bindings with default_keystrokes as resolver, then hands them to the keymap. Row
 * order matters, because bind_keys picks rows by position and the later ones have no action
 * factory.
 */
#include "text_input/bindings.h"

#include <cstdio>
#include <cstdlib>

#include "text_input/actions.h"

namespace orvo::text_input {
namespace {

using Ctx = std::vector<std::string_view>;

// Context lists shared by the rows below. bind_keys asks for a row's keystrokes once per name in
// its list, so a name added here reaches all rows using that list.
const Ctx kE{"TextInput", "BareInput", "TerminalSearchInput", "MultilineInput"};
// kE plus two terminal contexts; the ctrl-a row alone uses it.
const Ctx kET{"TextInput", "BareInput", "TerminalSearchInput", "MultilineInput", "TerminalPane", "TerminalFindOpen"};
const Ctx kM{"MultilineInput"};
// BareInput is absent, so ctrl-backspace gets no binding there.
const Ctx kW{"MultilineInput", "TextInput", "TerminalSearchInput"};
const Ctx kS{"TextInput", "TerminalSearchInput"};
const Ctx kP{"Picker"};
const Ctx kPQ{"Picker", "QuickTerminalConfirmation"};
const Ctx kB{"Button"};

// Gives all action types one plain function-pointer signature, the one BindingRow::make_action
// holds. A must be default-constructible and derive from ui::Action.
template <class A>
std::unique_ptr<ui::Action> make() {
  return std::make_unique<A>();
}

// For rows whose keystrokes all share the same contexts: each keystroke gets its own copy of ctx.
// Rows whose keystrokes differ, such as document_start, fill BindingRow directly.
BindingRow row(std::string_view id, std::vector<std::string_view> keys, const Ctx& ctx,
               std::unique_ptr<ui::Action> (*action)()) {
  // Built while keys still has its size; the next statement moves keys away.
  std::vector<Ctx> per_key(keys.size(), ctx);
  return BindingRow{id, std::move(keys), ctx, std::move(per_key), action};
}

std::vector<BindingRow> build_table() {
  std::vector<BindingRow> t;
  t.push_back(row("text_input.backspace", {"backspace"}, kE, make<Backspace>));
  t.push_back(row("text_input.delete", {"delete"}, kE, make<Delete>));
  t.push_back(row("text_input.left", {"left"}, kE, make<Left>));
  t.push_back(row("text_input.right", {"right"}, kE, make<Right>));
  t.push_back(row("text_input.word_left", {"ctrl-left"}, kE, make<WordLeft>));
  t.push_back(row("text_input.word_right", {"ctrl-right"}, kE, make<WordRight>));
  t.push_back(row("text_input.home", {"home"}, kE, make<Home>));
  t.push_back(row("text_input.end", {"end"}, kE, make<End>));
  t.push_back(row("text_input.select_left", {"shift-left"}, kE, make<SelectLeft>));
  t.push_back(row("text_input.select_right", {"shift-right"}, kE, make<SelectRight>));
  t.push_back(row("text_input.select_word_left", {"shift-ctrl-left"}, kE, make<SelectWordLeft>));
  t.push_back(row("text_input.select_word_right", {"shift-ctrl-right"}, kE, make<SelectWordRight>));
  t.push_back(row("text_input.select_home", {"shift-home"}, kE, make<SelectHome>));
  t.push_back(row("text_input.select_end", {"shift-end"}, kE, make<SelectEnd>));
  t.push_back(row("text_input.select_all", {"ctrl-a"}, kET, make<SelectAll>));
  t.push_back(row("text_input.copy", {"ctrl-c"}, kE, make<Copy>));
  t.push_back(row("text_input.cut", {"ctrl-x"}, kE, make<Cut>));
  t.push_back(row("text_input.paste", {"ctrl-v"}, kE, make<Paste>));
  t.push_back(row("text_input.undo", {"ctrl-z"}, kE, make<Undo>));
  t.push_back(row("text_input.redo", {"shift-ctrl-z"}, kE, make<Redo>));
  // "ctrl-up" and "ctrl-down" reach the ends of the text in multi-line
  // inputs only.
  t.push_back(BindingRow{"text_input.document_start", {"ctrl-home", "ctrl-up"}, kE, {kE, kM}, make<DocumentStart>});
  t.push_back(BindingRow{"text_input.document_end", {"ctrl-end", "ctrl-down"}, kE, {kE, kM}, make<DocumentEnd>});
  t.push_back(row("text_input.show_character_palette", {"ctrl-space"}, kE, make<ShowCharacterPalette>));
  // "enter" is bound here for kM and again by the submit row for kS. The two lists have no name in
  // common, so one context never gets both meanings.
  t.push_back(row("text_input.insert_newline", {"enter"}, kM, make<InsertNewline>));
  t.push_back(row("text_input.up", {"up"}, kM, make<Up>));
  t.push_back(row("text_input.down", {"down"}, kM, make<Down>));
  t.push_back(row("text_input.select_up", {"shift-up"}, kM, make<SelectUp>));
  t.push_back(row("text_input.select_down", {"shift-down"}, kM, make<SelectDown>));
  t.push_back(row("text_input.delete_word", {"ctrl-backspace"}, kW, make<DeleteWord>));
  t.push_back(row("text_input.page_up", {"pageup"}, kM, make<PageUp>));
  t.push_back(row("text_input.page_down", {"pagedown"}, kM, make<PageDown>));
  t.push_back(row("text_input.select_page_up", {"shift-pageup"}, kM, make<SelectPageUp>));
  t.push_back(row("text_input.select_page_down", {"shift-pagedown"}, kM, make<SelectPageDown>));
  t.push_back(row("text_input.select_document_start", {"ctrl-shift-home"}, kM, make<SelectDocumentStart>));
  t.push_back(row("text_input.select_document_end", {"ctrl-shift-end"}, kM, make<SelectDocumentEnd>));
  t.push_back(row("text_input.submit", {"enter"}, kS, make<Submit>));
  t.push_back(row("text_input.cancel", {"escape"}, kS, make<Cancel>));
  // From here on the factory is nullptr, so these rows must stay behind the first kTextInputRows,
  // whose factories bind_keys calls.
  t.push_back(row("popover.select_next", {"down"}, kP, nullptr));
  t.push_back(row("popover.select_previous", {"up", "shift-tab"}, kP, nullptr));
  t.push_back(row("popover.confirm", {"enter"}, kPQ, nullptr));
  t.push_back(row("popover.secondary_confirm", {"alt-enter", "ctrl-shift-enter"}, kP, nullptr));
  t.push_back(row("popover.tab_pressed", {"tab"}, kP, nullptr));
  t.push_back(row("popover.navigate_back", {"alt-backspace", "alt-left"}, kP, nullptr));
  t.push_back(row("popover.dismiss", {"escape"}, kPQ, nullptr));
  t.push_back(row("popover.next_tab", {"ctrl-tab"}, kP, nullptr));
  t.push_back(row("popover.previous_tab", {"ctrl-shift-tab"}, kP, nullptr));
  t.push_back(row("button.activate", {"enter", "space"}, kB, nullptr));
  return t;
}

// Counts the rows from "backspace" to "cancel". A text input row added among them needs this
// raised by one: with 38 such rows and a count of 37, "cancel" would sit at index 37 and the loop
// in bind_keys would stop before it.
constexpr std::size_t kTextInputRows = 37;

}  // namespace

const std::vector<BindingRow>& default_binding_table() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const std::vector<BindingRow> table = build_table();
  return table;
}

// Checks each keystroke of the row against its own context list. For "text_input.document_start"
// in "TextInput" the result is {"ctrl-home"}, since "ctrl-up" lists kM alone; in "MultilineInput"
// it is both, in table order.
std::vector<std::string> default_keystrokes(std::string_view binding_id,
                                            std::optional<std::string_view> context_name) {
  std::vector<std::string> out;
  for (auto& r : default_binding_table()) {
    if (r.binding_id != binding_id) continue;
    // A row with lists of unequal length is read up to the shorter one.
    const std::size_t n = std::min(r.keystrokes.size(), r.keystroke_contexts.size());
    for (std::size_t i = 0; i < n; ++i) {
      for (auto c : r.keystroke_contexts[i]) {
        // An empty entry stands for "no context".
        if (context_name ? (!c.empty() && c == *context_name) : c.empty()) {
          out.emplace_back(r.keystrokes[i]);
          break;
        }
      }
    }
    // Ids are taken as unique: the search ends at the first row with this id, even if none of its
    // keystrokes matched.
    break;
  }
  return out;
}

void bind_keys(BindingCollector& collector) {
  auto& table = default_binding_table();
  for (std::size_t i = 0; i < kTextInputRows && i < table.size(); ++i) {
    auto& r = table[i];
    for (auto context : r.contexts) {
      // The resolver, not the row, decides the keystrokes, so another resolver can replace the
      // defaults. It is asked just for names in r.contexts.
      auto keys = collector.resolve(r.binding_id, context);
      for (auto& k : keys) {
        // make takes ownership of the action, hence a new one per keystroke.
        auto b = ui::KeyBinding::make(k, r.make_action(), context);
        if (!b) {
          std::fprintf(stderr, "default key binding %s rejected: %s\n", std::string(r.binding_id).c_str(),
                       b.error().full().c_str());
          std::abort();
        }
        collector.bindings.push_back(std::move(*b));
      }
    }
  }
}

void install_default_bindings(ui::Keymap& keymap) {
  register_kit_actions();
  KeystrokeResolver resolve = default_keystrokes;
  // The collector stores a reference to the resolver, so resolve has to outlive it.
  BindingCollector collector{{}, resolve};
  bind_keys(collector);
  keymap.add_bindings(std::move(collector.bindings));
}

void register_kit_actions(ui::ActionRegistry& r) {
  r.add<Backspace>();
  r.add<Delete>();
  r.add<Left>();
  r.add<Right>();
  r.add<WordLeft>();
  r.add<WordRight>();
  r.add<Home>();
  r.add<End>();
  r.add<SelectLeft>();
  r.add<SelectRight>();
  r.add<SelectWordLeft>();
  r.add<SelectWordRight>();
  r.add<SelectHome>();
  r.add<SelectEnd>();
  r.add<SelectAll>();
  r.add<Copy>();
  r.add<Cut>();
  r.add<Paste>();
  r.add<Undo>();
  r.add<Redo>();
  r.add<DocumentStart>();
  r.add<DocumentEnd>();
  r.add<ShowCharacterPalette>();
  r.add<InsertNewline>();
  r.add<Up>();
  r.add<Down>();
  r.add<SelectUp>();
  r.add<SelectDown>();
  r.add<DeleteWord>();
  r.add<PageUp>();
  r.add<PageDown>();
  r.add<SelectPageUp>();
  r.add<SelectPageDown>();
  r.add<SelectDocumentStart>();
  r.add<SelectDocumentEnd>();
  r.add<Submit>();
  r.add<Cancel>();
  // The popover and button actions are registered too, although their table rows carry no factory.
  r.add<picker::SelectNext>();
  r.add<picker::SelectPrevious>();
  r.add<picker::Confirm>();
  r.add<picker::SecondaryConfirm>();
  r.add<picker::TabPressed>();
  r.add<picker::NavigateBack>();
  r.add<picker::Dismiss>();
  r.add<picker::NextTab>();
  r.add<picker::PreviousTab>();
  r.add<button::ActivateButton>();
}

}  // namespace orvo::text_input
