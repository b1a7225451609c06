#pragma once
// A list widget over a ListState that paints only the rows in view. The
// owner supplies the row painter; the widget scrolls with the wheel (the
// wheel event passes on once the list is at its limit, so an outer area can
// scroll) and reports presses on rows.
//
// Assistive tools see a list whose children are the rows in view (any other
// row is made when asked for by index, never all of them): beside the
// painter the owner gives the row text, and through RowAccess the selection,
// the current row and what a row's actions do. The owner calls the announce
// functions when its selection or current row changes.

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
  // The text a user reads first in a row (its name for assistive tools).
  using RowText = std::function<QString(std::size_t ix)>;
  // What assistive tools may ask of and do with rows; each part optional.
  struct RowAccess {
    std::function<bool(std::size_t ix)> selected;
    // The row the keyboard is on.
    std::function<std::optional<std::size_t>()> current;
    // "Press": what a double click or Enter does.
    std::function<void(std::size_t ix)> activate;
    // "SetFocus": the row becomes the selection and the current row.
    std::function<void(std::size_t ix)> select;
    // "ShowMenu": the row's context menu, at a point of the widget.
    std::function<void(std::size_t ix, QPoint pos)> show_menu;
  };

  explicit ListView(std::shared_ptr<ListState> state, QWidget* parent = nullptr);

  const std::shared_ptr<ListState>& state() const { return state_; }
  void set_row_painter(RowPainter painter) { painter_ = std::move(painter); }
  void set_row_pressed(RowPressed pressed) { pressed_ = std::move(pressed); }
  void set_row_text(RowText text) { row_text_ = std::move(text); }
  void set_row_access(RowAccess access) { row_access_ = std::move(access); }
  const RowText& row_text() const { return row_text_; }
  const RowAccess& row_access() const { return row_access_; }
  // The current row changed: a focused list tells assistive tools.
  void announce_current_row();
  // The selection changed: `row` when only that row did.
  void announce_selection(std::optional<std::size_t> row = std::nullopt);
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
  RowText row_text_;
  RowAccess row_access_;
  std::size_t last_painted_ = 0;
  // The rows in view that assistive tools were last told of.
  std::pair<std::size_t, std::size_t> announced_range_{0, 0};
};

}  // namespace orvo::ui
