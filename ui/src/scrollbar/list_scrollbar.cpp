/*
 * Draws a scrollbar for a list whose item heights are only partly known, and turns presses and
 * drags into scroll positions. Painting and pressing both run sync, to record fresh heights, and
 * then estimate, whose totals thumb_geometry turns into a thumb. A press stores a DragSnapshot in
 * the shared ListScrollbarState; until release, moves and painting work from that snapshot, so
 * newly measured heights cannot shift the thumb under the pointer.
 */
#include "scrollbar/list_scrollbar.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "framework/list_view.h"
#include "scrollbar/scrollbar_accessible.h"

namespace orvo::scrollbar {

// Must run before estimate, which relies on one height slot per item. A changed size drops the
// heights, as items may lay out differently at another width, and a changed count makes both the
// slots and a drag's snapshot stale.
void ListScrollbarState::sync(const ui::ListState& list) {
  const QSizeF size = list.last_viewport();
  const float w = static_cast<float>(size.width());
  const float h = static_cast<float>(size.height());
  // `!(a == b)` so that a value that is not a number always differs.
  if (!(w == list_width) || !(h == list_height) || heights.size() != list.item_count()) {
    heights.assign(list.item_count(), std::nullopt);
    list_width = w;
    list_height = h;
    drag.reset();
  }
  if (list.item_count() == 0) return;
  // Stops at the first item without bounds. Heights recorded earlier, above or below the visible
  // part, are kept, so the estimate improves as the user scrolls.
  for (std::size_t ix = list.scroll_top().item_ix; ix < heights.size(); ++ix) {
    const auto bounds = list.bounds_for_item(ix);
    if (!bounds) break;
    heights[ix] = static_cast<float>(bounds->height());
  }
}

Estimate ListScrollbarState::estimate(const ui::ListState& list) const {
  float recorded = 0;
  std::size_t seen = 0;
  for (const auto& h : heights)
    if (h) {
      recorded += *h;
      ++seen;
    }
  // With 10 items, two of them measured at 30 and 50, the mean is 40 and the content 80 + 8 * 40 =
  // 400. Before anything is measured, each item counts as one viewport height.
  float mean = seen ? recorded / static_cast<float>(seen) : list_height;
  // The floor of 1 keeps unmeasured items from counting as nothing. NaN is passed on instead; once
  // an unmeasured item takes it, content is NaN and thumb_geometry gives no thumb.
  if (!(mean > 1.0f) && !std::isnan(mean)) mean = 1.0f;

  Estimate e;
  e.heights.reserve(heights.size());
  for (const auto& h : heights) e.heights.push_back(h.value_or(mean));
  for (float h : e.heights) e.content += h;
  e.viewport = list_height;
  const ui::ListScrollTop top = list.scroll_top();
  // The scroll top may lie past the last slot, so the index is limited before the heights above it
  // are summed.
  const std::size_t before = std::min(e.heights.size(), top.item_ix);
  e.offset = top.offset_in_item;
  for (std::size_t i = 0; i < before; ++i) e.offset += e.heights[i];
  return e;
}

// Works only from the frozen heights. Example: ten items of 100, viewport 200 and track 200 give a
// thumb of 40 and 160 free pixels. With grab 20, a pointer 110 below the track's top gives ratio
// 90 / 160 = 0.5625 and offset 0.5625 * 800 = 450, which is item 4, 50 pixels in.
void DragSnapshot::drag_to(ui::ListState& list, float track_y, float track_length, float pointer_y) {
  const auto geometry = thumb_geometry(content, viewport, offset, track_length, kMinThumb);
  if (!geometry) return;
  const float free = track_length - static_cast<float>(geometry->second);
  // The thumb fills the track, so there is no travel to divide by.
  if (free <= 0) return;
  const float ratio = std::clamp((pointer_y - track_y - grab) / free, 0.0f, 1.0f);
  const float max_scroll = content - viewport > 0 ? content - viewport : 0.0f;
  const float new_offset = max_scroll * ratio;
  // Stored so that the next paint places the thumb where the pointer put it.
  offset = new_offset;

  // Starts as one past the last item, and stays so when the thumb is at the very bottom. The
  // strict comparison below gives an offset exactly on a boundary to the item that starts there
  // and skips items of zero height.
  std::size_t item = heights.size();
  float within = 0;
  if (new_offset < max_scroll) {
    float remaining = new_offset;
    for (std::size_t i = 0; i < heights.size(); ++i) {
      if (heights[i] > remaining) {
        item = i;
        within = remaining;
        break;
      }
      remaining -= heights[i];
    }
  }
  const std::size_t count = list.item_count();
  // The live count can be smaller than the snapshot's, so the index is limited to it and the inner
  // offset dropped at the end.
  list.set_scroll_top(ui::ListScrollTop{std::min(item, count), item < count ? within : 0.0f});
}

// The list must not be null, as its state is fetched here. That state is held by shared pointer
// while the widget is only a QPointer, so the strip can still read the state after the list widget
// is destroyed.
ScrollbarStrip::ScrollbarStrip(std::shared_ptr<ListScrollbarState> state, ui::ListView* list,
                               theme::Hsla thumb_color, QWidget* parent)
    : QWidget(parent),
      state_(std::move(state)),
      list_(list),
      list_state_(list->state()),
      thumb_color_(thumb_color) {
  setObjectName(QStringLiteral("list-scrollbar"));
  setFixedWidth(kTrackWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  QObject::connect(list, &ui::ListView::scrolled, this, [this] { update(); });
  install_scrollbar_accessibility();
}

void ScrollbarStrip::scroll_list_to(float offset) {
  list_state().set_scroll_offset(offset);
  list_moved();
}

ui::ListState& ScrollbarStrip::list_state() const { return *list_state_; }

void ScrollbarStrip::list_moved() {
  if (list_) list_->update();
  update();
}

void ScrollbarStrip::resizeEvent(QResizeEvent*) { bounds_ = QRectF(rect()); }

void ScrollbarStrip::paintEvent(QPaintEvent*) {
  bounds_ = QRectF(rect());
  // Checked while painting, so a scroll from any source is announced once it repaints the strip.
  // The remembered offset starts at 0, so a list still at its top announces nothing.
  if (QAccessible::isActive() && list_state().scroll_offset() != announced_offset_) {
    announced_offset_ = list_state().scroll_offset();
    send_scrollbar_value_event(this);
  }
  ListScrollbarState& s = *state_;
  // Has to precede the drag test: a resize or new item count ends the drag here, and this paint
  // then falls back to a fresh estimate.
  s.sync(list_state());
  float content, viewport, offset;
  if (s.drag) {
    content = s.drag->content, viewport = s.drag->viewport, offset = s.drag->offset;
  } else {
    const Estimate e = s.estimate(list_state());
    content = e.content, viewport = e.viewport, offset = e.offset;
  }
  // Cleared first so that last_thumb() is empty when there is nothing to scroll.
  last_thumb_.reset();
  const auto g = thumb_geometry(content, viewport, offset, bounds_->height(), kMinThumb);
  if (!g) return;
  const QRectF thumb(bounds_->x() + 2, bounds_->y() + g->first, 6, g->second);
  last_thumb_ = thumb;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(thumb_color_.to_qcolor());
  p.drawRoundedRect(thumb, 3, 3);
}

void ScrollbarStrip::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !bounds_) {
    event->ignore();
    return;
  }
  const QRectF track = *bounds_;
  ListScrollbarState& s = *state_;
  s.sync(list_state());
  const Estimate e = s.estimate(list_state());
  const auto g = thumb_geometry(e.content, e.viewport, e.offset, track.height(), kMinThumb);
  if (!g) {
    event->ignore();
    return;
  }
  const QPointF pos = event->position();
  const double top = track.y() + g->first;
  const bool on_thumb = track.x() + 2 <= pos.x() && pos.x() <= track.x() + 8 && top <= pos.y() &&
                        pos.y() <= top + g->second;
  // On the thumb, the pointer keeps its distance from the thumb's top. Elsewhere on the track,
  // half the length is used, so the thumb jumps to centre on the pointer: a thumb of 40 gives grab
  // 20.
  const float grab = on_thumb ? static_cast<float>(pos.y() - top) : static_cast<float>(g->second * 0.5);
  DragSnapshot snap{e.heights, e.content, e.viewport, grab, e.offset};
  // Runs before the snapshot is stored, so the copy kept in the state already has the new offset.
  snap.drag_to(list_state(), static_cast<float>(track.y()), static_cast<float>(track.height()),
               static_cast<float>(pos.y()));
  s.drag = std::move(snap);
  list_moved();
  event->accept();
}

