#pragma once
// The file list's pointer: the item under it, a press that may become a
// drag, and the clicks, drags and drops it hands to the controller.

#include <QPoint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "browser/controller.h"
#include "framework/entity.h"

class QEvent;
class QWidget;

namespace orvo::browser::view {

class ListInput {
 public:
  // The item at a point of the list, if any.
  using HitTest = std::function<std::optional<controller::ItemHit>(QPointF)>;
  // `focus_owner` takes the keyboard focus on a left press.
  ListInput(ui::Handle<Browser> browser, QWidget* focus_owner, HitTest hit);
  // An event of the file list `list`; true when it is taken.
  bool handle(QWidget* list, QEvent* event);
  // The row under the pointer.
  const std::optional<std::uint32_t>& hover() const { return hover_; }

 private:
  struct Press {
    QPoint at;
    std::optional<controller::ItemHit> hit;
    Qt::KeyboardModifiers modifiers;
    std::shared_ptr<const std::vector<Entry>> payload;
  };
  void start_drag(QWidget* list, const Press& press);

  ui::Handle<Browser> browser_;
  QWidget* focus_owner_;
  HitTest hit_;
  std::optional<std::uint32_t> hover_;
  std::optional<Press> press_;
};

}  // namespace orvo::browser::view
