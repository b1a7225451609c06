/*
 * Lets a window without a system frame be moved and resized: child widgets catch the left press
 * and ask the platform to run the interactive move or resize from there.
 */
#include "titlebar/frame_edges.h"

#include <QMouseEvent>
#include <QWindow>

namespace orvo::titlebar {
namespace {
constexpr int kEdge = 4;
constexpr int kCorner = 10;
}  // namespace

DragArea::DragArea(const char* id, QWidget* parent) : QWidget(parent) {
  setObjectName(id);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumWidth(0);
}

void DragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  if (on_press) on_press();
  // windowHandle() is null until the top-level widget has a native window; the press is then
  // accepted but moves nothing.
  if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

ResizeEdge::ResizeEdge(Qt::Edges edges, QWidget* parent) : QWidget(parent), edges_(edges) {
  const bool h = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool v = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (h && v) {
    // Top-left and bottom-right share the falling diagonal cursor, the other two corners the
    // rising one.
    const bool main_diag = edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge);
    setCursor(main_diag ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
  } else {
    setCursor(h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
  }
}

void ResizeEdge::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  event->accept();
  if (QWindow* handle = window()->windowHandle()) handle->startSystemResize(edges_);
}

// The strips are children of `parent`, which deletes them; this object holds plain pointers and
// must not be used after `parent` is gone.
ResizeFrame::ResizeFrame(QWidget* parent) {
  // Index i must mean the same edge here, in `names` and in the rectangles of place().
  const Qt::Edges edges[8] = {Qt::LeftEdge,
                              Qt::RightEdge,
                              Qt::TopEdge,
                              Qt::BottomEdge,
                              Qt::TopEdge | Qt::LeftEdge,
                              Qt::TopEdge | Qt::RightEdge,
                              Qt::BottomEdge | Qt::LeftEdge,
                              Qt::BottomEdge | Qt::RightEdge};
  const char* names[8] = {"resize-left",     "resize-right",     "resize-top",         "resize-bottom",
                          "resize-top-left", "resize-top-right", "resize-bottom-left", "resize-bottom-right"};
  for (int i = 0; i < 8; ++i) {
    edges_[i] = new ResizeEdge(edges[i], parent);
    edges_[i]->setObjectName(names[i]);
  }
}

void ResizeFrame::place(QSize size, bool framed) {
  const int w = size.width(), h = size.height();
  // Side strips stop kCorner short of each end, leaving the corner squares uncovered. At 800 by
  // 600 the left strip is 4 by 580 at (0, 10) and the bottom-right square starts at (790, 590).
  const QRect r[8] = {{0, kCorner, kEdge, h - 2 * kCorner}, {w - kEdge, kCorner, kEdge, h - 2 * kCorner},
                      {kCorner, 0, w - 2 * kCorner, kEdge}, {kCorner, h - kEdge, w - 2 * kCorner, kEdge},
                      {0, 0, kCorner, kCorner},             {w - kCorner, 0, kCorner, kCorner},
                      {0, h - kCorner, kCorner, kCorner},   {w - kCorner, h - kCorner, kCorner, kCorner}};
  for (int i = 0; i < 8; ++i) {
    edges_[i]->setGeometry(r[i]);
    edges_[i]->setVisible(framed);
  }
}

void ResizeFrame::raise() {
  for (auto* e : edges_) e->raise();
}

}  // namespace orvo::titlebar
