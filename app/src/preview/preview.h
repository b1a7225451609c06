#pragma once
// What the browser and the shell use of the preview: the pane's record,
// its set-up, opening and following, the unsaved-edits guard, the divider
// and zoom with their keymap actions, the panel and its editing controls.
// The module's other headers (loads, office files, saving, sharing, the
// web view) are its own.

#include "preview/actions.h"
#include "preview/edit_bindings.h"
#include "preview/geometry.h"
#include "preview/open.h"
#include "preview/panel.h"
#include "preview/setup.h"
#include "preview/state.h"
#include "preview/unsaved.h"
