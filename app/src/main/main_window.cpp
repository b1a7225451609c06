#include "main/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "framework/overlay.h"
#include "shell/view.h"

namespace orvo::main {

MainWindow::MainWindow() {
  setObjectName("main-window");
  setAttribute(Qt::WA_DeleteOnClose);
  // The workspace draws the title bar, its caption buttons and drag areas.
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowTitle(kTitle);
  setMinimumSize(kMinWidth, kMinHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  kit_root_ = new QWidget(this);
  kit_root_->setObjectName("kit-root");
  layout->addWidget(kit_root_);
  auto* inner = new QVBoxLayout(kit_root_);
  inner->setContentsMargins(0, 0, 0, 0);
  ui::OverlayHost::of(kit_root_);
}

void MainWindow::set_content(shell::WorkspaceView* view) {
  content_ = view;
  // The view holds the keyboard when nothing in it does: it reads as the window.
  view->setAccessibleName(kTitle);
  kit_root_->layout()->addWidget(view);
}

shell::WorkspaceView* MainWindow::content() const {
  return static_cast<shell::WorkspaceView*>(content_.data());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (close_hook_ && !close_hook_()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace orvo::main
