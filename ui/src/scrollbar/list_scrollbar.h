#pragma once

// A thin scrollbar for a virtual list. The list only knows the heights of the
// items it has laid out, so the thumb is sized from an estimate: measured
// heights where seen, their mean elsewhere. Dragging freezes the estimate in a
// snapshot so the thumb follows the pointer, not the re-measured list.
// UI thread only.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "framework/list_state.h"
#include "scrollbar/thumb_geometry.h"
#include "theme/color.h"

namespace orvo::ui {
class ListView;
}

namespace orvo::scrollbar {

inline constexpr float kMinThumb = 24;
inline constexpr int kTrackWidth = 10;

struct DragSnapshot {
  std::vector<float> heights;
  float content = 0;
  float viewport = 0;
  float grab = 0;
  float offset = 0;

  // Moves the list's scroll top to follow the pointer.
  void drag_to(ui::ListState& list, float track_y, float track_length, float pointer_y);
};

struct Estimate {
  std::vector<float> heights;
  float content = 0;
  float viewport = 0;
  float offset = 0;
};

struct ListScrollbarState {
  std::vector<std::optional<float>> heights;
  std::optional<DragSnapshot> drag;
  float list_width = 0;
  float list_height = 0;

  // Resets on a new list size or item count (ending any drag), then records
  // the heights of the items laid out from the scroll top on.
  void sync(const ui::ListState& list);
  Estimate estimate(const ui::ListState& list) const;
};

// The strip beside a list: 10 px wide, full height, painting the thumb and
// taking presses and drags. It repaints the list when a drag moves it and
// follows the list's own scrolling.
class ScrollbarStrip : public QWidget {
  Q_OBJECT
 public:
  ScrollbarStrip(std::shared_ptr<ListScrollbarState> state, ui::ListView* list, theme::Hsla thumb_color,
                 QWidget* parent = nullptr);

  const std::shared_ptr<ListScrollbarState>& state() const { return state_; }
  // The list's state (kept while the strip lives).
  ui::ListState& list_state() const;
  // Scrolls the list to `offset` pixels from its top (clamped), as a drag does.
  void scroll_list_to(float offset);
  // The thumb painted last, in the strip's coordinates.
  std::optional<QRectF> last_thumb() const { return last_thumb_; }

  QSize sizeHint() const override { return {kTrackWidth, 100}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void list_moved();

  std::shared_ptr<ListScrollbarState> state_;
  QPointer<ui::ListView> list_;
  std::shared_ptr<ui::ListState> list_state_;
  theme::Hsla thumb_color_;
  // Track bounds as of the last layout or paint (strip coordinates).
  std::optional<QRectF> bounds_;
  std::optional<QRectF> last_thumb_;
  // The scroll offset assistive tools were last told of.
  float announced_offset_ = 0;
};

// The kit's scrollable list strip; the caller places it next to the list.
ScrollbarStrip* scrollable_list(std::shared_ptr<ListScrollbarState> state, ui::ListView* list,
                                theme::Hsla thumb_color, QWidget* parent = nullptr);

// A list with its strip to the right, in one box.
QWidget* list_with_scrollbar(ui::ListView* list, std::shared_ptr<ListScrollbarState> state,
                             theme::Hsla thumb_color, QWidget* parent = nullptr);

}  // namespace orvo::scrollbar
