#pragma once
// The workspace's action listeners, attached to the widget that declares the
// "Workspace" key context. Each holds a weak handle: a workspace that is gone
// makes them do nothing.

#include <QWidget>

#include "framework/entity.h"

namespace orvo::shell {

class Workspace;

// The dashboard in the content column: no selection, no migration page,
// the window titled with the product alone.
void show_dashboard(Workspace& workspace, QWidget* window);

void attach_listeners(QWidget* root, const ui::WeakHandle<Workspace>& workspace);

}  // namespace orvo::shell