void ScrollbarStrip::mouseMoveEvent(QMouseEvent* event) {
  // If sync ended the drag while the button was held, further moves are ignored until the next
  // press.
  if (!(event->buttons() & Qt::LeftButton) || !state_->drag || !bounds_) {
    event->ignore();
    return;
  }
  state_->drag->drag_to(list_state(), static_cast<float>(bounds_->y()), static_cast<float>(bounds_->height()),
                        static_cast<float>(event->position().y()));
  list_moved();
  event->accept();
}

// The repaint goes back to the live estimate, so the thumb may shift slightly. The event is
// ignored even when it ends a drag, which lets it travel on to the parent.
void ScrollbarStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && state_->drag) {
    state_->drag.reset();
    update();
  }
  event->ignore();
}

ScrollbarStrip* scrollable_list(std::shared_ptr<ListScrollbarState> state, ui::ListView* list,
                                theme::Hsla thumb_color, QWidget* parent) {
  return new ScrollbarStrip(std::move(state), list, thumb_color, parent);
}

QWidget* list_with_scrollbar(ui::ListView* list, std::shared_ptr<ListScrollbarState> state,
                             theme::Hsla thumb_color, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(list, 1);
  // The strip is created without a parent; the layout gives both it and the list to the box, which
  // then owns them.
  row->addWidget(scrollable_list(std::move(state), list, thumb_color));
  return box;
}

}  // namespace orvo::scrollbar
