/*
 * Turns the file list's mouse and drag events into controller calls. A left press is only
 * remembered in press_; what follows decides its meaning: enough movement makes it a drag, a
 * release makes it a click, and a double click discards it and opens the item. Hover is tracked
 * separately, and the list is repainted only when the hovered row changes. handle returns true for
 * events that need no further handling by the widget.
 */
#include "browser/view/list_input.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QWidget>

#include "browser/browser.h"
#include "browser/view/drag.h"
#include "browser/view/layout.h"
#include "browser/view/search_panel.h"

namespace orvo::browser::view {

ListInput::ListInput(ui::Handle<Browser> browser, QWidget* focus_owner, HitTest hit)
    : browser_(std::move(browser)), focus_owner_(focus_owner), hit_(std::move(hit)) {}

void ListInput::start_drag(QWidget* list, const Press& press) {
  // A press on empty space has no payload, so no drag starts from there.
  if (!press.payload || press.payload->empty()) return;
  auto* mime = new EntriesMime(browser_.get(), press.payload);
  const DragLabel label{std::make_shared<const std::string>(drag_label_text(*press.payload))};
  drag_runner()(list, mime, label.render(browser_->theme));
}

bool ListInput::handle(QWidget* list, QEvent* event) {
  ui::WeakHandle<Browser> weak(browser_);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit_(e->position());
      if (e->button() == Qt::RightButton) {
        const QPoint at = list->mapTo(list->window(), e->position().toPoint());
        weak.update([&](Browser& b) { controller::context_press(controller::Controls(b), h, at); });
        return true;
      }
      if (e->button() != Qt::LeftButton) return true;
      focus_owner_->setFocus(Qt::MouseFocusReason);
      if (event->type() == QEvent::MouseButtonDblClick) {
        // The second click of a series opens; Qt reports a third as a
        // plain press, which selects again. The second click of a series
        // whose first opened a search result (and so took the panel away)
        // is the result's, not the list's.
        press_.reset();
        // The press was dropped above, so the release that ends this double click finds none and
        // doesn't select the item again.
        if (search::takes_second_click(e->timestamp())) return true;
        if (h) weak.update([&](Browser& b) { controller::double_click(controller::Controls(b), *h); });
        return true;
      }
      Press press{e->position().toPoint(), h, e->modifiers(), {}};
      // The payload is fixed at the press, so a drag carries what was chosen then, even if the
      // rows change before the pointer has moved far enough.
      if (h) press.payload = controller::drag_payload(controller::Controls(*browser_), *h);
      press_ = std::move(press);
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const auto h = hit_(e->position());
      const std::optional<std::uint32_t> hover = h ? std::optional(h->row) : std::nullopt;
      if (hover != hover_) {
        hover_ = hover;
        // The pointing hand over items only, not over the space below them.
        list->setCursor(hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        list->update();
      }
      // The distance is the sum of both axes: with a drag distance of 10, moving 6 across and 4
      // down is enough.
      if (press_ && press_->hit && (e->buttons() & Qt::LeftButton) &&
          (e->position().toPoint() - press_->at).manhattanLength() >= QApplication::startDragDistance()) {
        // Copied and cleared before the drag begins, so that neither a later move nor the release
        // can use the same press again.
        const Press press = *press_;
        press_.reset();
        start_drag(list, press);
      }
      // Moves are left to the widget's own handling as well.
      return false;
    }
    case QEvent::Leave:
      if (hover_) {
        hover_.reset();
        list->update();
      }
      return false;
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      // No press is held after a drag or a double click, so their release selects nothing.
      if (e->button() != Qt::LeftButton || !press_) return true;
      const Press press = *press_;
      press_.reset();
      if (!press.hit) return true;
      // The modifiers are those held at the press; letting go of Shift or Control before the
      // button doesn't change the click.
      const auto mods = press.modifiers;
      weak.update([&](Browser& b) {
        controller::click(controller::Controls(b), *press.hit, mods & Qt::ShiftModifier,
                          (mods & Qt::ControlModifier) || (mods & Qt::MetaModifier));
      });
      return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      if (controller::accepts_drag(e->mimeData(), controller::Controls(*browser_))) {
        e->acceptProposedAction();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const auto h = hit_(e->position());
      e->acceptProposedAction();
      const QMimeData* mime = e->mimeData();
      ui::update(*browser_, [&](Browser& b) { controller::drop_on_list(controller::Controls(b), *mime, h); });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace orvo::browser::view
