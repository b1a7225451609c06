#pragma once
// The pieces of a window frame that a window without a system title bar
// draws itself: drag areas that move the window as a caption would, and the
// eight thin strips along the frame that resize it. Both windows of the
// program use them.

#include <array>
#include <functional>

#include <QWidget>

namespace orvo::titlebar {

// A part of the window by which it is moved. A left press runs `on_press`
// first (if set), then asks the platform for an interactive move; other
// buttons pass on to the widget behind.
class DragArea : public QWidget {
 public:
  DragArea(const char* id, QWidget* parent);
  std::function<void()> on_press;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// A thin strip along the frame by which the window is resized.
class ResizeEdge : public QWidget {
 public:
  ResizeEdge(Qt::Edges edges, QWidget* parent);
  Qt::Edges edges() const { return edges_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Qt::Edges edges_;
};

// The eight edges of `parent` ("resize-left" ... "resize-bottom-right"):
// 4 px along the sides, 10 px squares at the corners.
class ResizeFrame {
 public:
  explicit ResizeFrame(QWidget* parent);
  // Lays them along a `size` area; hidden when the window is not `framed`
  // (maximised or full screen).
  void place(QSize size, bool framed);
  // Above every sibling, so the frame stays reachable.
  void raise();

 private:
  std::array<ResizeEdge*, 8> edges_{};
};

}  // namespace orvo::titlebar
