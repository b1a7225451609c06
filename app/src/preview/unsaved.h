#pragma once
// Unsaved edits of the previewed text and the prompt that guards them.
// Activation, the render that follows the selection and closing ask here
// before they would replace or hide edited text.

#include <optional>

#include "browser/model.h"

class QWidget;

#include "preview/host.h"
#include "preview/pane_work.h"
#include "preview/state.h"

namespace orvo::preview::load {

// Asks "保存对文件的修改？" (保存, 不保存, 取消) and carries out the waiting
// action after the answer: show `pending` when given, else close the pane
// (preview/save.h). The action replaces any that was waiting; the
// render stops following the selection until the answer.
void confirm_save(const PaneWork& work, std::optional<Entry> pending, QWidget* window);

}  // namespace orvo::preview::load
