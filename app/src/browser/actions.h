/*
 * Declares one action type for each thing a key can do in the browser, named by the type's own
 * name under browser::. The types carry no behaviour here: keymap_commands in browser/commands.cpp
 * pairs each with a Command, key_commands binds keystrokes to those commands, and command_rows
 * holds the function that runs. A new action needs an entry in the first of these too, or no
 * command answers to it.
 */
#pragma once
// The file browser's keyboard actions.

#include "framework/action.h"

namespace orvo::browser {
ORVO_UI_ACTION(SelectPrev, "browser::SelectPrev");
ORVO_UI_ACTION(SelectNext, "browser::SelectNext");
ORVO_UI_ACTION(ExtendPrev, "browser::ExtendPrev");
ORVO_UI_ACTION(ExtendNext, "browser::ExtendNext");
ORVO_UI_ACTION(SelectFirst, "browser::SelectFirst");
ORVO_UI_ACTION(SelectLast, "browser::SelectLast");
ORVO_UI_ACTION(ExtendFirst, "browser::ExtendFirst");
ORVO_UI_ACTION(ExtendLast, "browser::ExtendLast");
ORVO_UI_ACTION(PageUp, "browser::PageUp");
ORVO_UI_ACTION(PageDown, "browser::PageDown");
ORVO_UI_ACTION(ExtendPageUp, "browser::ExtendPageUp");
ORVO_UI_ACTION(ExtendPageDown, "browser::ExtendPageDown");
ORVO_UI_ACTION(Open, "browser::Open");
ORVO_UI_ACTION(Activate, "browser::Activate");
ORVO_UI_ACTION(GoUp, "browser::GoUp");
ORVO_UI_ACTION(GoBack, "browser::GoBack");
ORVO_UI_ACTION(GoForward, "browser::GoForward");
ORVO_UI_ACTION(Refresh, "browser::Refresh");
ORVO_UI_ACTION(Delete, "browser::Delete");
ORVO_UI_ACTION(SelectAll, "browser::SelectAll");
ORVO_UI_ACTION(FocusFilter, "browser::FocusFilter");
ORVO_UI_ACTION(OpenSearch, "browser::OpenSearch");
ORVO_UI_ACTION(CloseSearch, "browser::CloseSearch");
ORVO_UI_ACTION(Rename, "browser::Rename");
ORVO_UI_ACTION(OpenMenu, "browser::OpenMenu");
}  // namespace orvo::browser
