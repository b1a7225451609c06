#include "framework/task.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvo::ui::detail {

void post_to_ui(std::move_only_function<void()> fn) {
  auto* app = QCoreApplication::instance();
  // No application (shutting down): nobody is left to hand the result to.
  if (!app) return;
  // invokeMethod copies its functor; share the move-only one.
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(fn));
  QMetaObject::invokeMethod(app, [shared] { (*shared)(); }, Qt::QueuedConnection);
}

}  // namespace orvo::ui::detail
