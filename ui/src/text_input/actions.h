/*
 * Declares the kit's actions, one per line, each pairing an identifier with a text name made of
 * its namespace and that same identifier. The three nested namespaces keep short names such as
 * Left, Copy or Confirm out of orvo itself, and the prefix keeps the text names apart in the same
 * way. register_kit_actions, declared at the end, takes the registry to fill and uses the global
 * one by default. Adding or removing a line changes the counts stated in the comments here.
 */
#pragma once
// The widget kit's actions: 37 for the text input, 9 for popover lists
// (declared, registered, bound and handled nowhere in this program) and one
// for keyboard-activatable buttons.

#include "framework/action.h"

namespace orvo {

namespace text_input {
// The text repeats the identifier by hand, so a rename has to change both to keep the pattern.
ORVO_UI_ACTION(Backspace, "text_input::Backspace");
ORVO_UI_ACTION(Delete, "text_input::Delete");
ORVO_UI_ACTION(Left, "text_input::Left");
ORVO_UI_ACTION(Right, "text_input::Right");
ORVO_UI_ACTION(WordLeft, "text_input::WordLeft");
ORVO_UI_ACTION(WordRight, "text_input::WordRight");
ORVO_UI_ACTION(Home, "text_input::Home");
ORVO_UI_ACTION(End, "text_input::End");
// The Select actions from here to SelectEnd mirror the eight movements from Left to End, in the
// same order.
ORVO_UI_ACTION(SelectLeft, "text_input::SelectLeft");
ORVO_UI_ACTION(SelectRight, "text_input::SelectRight");
ORVO_UI_ACTION(SelectWordLeft, "text_input::SelectWordLeft");
ORVO_UI_ACTION(SelectWordRight, "text_input::SelectWordRight");
ORVO_UI_ACTION(SelectHome, "text_input::SelectHome");
ORVO_UI_ACTION(SelectEnd, "text_input::SelectEnd");
ORVO_UI_ACTION(SelectAll, "text_input::SelectAll");
ORVO_UI_ACTION(Copy, "text_input::Copy");
ORVO_UI_ACTION(Cut, "text_input::Cut");
ORVO_UI_ACTION(Paste, "text_input::Paste");
ORVO_UI_ACTION(Undo, "text_input::Undo");
ORVO_UI_ACTION(Redo, "text_input::Redo");
// The selecting partners of this pair stand further down, as SelectDocumentStart and
// SelectDocumentEnd.
ORVO_UI_ACTION(DocumentStart, "text_input::DocumentStart");
ORVO_UI_ACTION(DocumentEnd, "text_input::DocumentEnd");
ORVO_UI_ACTION(ShowCharacterPalette, "text_input::ShowCharacterPalette");
ORVO_UI_ACTION(InsertNewline, "text_input::InsertNewline");
ORVO_UI_ACTION(Up, "text_input::Up");
ORVO_UI_ACTION(Down, "text_input::Down");
ORVO_UI_ACTION(SelectUp, "text_input::SelectUp");
ORVO_UI_ACTION(SelectDown, "text_input::SelectDown");
ORVO_UI_ACTION(DeleteWord, "text_input::DeleteWord");
ORVO_UI_ACTION(PageUp, "text_input::PageUp");
ORVO_UI_ACTION(PageDown, "text_input::PageDown");
ORVO_UI_ACTION(SelectPageUp, "text_input::SelectPageUp");
ORVO_UI_ACTION(SelectPageDown, "text_input::SelectPageDown");
ORVO_UI_ACTION(SelectDocumentStart, "text_input::SelectDocumentStart");
ORVO_UI_ACTION(SelectDocumentEnd, "text_input::SelectDocumentEnd");
ORVO_UI_ACTION(Submit, "text_input::Submit");
ORVO_UI_ACTION(Cancel, "text_input::Cancel");
}  // namespace text_input

namespace picker {
// These share the Select prefix with text actions such as SelectLeft, but their text names begin
// with "picker::", so the two groups stay distinct.
ORVO_UI_ACTION(SelectNext, "picker::SelectNext");
ORVO_UI_ACTION(SelectPrevious, "picker::SelectPrevious");
ORVO_UI_ACTION(Confirm, "picker::Confirm");
ORVO_UI_ACTION(SecondaryConfirm, "picker::SecondaryConfirm");
ORVO_UI_ACTION(TabPressed, "picker::TabPressed");
ORVO_UI_ACTION(NavigateBack, "picker::NavigateBack");
ORVO_UI_ACTION(Dismiss, "picker::Dismiss");
ORVO_UI_ACTION(NextTab, "picker::NextTab");
ORVO_UI_ACTION(PreviousTab, "picker::PreviousTab");
}  // namespace picker

namespace button {
// Has its own namespace, so its text name starts with "button::" and not with the text input's
// prefix.
ORVO_UI_ACTION(ActivateButton, "button::ActivateButton");
}  // namespace button

namespace text_input {
// Registers the kit's 47 actions; called once at start-up.
void register_kit_actions(ui::ActionRegistry& registry = ui::ActionRegistry::global());
}  // namespace text_input

}  // namespace orvo
