/*
 * Builds a QMenu from the kMenuEntries table and links each labelled entry to the caller's
 * dispatch.
 */
#include "menus/app_menu.h"

#include <QAction>

namespace orvo::menus {

std::unique_ptr<QMenu> application_menu(std::function<void(std::string_view)> dispatch) {
  auto menu = std::make_unique<QMenu>(QString::fromUtf8(kMenuTitle));
  menu->setObjectName("application-menu");
  for (const auto& entry : kMenuEntries) {
    if (!entry.label) {
      menu->addSeparator();
      continue;
    }
    auto* action = menu->addAction(QString::fromUtf8(entry.label));
    // The menu is the connection's context, so the links end when it is destroyed.
    QObject::connect(action, &QAction::triggered, menu.get(),
                     [dispatch, name = entry.action] { dispatch(name); });
  }
  return menu;
}

}  // namespace orvo::menus
