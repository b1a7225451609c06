/*
 * Draws and scrolls a list through a shared ListState, which does all the geometry. Painting,
 * wheel events and resizes each run its layout for the widget's current size first, so offsets,
 * limits and row bounds match what is on screen. Presses are mapped back to rows through the same
 * state.
 */
#include "framework/list_view.h"

#include <QAccessible>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "framework/effects.h"
#include "framework/list_accessible.h"

namespace orvo::ui {

ListView::ListView(std::shared_ptr<ListState> state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  install_list_accessibility();
}

void ListView::announce_current_row() { send_current_row_event(this); }

void ListView::announce_selection(std::optional<std::size_t> row) { send_selection_event(this, row); }

std::optional<std::size_t> ListView::row_at(QPointF pos) const {
  if (pos.y() < 0 || pos.y() >= height()) return std::nullopt;
  const float y = state_->scroll_offset() + static_cast<float>(pos.y());
  // item_at_y() clamps to the last item, so without this check the blank space below a short list
  // would count as that row.
  if (y >= state_->content_height()) return std::nullopt;
  return state_->item_at_y(y);
}

void ListView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  auto [first, last] = state_->layout(QSizeF(width(), height()));
  last_painted_ = 0;
  // The range is recorded only while assistive tools are active, so once they start, the next
  // paint reports any range that differs from the last one told.
  if (std::pair(first, last) != announced_range_ && QAccessible::isActive()) {
    announced_range_ = {first, last};
    send_rows_in_view_event(this);
  }
  if (!painter_) return;
  for (auto ix = first; ix < last; ++ix) {
    auto bounds = state_->bounds_for_item(ix);
    p.save();
    painter_(p, ix, *bounds);
    p.restore();
    ++last_painted_;
  }
}

void ListView::wheelEvent(QWheelEvent* event) {
  float dy = 0;
  // Deltas are negated because turning the wheel down gives negative values: an angle delta of
  // -120 with default rows of 20 scrolls by +60.
  if (!event->pixelDelta().isNull()) {
    dy = -static_cast<float>(event->pixelDelta().y());
  } else {
    // One notch (120) scrolls three default rows.
    dy = -static_cast<float>(event->angleDelta().y()) / 120.0f * 3.0f * state_->default_item_height();
  }
  // Brings the scroll limit up to date with the widget's size before scroll_by() clamps against
  // it.
  state_->layout(QSizeF(width(), height()));
  if (dy != 0 && state_->scroll_by(dy)) {
    event->accept();
    update();
    Q_EMIT scrolled();
  } else {
    event->ignore();
  }
}

void ListView::mousePressEvent(QMouseEvent* event) {
  auto row = row_at(event->position());
  if (row && pressed_) {
    UpdateScope scope;
    pressed_(*row, event);
  } else {
    QWidget::mousePressEvent(event);
  }
}

void ListView::resizeEvent(QResizeEvent*) { state_->layout(QSizeF(width(), height())); }

}  // namespace orvo::ui
