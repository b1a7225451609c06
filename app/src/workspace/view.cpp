/*
 * Ties a widget to its workspace: the constructor sets up name, focus, key context and listeners,
 * and painting fills the background.
 */
#include "workspace/view.h"

#include <QPainter>

#include "framework/dispatch.h"
#include "workspace/bindings.h"
#include "workspace/workspace.h"

namespace orvo::workspace {

WorkspaceView::WorkspaceView(ui::Handle<Workspace> workspace, QWidget* parent)
    : QWidget(parent), workspace_(std::move(workspace)) {
  setObjectName("workspace");
  setFocusPolicy(Qt::StrongFocus);
  ui::set_key_context(this, "Workspace");
  workspace_->focus_handle = this;
  // The listeners get a weak handle; the strong one is the view's own member.
  attach_listeners(this, ui::WeakHandle<Workspace>(workspace_));
}

WorkspaceView::~WorkspaceView() = default;

void WorkspaceView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), workspace_->theme.background.to_qcolor());
}

}  // namespace orvo::workspace
