#pragma once
// The workspace's widget: the main window's content below the kit's root.
// It declares the "Workspace" key context, carries the workspace's action
// listeners, is the workspace's focus handle and keeps the workspace alive.

#include <QWidget>

#include "framework/entity.h"

namespace orvo::workspace {

class Workspace;

class WorkspaceView : public QWidget {
  Q_OBJECT
 public:
  explicit WorkspaceView(ui::Handle<Workspace> workspace, QWidget* parent = nullptr);
  ~WorkspaceView() override;

  const ui::Handle<Workspace>& workspace() const { return workspace_; }

 protected:
  // The window's opaque background in the workspace's theme; the views it
  // holds draw over it.
  void paintEvent(QPaintEvent* event) override;

 private:
  ui::Handle<Workspace> workspace_;
};

}  // namespace orvo::workspace
