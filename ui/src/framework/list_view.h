#pragma once
// A list widget over a ListState that paints only the rows in view. The
// owner supplies the row painter; the widget scrolls with the wheel (the
// wheel event passes on once the list is at its limit, so an outer area can
// scroll) and reports presses on rows.

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "framework/list_state.h"

namespace orvo::ui {

class ListView : public QWidget {
  Q_OBJECT
 public:
  using RowPainter = std::function<void(QPainter& painter, std::size_t ix, const QRectF& bounds)>;
  using RowPressed = std::function<void(std::size_t ix, QMouseEvent* event)>;

  explicit ListView(std::shared_ptr<ListState> state, QWidget* parent = nullptr);

  const std::shared_ptr<ListState>& state() const { return state_; }
  void set_row_painter(RowPainter painter) { painter_ = std::move(painter); }
  void set_row_pressed(RowPressed pressed) { pressed_ = std::move(pressed); }
  // The row under a point of the widget, when there is one.
  std::optional<std::size_t> row_at(QPointF pos) const;
  // Rows painted by the last paint (for tests and benchmarks).
  std::size_t last_painted_rows() const { return last_painted_; }

 Q_SIGNALS:
  void scrolled();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<ListState> state_;
  RowPainter painter_;
  RowPressed pressed_;
  std::size_t last_painted_ = 0;
};

}  // namespace orvo::ui
