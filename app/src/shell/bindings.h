#pragma once
// The workspace's action listeners, attached to the widget that declares the
// "Workspace" key context. Each holds a weak handle: a workspace that is gone
// makes them do nothing.

#include <QWidget>

#include "framework/entity.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::shell {

using workspace_model::Workspace;

void attach_listeners(QWidget* root, const ui::WeakHandle<Workspace>& workspace);

}  // namespace orvo::shell
